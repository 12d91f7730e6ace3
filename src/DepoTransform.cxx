// "DuvIdorivDepoTransform": configuration, the per-face split of the depos and
// the per-plane diffusion, convolution and trace extraction.
#include "TarvelDuvIdoriv/DepoTransform.h"

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"
#include "TarvelDuvIdoriv/CreatedCharge.h"
#include "TarvelDuvIdoriv/ImpactTransform.h"

#include "detail/MarkedInOrder.h"

#include "Tarvel/Binning.h"
#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/RealDft2d.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/ParallelErrors.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/SimpleTrace.h"
#include "Tarvel/Units.h"
#include "Tarvel/Waveform.h"

#include <Kokkos_Core.hpp>
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>

using namespace Tarvel;

namespace DuvIdoriv {

namespace {

using host_range = Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace>;

/// A box corner in cm, in the D3Vector stream form.
std::string corner_cm(const Point& p)
{
    std::ostringstream ss;
    ss << p / units::cm;
    return ss.str();
}

/// Depos and the magnitude of their charge, counted.
struct DepoTally {
    std::size_t count = 0;
    double charge = 0;
    void add(const IDepo& depo)
    {
        ++count;
        if (std::isfinite(depo.charge())) charge += std::abs(depo.charge());
    }
};

/// The depos i for which counted(i) holds, tallied side by side: blocks of a
/// fixed size, their sums added in block order, so that the charge does not
/// depend on the thread count.
template <typename Counted>
DepoTally tally_of(const IDepo::vector& depos, const Counted& counted)
{
    constexpr std::size_t block = 4096;
    const std::size_t nblocks = (depos.size() + block - 1) / block;
    std::vector<DepoTally> parts(nblocks);
    Kokkos::parallel_for("DepoTransform::tally", host_range(0, nblocks), [&](const std::size_t b) {
        for (std::size_t i = b * block; i < std::min(depos.size(), (b + 1) * block); ++i) {
            if (counted(i)) parts[b].add(*depos[i]);
        }
    });
    DepoTally all;
    for (const DepoTally& part : parts) {
        all.count += part.count;
        all.charge += part.charge;
    }
    return all;
}

double charge_of(const IDepo::vector& depos)
{
    return tally_of(depos, [](std::size_t) { return true; }).charge;
}

/// The times of the first and the last depo whose mark is `mark`, for the log.
std::pair<double, double> first_last_times(const IDepo::vector& depos, const std::vector<char>& marks, char mark)
{
    const auto first = std::find(marks.begin(), marks.end(), mark);
    const auto last = std::find(marks.rbegin(), marks.rend(), mark);
    return {depos[std::size_t(first - marks.begin())]->time(),
            depos[marks.size() - 1 - std::size_t(last - marks.rbegin())]->time()};
}

}  // namespace

DepoTransform::DepoTransform()
    : m_start_time(0.0 * units::ns),
      m_readout_time(5 * units::ms),
      m_tick(0.5 * units::us),
      m_drift_speed(1.0 * units::mm / units::us),
      m_nsigma(3.0),
      m_frame_count(0),
      l(Log::logger("sim"))
{
}

DepoTransform::~DepoTransform() {}

Configuration DepoTransform::default_configuration() const
{
    Configuration cfg;
    put(cfg, "nsigma", m_nsigma);
    put(cfg, "fluctuate", false);
    put(cfg, "start_time", m_start_time);
    put(cfg, "readout_time", m_readout_time);
    put(cfg, "tick", m_tick);
    put(cfg, "drift_speed", m_drift_speed);
    put(cfg, "first_frame_number", Json::Int64(m_frame_count));
    put(cfg, "anode", "");
    put(cfg, "rng", "");
    cfg["pirs"] = Json::arrayValue;
    put(cfg, "deviates", m_per_event_deviates ? "per-event" : "fixed");
    put(cfg, "frame_idents", m_idents_from_events ? "event" : "count");
    put(cfg, "truth", m_truth);
    return cfg;
}

void DepoTransform::configure(const Configuration& cfg)
{
    // A failed configure leaves the members half replaced: refuse frames until one succeeds.
    m_configured = false;

    // Without the runtime the first event would abort the process inside Kokkos.
    if (!Kokkos::is_initialized()) {
        const std::string msg =
            "DepoTransform: the Kokkos runtime is not running: add a \"KokkosEnv\" component to the "
            "job's \"components\", before \"DuvIdorivDepoTransform\"";
        l->error(msg);
        TARVEL_THROW(RuntimeError() << errmsg{msg});
    }

    m_anode_name = get<std::string>(cfg, "anode", "");
    m_anode = Factory::find_tn<IAnodePlane>(m_anode_name);
    m_nsigma = get<double>(cfg, "nsigma", m_nsigma);
    const bool fluctuate = get<bool>(cfg, "fluctuate", false);
    m_rng = nullptr;
    if (fluctuate) {
        m_rng = Factory::find_tn<IRandom>(get<std::string>(cfg, "rng", ""));
    }
    m_readout_time = get<double>(cfg, "readout_time", m_readout_time);
    m_tick = get<double>(cfg, "tick", m_tick);
    m_start_time = get<double>(cfg, "start_time", m_start_time);
    m_drift_speed = get<double>(cfg, "drift_speed", m_drift_speed);

    // The readout binning needs at least one bin of positive width.
    if (!(m_tick > 0) || !(m_readout_time >= m_tick)) {
        fail(fmt::format("DepoTransform: the readout window must hold at least one positive tick: "
                         "readout_time={} ns, tick={} ns", m_readout_time, m_tick));
    }
    // The tick count of the window becomes the int bin count of the readout binning.
    if (!(m_readout_time / m_tick < 2147483648.0)) {
        fail(fmt::format("DepoTransform: the readout window holds more ticks than an int can count: "
                         "readout_time={} ns, tick={} ns", m_readout_time, m_tick));
    }
    const std::string oversized = array_size_problem(
        "DepoTransform", "the readout window",
        {{double(m_anode->channels().size()), "channels of anode '" + m_anode_name + "'"},
         {std::floor(m_readout_time / m_tick), "\"readout_time\" / \"tick\""}});
    if (!oversized.empty()) fail(oversized);
    // The drift speed turns longitudinal extents into time widths.
    if (!(m_drift_speed > 0)) {
        fail(fmt::format("DepoTransform: drift_speed must be positive, got {} mm/ns", m_drift_speed));
    }
    // The cut sets every depo's window: zero, negative or unbounded windows are meaningless.
    if (!(m_nsigma > 0) || !std::isfinite(m_nsigma)) {
        fail(fmt::format("DepoTransform: nsigma must be positive and finite, got {}", m_nsigma));
    }

    const std::string deviates = get<std::string>(cfg, "deviates", m_per_event_deviates ? "per-event" : "fixed");
    if (deviates != "fixed" && deviates != "per-event") {
        fail(fmt::format("DepoTransform: deviates must be \"fixed\" or \"per-event\", got \"{}\"", deviates));
    }
    m_per_event_deviates = deviates == "per-event";
    const std::string idents = get<std::string>(cfg, "frame_idents", m_idents_from_events ? "event" : "count");
    if (idents != "count" && idents != "event") {
        fail(fmt::format("DepoTransform: frame_idents must be \"count\" or \"event\", got \"{}\"", idents));
    }
    m_idents_from_events = idents == "event";
    m_truth = get<bool>(cfg, "truth", m_truth);

    if (const Configuration first = branch(cfg, "first_frame_number"); !first.isNull()) {
        m_frame_count = convert<int>(first, "first_frame_number");
    }

    const Configuration& jpirs = cfg["pirs"];
    if (jpirs.isNull() || jpirs.empty()) {
        const std::string msg = "must configure with some plane impact response components";
        l->error(msg);
        TARVEL_THROW(ValueError() << errmsg{"Gen::Dezoze: " + msg});
    }
    m_pirs.clear();
    m_pir_names.clear();
    m_warned_uniform_cut.clear();
    // A plane response may have been configured anew.
    ResponseSpectraCache::shared()->clear();
    if (!jpirs.isArray()) {
        fail("DepoTransform: \"pirs\" must be an array of \"type:name\" strings, got " + to_json(jpirs, false));
    }
    for (Json::ArrayIndex i = 0; i < jpirs.size(); ++i) {
        const Configuration& jpir = jpirs[i];
        if (!jpir.isString()) {
            fail(fmt::format("DepoTransform: \"pirs\"[{}] must be a \"type:name\" string, got {}", i,
                             to_json(jpir, false)));
        }
        m_pir_names.push_back(jpir.asString());
        m_pirs.push_back(Factory::find_tn<IPlaneImpactResponse>(m_pir_names.back()));
    }
    check_parts_fit();
    m_configured = true;
}

void DepoTransform::release_work_memory() const
{
    // Until the next frame no simulation needs the buffers, nor this one's
    // spectra: giving them back now, while the sink still writes the last
    // frame, spares a job's exit the time of freeing them.
    ResponseSpectraCache::shared()->release(m_pirs);
    FrameWorkspacePool::release_idle();
}

bool DepoTransform::operator()(const input_pointer& in, output_pointer& out)
{
    if (!in) {  // end of stream
        release_work_memory();
        out = nullptr;
        return true;
    }
    if (!m_configured) {
        const std::string msg = fmt::format(
            "DepoTransform: not configured: depo set {} arrived before a successful configure()",
            in->ident());
        l->error(msg);
        TARVEL_THROW(RuntimeError() << errmsg{msg});
    }

    static const IDepo::vector no_depos;
    const IDepo::shared_vector depos_ptr = in->depos();
    const IDepo::vector& depos = depos_ptr ? *depos_ptr : no_depos;

    const double frame_start = omp_get_wtime();
    const FrameWorkspacePool::Lease workspace = FrameWorkspacePool::lease();
    m_profile = FrameProfile{};
    ITrace::vector traces;
    auto truth = m_truth ? std::make_shared<IFrame::Truth>() : nullptr;
    std::vector<char> on_a_face(depos.size(), 0);
    for (const auto& face : m_anode->faces()) {
        const BoundingBox bb = face->sensitive();
        if (bb.empty()) {
            l->debug("anode {} face {} is marked insensitive, skipping", m_anode->ident(),
                     face->ident());
            continue;
        }

        // Every face tests every depo, side by side, so a depo may be kept by
        // more than one face; the kept ones stay in order.
        std::vector<char> inside(depos.size());
        Kokkos::parallel_for("DepoTransform::face_depos", host_range(0, depos.size()), [&](const std::size_t i) {
            inside[i] = bb.inside(depos[i]->pos());
            if (inside[i]) on_a_face[i] = 1;
        });
        const IDepo::vector kept = detail::marked_in_order(depos, inside);
        const std::size_t ndropped = depos.size() - kept.size();
        if (l->should_log(spdlog::level::debug)) {
            const std::string lo = corner_cm(bb.bounds().first);
            const std::string hi = corner_cm(bb.bounds().second);
            if (!kept.empty()) {
                l->debug("anode: {}, face: {}, processing {} depos spanning t:[{},{}]ms, bb:[{}-->{}]cm",
                         m_anode->ident(), face->ident(), kept.size(),
                         kept.front()->time() / units::ms, kept.back()->time() / units::ms, lo, hi);
            }
            if (ndropped > 0) {
                const auto [first, last] = first_last_times(depos, inside, 0);
                l->debug("anode: {}, face: {}, dropped {} depos spanning t:[{},{}]ms, outside bb:[{}-->{}]cm",
                         m_anode->ident(), face->ident(), ndropped, first / units::ms, last / units::ms,
                         lo, hi);
            }
        }

        process_face(face, kept, *workspace, traces, truth.get());
    }

    report_outside_faces(depos, on_a_face);

    // Frame idents are ints: counting past the largest one must not wrap around.
    if (!m_idents_from_events && m_frame_count > std::numeric_limits<int>::max()) {
        fail(fmt::format("DepoTransform: frame number {} does not fit in an int: set a smaller "
                         "\"first_frame_number\" for this many frames", m_frame_count));
    }
    const int ident = m_idents_from_events ? in->ident() : int(m_frame_count);
    if (truth) merge_truth(*truth);
    out = std::make_shared<SimpleFrame>(ident, m_start_time, traces, m_tick, IFrame::ChannelMaskMap{},
                                        std::move(truth));
    ++m_frame_count;
    m_profile.total = omp_get_wtime() - frame_start;
    return true;
}

namespace {

/// One plane of a face on its way to traces. Members are destroyed in
/// reverse: the transform refers to the binned diffusion, the binned
/// diffusion to the binning.
struct PlaneWork {
    PlaneWork(const Pimpos& pimpos, Binning binning, double nsigma, IRandom::pointer rng,
              BinnedDiffusion_transform::StagingArrays& staging)
        : tbins(std::move(binning)), bindiff(pimpos, tbins, nsigma, std::move(rng),
                                             BinnedDiffusion_transform::linear, staging)
    {
    }
    Binning tbins;
    BinnedDiffusion_transform bindiff;
    SamplingTimes times;
    std::unique_ptr<ImpactTransform> transform;
    /// The charge created nearer the wires than the response plane, when
    /// there is some: its own binned diffusion and its signal.
    std::unique_ptr<BinnedDiffusion_transform> created_bindiff;
    std::unique_ptr<CreatedChargeSignal> created;
};

/// The depos created nearer the wires than the face's response plane, taken
/// out of `depos` (left null there) and returned as they were created, with
/// where and when they were made.
struct CreatedDepos {
    IDepo::vector depos;
    std::unordered_map<const IDepo*, Creation> creations;
};
CreatedDepos take_created(IDepo::vector& depos, const IAnodeFace& face)
{
    CreatedDepos created;
    for (IDepo::pointer& depo : depos) {
        if (!depo) continue;
        const std::optional<Creation> creation = creation_inside(*depo, face);
        if (!creation) continue;
        created.depos.push_back(at_creation(*depo));
        created.creations[created.depos.back().get()] = *creation;
        depo = nullptr;
    }
    return created;
}

/// Examine the depos (null ones skipped) side by side and keep them in order
/// in bindiff; returns those that fell wholly outside its window and plane.
DepoTally fill(BinnedDiffusion_transform& bindiff, const IDepo::vector& depos, double drift_speed)
{
    std::vector<BinnedDiffusion_transform::Examined> examined(depos.size());
    ParallelErrors errors;
    Kokkos::parallel_for("DepoTransform::examine_depos", host_range(0, depos.size()),
                         [&](const std::size_t i) {
                             const IDepo::pointer& d = depos[i];
                             if (!d) return;  // dropped by the hook for this plane, or created near the wires
                             errors.run([&] {
                                 examined[i] = bindiff.examine(d, d->extent_long() / drift_speed,
                                                               d->extent_tran());
                             });
                         });
    errors.rethrow();
    DepoTally missed;
    for (std::size_t i = 0; i < depos.size(); ++i) {
        if (!depos[i]) continue;
        const bool refused = !examined[i].fault.empty();
        if (!bindiff.take(std::move(examined[i])) && !refused) missed.add(*depos[i]);
    }
    return missed;
}

}  // namespace

void DepoTransform::process_face(const IAnodeFace::pointer& face, const IDepo::vector& depos,
                                 FrameWorkspace& workspace, ITrace::vector& traces,
                                 IFrame::Truth* truth)
{
    // Every plane is sampled and laid on its grids, then the planes of the
    // face are convolved together, then cut into traces.
    std::vector<std::unique_ptr<PlaneWork>> work;
    const auto& planes = face->planes();
    for (std::size_t iplane = 0; iplane < planes.size(); ++iplane) {
        const auto& plane = planes[iplane];
        const WirePlaneId wpid = plane->planeid();
        l->debug("qorm: planeid: {} ", fmt::streamed(wpid));

        const double diffusion_start = omp_get_wtime();
        const Pimpos& pimpos = *plane->pimpos();
        auto& w = *work.emplace_back(std::make_unique<PlaneWork>(
            pimpos,
            Binning(int(m_readout_time / m_tick), m_start_time, m_start_time + m_readout_time),
            m_nsigma, m_rng, workspace.staging));
        const std::uint64_t plane_key = m_rng && m_per_event_deviates ? draw_key(*m_rng) : 0;
        if (m_rng && m_per_event_deviates) {
            w.bindiff.use_counter_deviates({plane_key, std::uint32_t(wpid.ident())});
        }
        // The hook sees the depos in order on this thread; they are examined
        // side by side and kept in order.
        IDepo::vector modified;
        modified.reserve(depos.size());
        for (const auto& depo : depos) modified.push_back(modify_depo(wpid, depo));
        CreatedDepos created = take_created(modified, *face);
        DepoTally missed = fill(w.bindiff, modified, m_drift_speed);
        BinnedDiffusion_transform::Rejected rejected = w.bindiff.rejected();
        BinnedDiffusion_transform::Clipped clipped = w.bindiff.clipped();
        if (!created.depos.empty()) {
            w.created_bindiff = std::make_unique<BinnedDiffusion_transform>(
                pimpos, w.tbins, m_nsigma, m_rng, BinnedDiffusion_transform::linear);
            if (m_rng && m_per_event_deviates) {
                // The plane's key, apart from its ordinary charge's by the top bit.
                w.created_bindiff->use_counter_deviates({plane_key, std::uint32_t(wpid.ident()) ^ 0x80000000u});
            }
            const DepoTally created_missed = fill(*w.created_bindiff, created.depos, m_drift_speed);
            missed.count += created_missed.count;
            missed.charge += created_missed.charge;
            const auto& more_rejected = w.created_bindiff->rejected();
            if (rejected.count == 0) rejected.first_fault = more_rejected.first_fault;
            rejected.count += more_rejected.count;
            clipped.count += w.created_bindiff->clipped().count;
            clipped.charge += w.created_bindiff->clipped().charge;
        }
        if (rejected.count > 0) {
            l->warn("frame {}: plane {}: {} of {} depos refused for their values, the first because "
                    "its {}", m_frame_count, fmt::streamed(wpid), rejected.count, depos.size(),
                    rejected.first_fault);
        }
        if (missed.count > 0 || clipped.count > 0) {
            l->info("frame {}: plane {}: {} of {} depos{} ({:g} of {:g} electrons) fell outside the "
                    "readout window [{}, {}] us or the plane",
                    m_frame_count, fmt::streamed(wpid), missed.count, depos.size(),
                    clipped.count > 0 ? fmt::format(" wholly and {} in part", clipped.count) : "",
                    missed.charge + clipped.charge, charge_of(depos), m_start_time / units::us,
                    (m_start_time + m_readout_time) / units::us);
        }
        m_profile.diffusion += omp_get_wtime() - diffusion_start;

        const int nwires = pimpos.region_binning().nbins();
        if (int(plane->wires().size()) < nwires) {
            std::ostringstream ss;
            ss << "DepoTransform: plane " << wpid << " has " << plane->wires().size()
               << " wires but its Pimpos region binning has " << nwires << " bins";
            fail(ss.str());
        }
        w.transform = ImpactTransform::deferred(m_pirs.at(iplane), w.bindiff, workspace.convolution, iplane,
                                                &w.times);
        // The truth is read before the convolution transforms the grids in place.
        if (truth) {
            const IWire::vector& wires = plane->wires();
            for (const auto& c : w.transform->charge_per_wire()) {
                truth->push_back({wires[std::size_t(c.wire)]->channel(), c.tick, c.charge});
            }
        }
        // The charge is on the grids: the next plane stages in the same arrays.
        w.bindiff.return_staging();
        if (w.created_bindiff) {
            const double created_start = omp_get_wtime();
            w.created = std::make_unique<CreatedChargeSignal>(m_pirs.at(iplane), plane_height(*plane, *face),
                                                              nwires, w.tbins.nbins());
            const bool approximated = w.created->convolve(*w.created_bindiff, created.creations, plane->wires(), truth);
            if (approximated && m_warned_uniform_cut.insert(iplane).second) {
                l->warn("DepoTransform: \"pirs\"[{}] {} cannot cut its field response where charge is created "
                        "nearer the wires than the response plane (it has no field solution): such charge takes "
                        "the response from the tick at which a charge at the drift speed reaches its creation "
                        "point, cut after the electronics",
                        iplane, m_pir_names.at(iplane));
            }
            m_profile.created += omp_get_wtime() - created_start;
        }
    }

    std::vector<ImpactTransform*> transforms;
    for (const auto& w : work) transforms.push_back(w->transform.get());
    ImpactTransform::convolve_together(transforms);

    for (std::size_t iplane = 0; iplane < planes.size(); ++iplane) {
        const ImpactTransform& transform = *work[iplane]->transform;
        const CreatedChargeSignal* created = work[iplane]->created.get();
        add_to_profile(transform, work[iplane]->times);
        const double traces_start = omp_get_wtime();
        const IWire::vector& wires = planes[iplane]->wires();
        const int nwires = planes[iplane]->pimpos()->region_binning().nbins();
        // Wires are cut side by side, then their traces appended in wire order.
        // Only the ticks the window reaches are read: the readout may be far longer.
        std::vector<ITrace::pointer> cut(static_cast<std::size_t>(nwires));
        std::vector<int> not_finite(static_cast<std::size_t>(nwires), -1);
        Kokkos::parallel_for(
            "DepoTransform::traces", Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace>(0, nwires),
            [&](const int iw) {
                auto [offset, wave] = transform.window_waveform(iw);
                if (created) created->add_to(iw, offset, wave);
                const auto bad = std::find_if(wave.begin(), wave.end(),
                                              [](float v) { return !std::isfinite(v); });
                if (bad != wave.end()) not_finite[std::size_t(iw)] = offset + int(bad - wave.begin());
                const auto [first, last] = Waveform::edge(wave);
                if (first == int(wave.size())) return;  // no signal on this wire
                cut[std::size_t(iw)] = std::make_shared<SimpleTrace>(
                    wires[iw]->channel(), offset + first,
                    ITrace::ChargeSequence(wave.begin() + first, wave.begin() + last));
            });
        require_finite(planes[iplane]->planeid(), wires, not_finite);
        for (auto& trace : cut) {
            if (trace) traces.push_back(std::move(trace));
        }
        m_profile.traces += omp_get_wtime() - traces_start;
    }
    // Released in reverse plane order, each plane's objects in reverse order.
    while (!work.empty()) work.pop_back();
}

void DepoTransform::add_to_profile(const ImpactTransform& transform, const SamplingTimes& times)
{
    m_profile.staging += times.staging;
    m_profile.deviates += times.deviates;
    m_profile.kernel += times.kernel;
    m_profile.accumulation += times.accumulation;
    m_profile.convolution += transform.convolution_seconds();
    const int nrows = transform.end_ch() - transform.start_ch();
    const int ncols = transform.end_tick() - transform.start_tick();
    m_profile.windows.push_back({nrows, ncols, transform.num_group()});
    m_profile.grid_bytes +=
        std::size_t(transform.num_group()) * RealDft2d(nrows, ncols).size() * sizeof(float);
}

void DepoTransform::require_finite(WirePlaneId wpid, const IWire::vector& wires,
                                   const std::vector<int>& first_bad_tick) const
{
    const auto bad = std::find_if(first_bad_tick.begin(), first_bad_tick.end(),
                                  [](int tick) { return tick >= 0; });
    if (bad == first_bad_tick.end()) return;
    const std::size_t nbad = first_bad_tick.size() -
                             std::size_t(std::count(first_bad_tick.begin(), first_bad_tick.end(), -1));
    const int channel = wires[std::size_t(bad - first_bad_tick.begin())]->channel();
    fail(fmt::format("DepoTransform: frame {}: plane {}: {} wires have samples that are not finite, "
                     "the first channel {} at tick {}: no frame is made of them",
                     m_frame_count, fmt::streamed(wpid), nbad, channel, *bad));
}

void DepoTransform::merge_truth(IFrame::Truth& truth)
{
    std::stable_sort(truth.begin(), truth.end(), [](const IFrame::Deposit& a, const IFrame::Deposit& b) {
        return a.channel != b.channel ? a.channel < b.channel : a.tick < b.tick;
    });
    // Faces sharing a channel give one entry per channel and tick.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        if (kept > 0 && truth[kept - 1].channel == truth[i].channel && truth[kept - 1].tick == truth[i].tick) {
            truth[kept - 1].charge += truth[i].charge;
        }
        else {
            truth[kept++] = truth[i];
        }
    }
    truth.resize(kept);
}

void DepoTransform::report_outside_faces(const IDepo::vector& depos, const std::vector<char>& on_a_face) const
{
    if (std::find(on_a_face.begin(), on_a_face.end(), 0) == on_a_face.end()) return;
    const DepoTally outside = tally_of(depos, [&on_a_face](std::size_t i) { return !on_a_face[i]; });
    l->info("frame {}: {} of {} depos ({:g} of {:g} electrons) lay outside every sensitive face of {}",
            m_frame_count, outside.count, depos.size(), outside.charge, charge_of(depos), m_anode_name);
}

IDepo::pointer DepoTransform::modify_depo(WirePlaneId, IDepo::pointer depo)
{
    return depo;
}

}  // namespace DuvIdoriv

TARVEL_FACTORY(DuvIdorivDepoTransform, DuvIdoriv::DepoTransform, Tarvel::IDepoFramer,
               Tarvel::IConfigurable)
