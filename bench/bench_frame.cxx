// One full frame of a two-faced anode: three planes per face (u, v at +-35.7
// degrees with 800 wires, w vertical with 960, all at 4.7 mm pitch), a 5 ms
// readout at 0.5 us, responses computed from the default wire geometry, and
// 10^5 depos of -5000 electrons along six tracks, already at the response
// plane with 1-2 mm of diffusion, sampled with fluctuation as a job would.
//
// Rows (times are seconds per frame unless said otherwise):
//   BM_DeviatesFill  the process-wide buffer of normal deviates, made once per
//                    Kokkos runtime: the first BinnedDiffusion_transform's
//                    construction and the fill of the whole buffer, timed
//                    while the detector is set up. (A job fills only as much
//                    as its fluctuating batches read, in its first frames;
//                    the frames below find the buffer full.)
//   BM_Frame         the whole frame through "DuvIdorivDepoTransform", stdout
//                    discarded; counters from the plugin's timing totals:
//                    staging, sorting and charge_lists (the whole charge-list
//                    fetch, of which staging, kernel and sorting are parts).
//   BM_FramePhases   the same frame driven plane by plane as the component
//                    does, with every phase timed: diffusion (binned diffusion
//                    built and filled), staging, kernel (the batch call, read
//                    from its "set_sampling_bat() time" lines), sorting,
//                    charge_lists, convolution (ImpactTransform construction
//                    minus its charge-list fetch) and traces (waveforms cut
//                    into traces). Its stdout is kept in memory to read those
//                    lines, which costs a little over BM_Frame's discarding.
// The Kokkos thread count is fixed at start: run once with OMP_NUM_THREADS=1
// and once with all threads (bench/run_benchmarks.sh does both).
#include "CaptureStreams.h"
#include "Tarvel/StreamRedirect.h"

#include <unistd.h>

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"
#include "TarvelDuvIdoriv/ImpactTransform.h"

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"
#include "Tarvel/SimpleTrace.h"
#include "Tarvel/Units.h"
#include "Tarvel/Waveform.h"

#include <Kokkos_Core.hpp>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

using namespace Tarvel;
using DuvIdoriv::BinnedDiffusion_transform;

namespace {

constexpr double pitch = 4.7 * units::mm;
constexpr double tick = 0.5 * units::us;
constexpr double readout_time = 5 * units::ms;
constexpr double drift_speed = 1.6 * units::mm / units::us;
constexpr double induction_angle = 35.7 * M_PI / 180;
constexpr int ndepos = 100000;
constexpr double depo_charge = -5000;
constexpr double nsigma = 3.0;

// A face reads x in [0, max_drift] on its side; the wires span y and z over
// its sensitive box, the w plane's 960 wires exactly the box's width.
constexpr double max_drift = 3.6 * units::m;
constexpr double half_height = 1.5 * units::m;
constexpr double half_width = 0.5 * 960 * pitch;
constexpr double response_plane = 105 * units::mm;

const char* const kernel_line = "get_charge_vec() : get_charge_vec() set_sampling_bat() time ";

/// A straight track in one face's box (x > 0 or x < 0).
struct Track {
    Point start, end;
    double time;  ///< when its ionisation is made
};

// Kept within |y| <= 900 mm, |z| <= 1400 mm, so every plane's wires cover them;
// one crosses at constant drift distance, so all its depos arrive together.
const Track tracks[] = {
    {{300, 900, -1400}, {3500, -900, 1400}, 0.3 * units::ms},
    {{3400, 800, 1300}, {600, -200, -1000}, 1.2 * units::ms},
    {{1500, -900, -500}, {2500, 700, 600}, 2.4 * units::ms},
    {{-400, -850, 1350}, {-3300, 600, -1300}, 0.6 * units::ms},
    {{-3000, 0, -1400}, {-3000, 0, 1400}, 1.8 * units::ms},
    {{-800, 900, 200}, {-2000, -900, 900}, 2.7 * units::ms},
};

Configuration array_of(std::initializer_list<double> values)
{
    Configuration arr(Json::arrayValue);
    for (double v : values) arr.append(v);
    return arr;
}

/// One face; side +1 reads x > 0, -1 the mirror image.
Configuration face_config(double side)
{
    Configuration face;
    face["sensitive"].append(array_of({0, -half_height, -half_width}));
    face["sensitive"].append(array_of({side * max_drift, half_height, half_width}));
    face["response_plane"] = side * response_plane;
    const double angles[] = {induction_angle, -induction_angle, 0};
    const int nwires[] = {800, 800, 960};
    for (int p = 0; p < 3; ++p) {
        Configuration plane;
        plane["angle"] = angles[p];
        plane["pitch"] = pitch;
        plane["nwires"] = nwires[p];
        plane["x"] = side * (5 * units::mm + (2 - p) * pitch);
        face["planes"].append(plane);
    }
    return face;
}

template <class I>
std::shared_ptr<I> make_configured(const std::string& tn, const Configuration& cfg)
{
    auto obj = Factory::lookup_tn<I>(tn, true);
    std::dynamic_pointer_cast<IConfigurable>(obj)->configure(cfg);
    return obj;
}

double length(const Track& track)
{
    const Vector step = track.end - track.start;
    return std::sqrt(step.dot(step));
}

/// Depos evenly spaced along all tracks, moved to their face's response
/// plane: time = track time + drift time, diffusion growing as the root of
/// the drift distance.
IDepoSet::pointer track_depos()
{
    double total_length = 0;
    for (const Track& track : tracks) total_length += length(track);
    IDepo::vector depos;
    double length_before = 0;
    for (const Track& track : tracks) {
        // Rounding the running total keeps the sum at exactly ndepos.
        const long first = std::lround(ndepos * length_before / total_length);
        length_before += length(track);
        const long n = std::lround(ndepos * length_before / total_length) - first;
        const double side = track.start.x() > 0 ? 1.0 : -1.0;
        for (long i = 0; i < n; ++i) {
            const Point p = track.start + (track.end - track.start) * ((i + 0.5) / n);
            const double drift = side * p.x() - response_plane;
            const double extent = 1 * units::mm + 1 * units::mm * std::sqrt(drift / max_drift);
            depos.push_back(std::make_shared<SimpleDepo>(
                track.time + drift / drift_speed, Point(side * response_plane, p.y(), p.z()),
                depo_charge, nullptr, extent, extent));
        }
    }
    return std::make_shared<SimpleDepoSet>(0, depos);
}

double fenced_now()
{
    Kokkos::fence();
    return omp_get_wtime();
}

/// The first binned diffusion of the process takes the shared deviates
/// buffer; asking it for the deviates fills all of them.
double time_deviates_fill()
{
    const Pimpos pimpos(960, 0, 959 * pitch);
    const Binning tbins(int(readout_time / tick), 0, readout_time);
    const double start = fenced_now();
    {
        const BinnedDiffusion_transform first(pimpos, tbins);
        first.normals();
    }
    return fenced_now() - start;
}

/// The host components' plugin is built beside the plugin this program links;
/// its folder goes after any on TARVEL_PLUGIN_PATH so that it loads by name.
void add_linked_plugin_folder()
{
    Dl_info info{};
    // A function: a data symbol may have been copied into the executable.
    const auto plugin_function = reinterpret_cast<void*>(&DuvIdoriv::fill_normal_deviates);
    if (!dladdr(plugin_function, &info) || !info.dli_fname) return;
    const std::string folder = std::filesystem::path(info.dli_fname).parent_path().string();
    const char* old = std::getenv("TARVEL_PLUGIN_PATH");
    const std::string path = (old && *old) ? std::string(old) + ":" + folder : folder;
    setenv("TARVEL_PLUGIN_PATH", path.c_str(), 1);
}

struct Detector {
    double deviates_seconds = time_deviates_fill();
    IAnodePlane::pointer anode;
    IRandom::pointer rng;
    std::vector<IPlaneImpactResponse::pointer> pirs;
    IDepoFramer::pointer framer;
    IDepoSet::pointer depos = track_depos();

    Detector()
    {
        add_linked_plugin_folder();
        PluginManager::instance().add("TarvelGen");
        PluginManager::instance().add("TarvelDuvIdoriv");

        Configuration anode_cfg;
        anode_cfg["faces"].append(face_config(+1));
        anode_cfg["faces"].append(face_config(-1));
        anode = make_configured<IAnodePlane>("AnodePlane:frame", anode_cfg);
        Configuration rng_cfg;
        rng_cfg["seed"] = 1234;
        rng = make_configured<IRandom>("Random:frame", rng_cfg);

        Configuration framer_cfg;
        framer_cfg["anode"] = "AnodePlane:frame";
        framer_cfg["fluctuate"] = true;
        framer_cfg["rng"] = "Random:frame";
        for (int p = 0; p < 3; ++p) {
            const std::string tn = "ModelPlaneImpactResponse:frame" + std::to_string(p);
            Configuration pir_cfg;
            pir_cfg["plane"] = p;
            pir_cfg["tick"] = tick;
            pirs.push_back(make_configured<IPlaneImpactResponse>(tn, pir_cfg));
            framer_cfg["pirs"].append(tn);
        }
        framer_cfg["tick"] = tick;
        framer_cfg["readout_time"] = readout_time;
        framer_cfg["drift_speed"] = drift_speed;
        framer_cfg["nsigma"] = nsigma;
        framer = make_configured<IDepoFramer>("DuvIdorivDepoTransform:frame", framer_cfg);
    }
};

Detector& detector()
{
    static Detector d;
    return d;
}

/// The plugin's running totals that a frame's phases add to.
struct Totals {
    double staging = 0, sorting = 0, charge_lists = 0;

    static Totals current()
    {
        return {g_get_charge_vec_time_part4, g_get_charge_vec_time_part3, g_get_charge_vec_time};
    }
    Totals operator-(const Totals& o) const
    {
        return {staging - o.staging, sorting - o.sorting, charge_lists - o.charge_lists};
    }
    Totals& operator+=(const Totals& o)
    {
        staging += o.staging;
        sorting += o.sorting;
        charge_lists += o.charge_lists;
        return *this;
    }
};

/// Seconds per frame, averaged over the iterations.
void set_phase_counter(benchmark::State& state, const std::string& name, double seconds)
{
    state.counters[name] = benchmark::Counter(seconds, benchmark::Counter::kAvgIterations);
}

void set_frame_counters(benchmark::State& state, const Totals& totals, std::size_t ntraces)
{
    set_phase_counter(state, "staging", totals.staging);
    set_phase_counter(state, "sorting", totals.sorting);
    set_phase_counter(state, "charge_lists", totals.charge_lists);
    state.counters["deviates_once"] = detector().deviates_seconds;
    state.counters["depos"] = ndepos;
    state.counters["ntraces"] = double(ntraces);
}

void BM_DeviatesFill(benchmark::State& state)
{
    const double seconds = detector().deviates_seconds;
    for (auto _ : state) state.SetIterationTime(seconds);
}

void BM_Frame(benchmark::State& state)
{
    Detector& d = detector();
    Totals sum;
    std::size_t ntraces = 0;
    for (auto _ : state) {
        IFrame::pointer frame;
        const Totals before = Totals::current();
        {
            Tarvel::StreamRedirect discarded(STDOUT_FILENO, "/dev/null");
            const double start = fenced_now();
            (*d.framer)(d.depos, frame);
            state.SetIterationTime(fenced_now() - start);
        }
        sum += Totals::current() - before;
        ntraces = frame->traces()->size();
    }
    set_frame_counters(state, sum, ntraces);
}

/// Seconds of the phases that the plugin's totals do not cover, and the
/// records (depos accepted by a plane) sampled.
struct Phases {
    double diffusion = 0, transform = 0, traces = 0;
    std::size_t records = 0;
};

/// The component's per-face, per-plane work on one depo set, each phase timed.
ITrace::vector frame_by_phases(const Detector& d, Phases& phases)
{
    const IDepo::vector& depos = *d.depos->depos();
    ITrace::vector traces;
    for (const auto& face : d.anode->faces()) {
        const BoundingBox box = face->sensitive();
        if (box.empty()) continue;
        IDepo::vector kept;
        std::copy_if(depos.begin(), depos.end(), std::back_inserter(kept),
                     [&](const IDepo::pointer& depo) { return box.inside(depo->pos()); });

        int iplane = 0;
        for (const auto& plane : face->planes()) {
            const Pimpos& pimpos = *plane->pimpos();
            const Binning tbins(int(readout_time / tick), 0, readout_time);

            double start = fenced_now();
            BinnedDiffusion_transform bindiff(pimpos, tbins, nsigma, d.rng,
                                              BinnedDiffusion_transform::linear);
            for (const auto& depo : kept) {
                bindiff.add(depo, depo->extent_long() / drift_speed, depo->extent_tran());
            }
            phases.diffusion += fenced_now() - start;
            phases.records += bindiff.diffusions().size();

            start = fenced_now();
            const DuvIdoriv::ImpactTransform transform(d.pirs.at(iplane++), bindiff);
            phases.transform += fenced_now() - start;

            start = fenced_now();
            const IWire::vector& wires = plane->wires();
            for (int w = 0; w < pimpos.region_binning().nbins(); ++w) {
                const realseq_t wave = transform.waveform(w);
                const auto [first, last] = Waveform::edge(wave);
                if (first == int(wave.size())) continue;
                traces.push_back(std::make_shared<SimpleTrace>(
                    wires[w]->channel(), first,
                    ITrace::ChargeSequence(wave.begin() + first, wave.begin() + last)));
            }
            phases.traces += fenced_now() - start;
        }
    }
    return traces;
}

void BM_FramePhases(benchmark::State& state)
{
    Detector& d = detector();
    Totals sum;
    Phases phases;
    double kernel = 0;
    std::size_t ntraces = 0;
    for (auto _ : state) {
        tarvel_test::MemoryFile captured;
        const Totals before = Totals::current();
        {
            Tarvel::StreamRedirect kept(STDOUT_FILENO, captured.fd());
            const double start = fenced_now();
            ntraces = frame_by_phases(d, phases).size();
            state.SetIterationTime(fenced_now() - start);
        }
        sum += Totals::current() - before;
        kernel += captured.sum_after(kernel_line);
    }
    set_frame_counters(state, sum, ntraces);
    set_phase_counter(state, "diffusion", phases.diffusion);
    set_phase_counter(state, "kernel", kernel);
    set_phase_counter(state, "convolution", phases.transform - sum.charge_lists);
    set_phase_counter(state, "traces", phases.traces);
    state.counters["records"] =
        benchmark::Counter(double(phases.records), benchmark::Counter::kAvgIterations);
}

// A frame takes seconds to tens of seconds; three give a stable mean.
void frame_settings(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
}

BENCHMARK(BM_DeviatesFill)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Frame)->Apply(frame_settings);
BENCHMARK(BM_FramePhases)->Apply(frame_settings);

}  // namespace
