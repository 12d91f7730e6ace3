// Charge created between a face's response plane and its wires: recognised
// from the drift's prior() and the face's geometry, and convolved depo by
// depo with the responses cut at its height.
#include "TarvelDuvIdoriv/CreatedCharge.h"

#include "TarvelDuvIdoriv/ImpactTransform.h"

#include "Tarvel/SimpleDepo.h"
#include "Tarvel/Units.h"

#include <Kokkos_Core.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

using namespace Tarvel;

namespace DuvIdoriv {

namespace {

/// How far a moved depo may lie from the response plane, and from its prior
/// across the drift, and still be recognised (positions written and read
/// back in single precision are this close).
constexpr double position_tolerance = 1e-3 * units::mm;

double collection_x(const IAnodeFace& face)
{
    const auto planes = face.planes();
    if (planes.empty() || planes.back()->wires().empty()) return face.response_plane();
    return planes.back()->wires().front()->center().x();
}

/// One created depo's charge, sorted per impact group.
struct RecordCharge {
    Creation creation;
    charge_lists_t lists;
};

/// For a response with no field solution: its own waveforms from the tick
/// nearest the drift time on, time zero there.
class UniformSpeedCut : public ICreatedImpactResponses {
public:
    UniformSpeedCut(const IPlaneImpactResponse& pir, double drift_time)
        : m_pir(pir), m_skip(std::size_t(std::max(0L, std::lround(drift_time / pir.tick()))))
    {
    }

    const realseq_t& closest(double relpitch) override
    {
        static const realseq_t none;
        const IImpactResponse::pointer response = m_pir.closest(relpitch);
        if (!response) return none;
        realseq_t& wave = m_waves[response->impact()];
        if (wave.empty()) {
            const realseq_t& own = response->waveform();
            wave.assign(own.size(), 0.0f);
            if (m_skip < own.size()) std::copy(own.begin() + std::ptrdiff_t(m_skip), own.end(), wave.begin());
        }
        return wave;
    }

private:
    const IPlaneImpactResponse& m_pir;
    std::size_t m_skip;
    std::map<int, realseq_t> m_waves;
};

}  // namespace

std::optional<Creation> creation_inside(const IDepo& depo, const IAnodeFace& face)
{
    const IDepo::pointer prior = depo.prior();
    if (!prior) return std::nullopt;
    const Point& pos = depo.pos();
    const Point& made = prior->pos();
    if (!(std::abs(pos.x() - face.response_plane()) <= position_tolerance) ||
        !(std::abs(pos.y() - made.y()) <= position_tolerance) ||
        !(std::abs(pos.z() - made.z()) <= position_tolerance)) {
        return std::nullopt;
    }
    const int dir = face.drift_direction();
    // Electrons move along dir: made beyond the response plane in that
    // direction means nearer the wires.
    if (!(dir * (made.x() - face.response_plane()) > position_tolerance)) return std::nullopt;
    return Creation{dir * (collection_x(face) - made.x()), prior->time() - depo.time()};
}

double plane_height(const IWirePlane& plane, const IAnodeFace& face)
{
    if (plane.wires().empty()) return 0.0;
    return face.drift_direction() * (collection_x(face) - plane.wires().front()->center().x());
}

IDepo::pointer at_creation(const IDepo& depo)
{
    const IDepo::pointer made = depo.prior();
    return std::make_shared<SimpleDepo>(made->time(), depo.pos(), depo.charge(), made, depo.extent_long(),
                                        depo.extent_tran(), depo.id(), depo.pdg(), depo.energy());
}

struct CreatedChargeSignal::Window {
    int first_wire = 0, end_wire = 0, first_tick = 0, end_tick = 0;
    std::vector<double> samples;  ///< a wire's ticks after another's
};

CreatedChargeSignal::CreatedChargeSignal(IPlaneImpactResponse::pointer pir, double height, int nwires,
                                         int nticks)
    : m_pir(std::move(pir)), m_groups(ImpactTransform::impact_groups(m_pir->pitch(), m_pir->impact())),
      m_npad(int(std::round((m_pir->nwires() - 1) * 0.5))), m_height(height), m_nticks(nticks),
      m_rows(std::size_t(std::max(0, nwires)))
{
}

CreatedChargeSignal::Window CreatedChargeSignal::window_of(const charge_lists_t& lists,
                                                           ICreatedImpactResponses& responses) const
{
    // Charge at wire w in group g reaches wire w + d through the response at
    // the group's position less d pitches.
    const int nwires = int(m_rows.size());
    const double pitch = m_pir->pitch();
    Window e;
    bool any = false;
    for (const auto& list : lists) {
        for (const auto& [wire, tick, q] : list) {
            e.first_wire = any ? std::min(e.first_wire, wire) : wire;
            e.end_wire = any ? std::max(e.end_wire, wire + 1) : wire + 1;
            e.first_tick = any ? std::min(e.first_tick, tick) : tick;
            e.end_tick = any ? std::max(e.end_tick, tick + 1) : tick + 1;
            any = true;
        }
    }
    e.first_wire = std::max(0, e.first_wire - m_npad);
    e.end_wire = std::min(nwires, e.end_wire + m_npad);
    e.end_tick += m_pir->nbins();
    if (!any || e.end_wire <= e.first_wire) return {};
    const std::size_t ld = std::size_t(e.end_tick - e.first_tick);
    e.samples.assign(std::size_t(e.end_wire - e.first_wire) * ld, 0.0);
    for (std::size_t g = 0; g < lists.size(); ++g) {
        for (const auto& [wire, tick, q] : lists[g]) {
            if (q == 0) continue;
            for (int offset = -m_npad; offset <= m_npad; ++offset) {
                const int target = wire + offset;
                if (target < e.first_wire || target >= e.end_wire) continue;
                const realseq_t& wave = responses.closest(m_groups[g].position - offset * pitch);
                double* row = e.samples.data() + std::size_t(target - e.first_wire) * ld +
                              std::size_t(tick - e.first_tick);
                for (std::size_t k = 0; k < wave.size(); ++k) row[k] += q * double(wave[k]);
            }
        }
    }
    return e;
}

bool CreatedChargeSignal::convolve(BinnedDiffusion_transform& bindiff,
                                   const std::unordered_map<const IDepo*, Creation>& creations,
                                   const IWire::vector& wires, IFrame::Truth* truth)
{
    std::vector<int> vec_impact;
    for (const auto& group : m_groups) vec_impact.push_back(group.impact);

    std::vector<RecordCharge> records;
    bindiff.for_each_record_charge(vec_impact, [&](const GaussianDiffusion& record, const charge_lists_t& lists) {
        records.push_back({creations.at(record.depo().get()), lists});
    });
    if (records.empty()) return false;

    // The depos go in chunks, each depo into a window of its own, side by
    // side; the windows are then added in depo order, so that the sum does
    // not depend on the thread count. A chunk's responses and windows are
    // released before the next, which bounds the memory of a large event.
    constexpr std::size_t chunk = 256;
    bool approximated = false;
    for (std::size_t first = 0; first < records.size(); first += chunk) {
        const std::size_t n = std::min(chunk, records.size() - first);
        // The responses of every depo's height, made here, in order: the
        // first may solve the field, which runs on all threads.
        std::vector<std::unique_ptr<ICreatedImpactResponses>> responses;
        for (std::size_t r = first; r < first + n; ++r) {
            responses.push_back(m_pir->created_at(records[r].creation.height));
            if (!responses.back()) {
                responses.back() = std::make_unique<UniformSpeedCut>(*m_pir, records[r].creation.drift_time);
                approximated = true;
            }
        }
        std::vector<Window> windows(n);
        Kokkos::parallel_for(
            "CreatedChargeSignal::convolve",
            Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace, Kokkos::Schedule<Kokkos::Dynamic>>(0, n),
            [&](const std::size_t i) {
                windows[i] = window_of(records[first + i].lists, *responses[i]);
            });
        for (const Window& window : windows) add(window);
    }

    if (!truth) return approximated;
    // Only charge that passes this plane's wires on its way is charge the plane saw.
    std::map<std::pair<int, int>, double> seen;
    for (const RecordCharge& record : records) {
        if (!(record.creation.height > m_height)) continue;
        for (const auto& list : record.lists) {
            for (const auto& [wire, tick, q] : list) {
                if (tick < 0 || tick >= m_nticks || wire < 0 || wire >= int(m_rows.size())) continue;
                seen[{wire, tick}] += q;
            }
        }
    }
    for (const auto& [at, q] : seen) {
        if (q != 0) truth->push_back({wires[std::size_t(at.first)]->channel(), at.second, float(q)});
    }
    return approximated;
}

void CreatedChargeSignal::add(const Window& window)
{
    if (window.samples.empty()) return;
    const std::size_t ld = std::size_t(window.end_tick - window.first_tick);
    for (int wire = window.first_wire; wire < window.end_wire; ++wire) {
        Row& row = m_rows[std::size_t(wire)];
        const int end = row.first + int(row.samples.size());
        if (row.samples.empty() || window.first_tick < row.first || window.end_tick > end) {
            const int from = row.samples.empty() ? window.first_tick : std::min(row.first, window.first_tick);
            const int to = row.samples.empty() ? window.end_tick : std::max(end, window.end_tick);
            std::vector<double> wider(std::size_t(to - from), 0.0);
            std::copy(row.samples.begin(), row.samples.end(), wider.begin() + (row.first - from));
            row.samples.swap(wider);
            row.first = from;
        }
        const double* in = window.samples.data() + std::size_t(wire - window.first_wire) * ld;
        double* out = row.samples.data() + (window.first_tick - row.first);
        for (std::size_t k = 0; k < ld; ++k) out[k] += in[k];
    }
}

void CreatedChargeSignal::add_to(int wire, int& first, realseq_t& wave) const
{
    if (wire < 0 || wire >= int(m_rows.size())) return;
    const Row& row = m_rows[std::size_t(wire)];
    if (row.samples.empty()) return;
    // Only readout ticks are kept.
    const int row_first = std::max(0, row.first);
    const int row_end = std::min(m_nticks, row.first + int(row.samples.size()));
    if (row_end <= row_first) return;
    const int from = wave.empty() ? row_first : std::min(first, row_first);
    const int end = wave.empty() ? row_end : std::max(first + int(wave.size()), row_end);
    if (wave.empty() || from != first || end != first + int(wave.size())) {
        realseq_t wider(std::size_t(end - from), 0.0f);
        std::copy(wave.begin(), wave.end(), wider.begin() + (first - from));
        wave.swap(wider);
        first = from;
    }
    for (int t = row_first; t < row_end; ++t) {
        float& v = wave[std::size_t(t - first)];
        v = float(double(v) + row.samples[std::size_t(t - row.first)]);
    }
}

}  // namespace DuvIdoriv
