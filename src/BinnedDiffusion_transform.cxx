// BinnedDiffusion_transform: collection of a plane's diffused depos, their
// reach in pitch and time, and the host staging of sampling batches.
#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include "detail/MarkedInOrder.h"
#include "detail/SamplingRules.h"

#include "Tarvel/DepoChecks.h"
#include "Tarvel/Exceptions.h"

#include <fmt/format.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

// stage_planned adds the wall time of each record, in seconds, to part4 with a plain addition,
// which relies on that loop handling one record at a time.
double g_get_charge_vec_time_part1 = 0.0;
double g_get_charge_vec_time_part2 = 0.0;
double g_get_charge_vec_time_part3 = 0.0;
double g_get_charge_vec_time_part4 = 0.0;

using namespace DuvIdoriv;

namespace {

using host_range = Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace>;

/// (lowest low end, highest high end) of the records' nsigma intervals along
/// one axis, desc(record) giving its Gaussian; (0, 0) when there are none. A
/// minimum and a maximum do not depend on the order, so the records are read
/// side by side.
template <typename Desc>
std::pair<double, double> records_range(const std::vector<GaussianDiffusion::pointer>& records, double nsigma,
                                        const Desc& desc)
{
    // Without this return, a reduction over no records would leave the reducers' start values, the
    // largest and the lowest double, as the range.
    if (records.empty()) return {0.0, 0.0};
    double low = 0, high = 0;
    Kokkos::parallel_reduce(
        "BinnedDiffusion_transform::range_low", host_range(0, records.size()),
        [&](const std::size_t i, double& m) { m = std::min(m, desc(*records[i]).sigma_range(nsigma).first); },
        Kokkos::Min<double>(low));
    Kokkos::parallel_reduce(
        "BinnedDiffusion_transform::range_high", host_range(0, records.size()),
        [&](const std::size_t i, double& m) { m = std::max(m, desc(*records[i]).sigma_range(nsigma).second); },
        Kokkos::Max<double>(high));
    return {low, high};
}

/// Whether the nsigma interval of desc touches the closed interval [min, max].
bool touches(const GausDesc& desc, double min, double max, double nsigma)
{
    // The distances are signed and compared in units of nsigma: with nsigma 3, a low edge at
    // distance 2.5 still touches and one at 3.5 does not. A depo of zero width has no reach, so
    // its tolerance is 0.
    const double eff_nsigma = desc.sigma > 0 ? nsigma : 0.0;
    return !(desc.distance(min) > eff_nsigma || desc.distance(max) < -eff_nsigma);
}

/// Point array at n uninitialised elements held by memory (null while it
/// has none, so after a failed allocation as well).
template <typename T>
void reallocate(Tarvel::LargeBuffer& memory, T*& array, std::size_t n, const char* name)
{
    array = nullptr;
    try {
        // At least one element is asked for, even when n is 0, because reserve_staging takes a
        // null array to mean that it was not allocated.
        memory.reserve(std::max<std::size_t>(n, 1) * sizeof(T));
    } catch (const Tarvel::RuntimeError&) {
        TARVEL_THROW(Tarvel::RuntimeError()
                     << Tarvel::errmsg{std::string("cannot allocate the staging array ") + name +
                                       " of elements: " + std::to_string(n)});
    }
    array = memory.as<T>();
}

std::string describe(const BinnedDiffusion_transform::BatchCapacity& c)
{
    return std::to_string(c.patches) + " slots, " + std::to_string(c.pitch_weights) +
           " pitch weights, " + std::to_string(c.time_weights) + " time weights, " +
           std::to_string(c.patch_elements) + " patch elements";
}

}  // namespace

BinnedDiffusion_transform::BinnedDiffusion_transform(const Tarvel::Pimpos& pimpos,
                                                     const Tarvel::Binning& tbins, double nsigma,
                                                     Tarvel::IRandom::pointer fluctuate,
                                                     ImpactDataCalculationStrategy calcstrat)
    : m_pimpos(pimpos), m_tbins(tbins), m_nsigma(nsigma), m_fluctuate(std::move(fluctuate)),
      m_calcstrat(calcstrat)
{
    start();
}

// Borrows the caller's arrays by swapping them in; lent meanwhile holds the set this object began
// with. Its address is kept in m_lent, so lent has to stay alive and in place until
// return_staging() or the destructor swaps the arrays back.
BinnedDiffusion_transform::BinnedDiffusion_transform(const Tarvel::Pimpos& pimpos,
                                                     const Tarvel::Binning& tbins, double nsigma,
                                                     Tarvel::IRandom::pointer fluctuate,
                                                     ImpactDataCalculationStrategy calcstrat,
                                                     StagingArrays& lent)
    : m_pimpos(pimpos), m_tbins(tbins), m_nsigma(nsigma), m_fluctuate(std::move(fluctuate)),
      m_calcstrat(calcstrat), m_lent(&lent)
{
    m_staging_h.swap(lent);
    try {
        start();
    } catch (...) {
        give_back();  // the destructor does not run for a failed constructor
        throw;
    }
}

// Follows m_lent without a test, so callers must know that arrays were lent.
void BinnedDiffusion_transform::give_back() { m_staging_h.swap(*m_lent); }

// Gives the borrowed arrays back before the object dies, for instance when another user needs them
// while the records are still wanted. The staged batch goes with them, so slot_patch() refuses
// every slot afterwards. A second call does nothing.
void BinnedDiffusion_transform::return_staging()
{
    if (!m_lent) return;
    give_back();
    // Cleared so that the destructor does not swap a second time.
    m_lent = nullptr;
    // The swap brought back the set this object began with, which has no offsets yet, so an empty
    // batch is set up in it.
    start_staging();
}

void BinnedDiffusion_transform::start()
{
    start_staging();
    init_Device();
}

void BinnedDiffusion_transform::start_staging()
{
    // The arrays grow to what a batch needs; an empty batch is valid from the start.
    reserve_staging(BatchCapacity{0, 0, 0, 0});
    // A capacity of 0 slots still allocates 0 + 1 offsets per index array, and that one entry is
    // written here. Borrowed arrays may carry offsets of an earlier batch, so it is written even
    // when nothing was allocated.
    m_staging_h.p_idx[0] = m_staging_h.t_idx[0] = m_staging_h.patch_idx[0] = 0;
    m_nslots = 0;
}

BinnedDiffusion_transform::~BinnedDiffusion_transform()
{
    // A plane's records freed one after another would be a serial tail of every frame.
    if (Kokkos::is_initialized()) {
        // Each iteration resets only its own element. Once Kokkos is finalized no parallel loop
        // may start, and the vector's destructor releases the records instead.
        Kokkos::parallel_for("BinnedDiffusion_transform::release_records", host_range(0, m_diffs.size()),
                             [this](const std::size_t i) { m_diffs[i].reset(); });
    }
    clear_Device();
    if (m_lent) give_back();
}

// The array pointers look into memory, and allocated says how much they hold, so all of them have
// to change hands together. A member added to StagingArrays needs a line here, or a borrowed set
// comes back mixed with another.
void BinnedDiffusion_transform::StagingArrays::swap(StagingArrays& other) noexcept
{
    std::swap(pvecs, other.pvecs);
    std::swap(tvecs, other.tvecs);
    std::swap(charges, other.charges);
    std::swap(patch, other.patch);
    std::swap(p_idx, other.p_idx);
    std::swap(t_idx, other.t_idx);
    std::swap(patch_idx, other.patch_idx);
    std::swap(allocated, other.allocated);
    std::swap(memory, other.memory);
}

// True only if the depo was kept as a record. examine() changes no member; take() does all the
// bookkeeping, so the order of the take() calls fixes the order of the records and which fault
// counts as the first.
bool BinnedDiffusion_transform::add(Tarvel::IDepo::pointer depo, double sigma_time,
                                    double sigma_pitch)
{
    return take(examine(depo, sigma_time, sigma_pitch));
}

// Has three outcomes: a fault text, a record with its share, or neither when the depo does not
// reach the window. Faults are looked for first, so a faulty depo is reported even if it lies far
// outside.
BinnedDiffusion_transform::Examined
BinnedDiffusion_transform::examine(const Tarvel::IDepo::pointer& depo, double sigma_time,
                                   double sigma_pitch) const
{
    std::string fault = Tarvel::depo_fault(*depo);
    // Has to come before touches(), which answers true unless one of its comparisons holds: a NaN
    // distance fails both and would pass as touching.
    if (fault.empty() && !(std::isfinite(sigma_time) && std::isfinite(sigma_pitch))) {
        fault = fmt::format("widths are not finite: {} ns x {} mm", sigma_time, sigma_pitch);
    }
    if (!fault.empty()) return {nullptr, std::move(fault)};
    const GausDesc time_desc(depo->time(), sigma_time);
    // The empty result has neither fault nor record, so take() drops the depo without counting it
    // as rejected.
    if (!touches(time_desc, m_tbins.min(), m_tbins.max(), m_nsigma)) return {};

    const Tarvel::Binning& ibins = m_pimpos.impact_binning();
    const GausDesc pitch_desc(m_pimpos.distance(depo->pos(), 2), sigma_pitch);
    if (!touches(pitch_desc, ibins.min(), ibins.max(), m_nsigma)) return {};

    const double share = detail::window_share(time_desc, pitch_desc, m_tbins, ibins, m_nsigma);
    return {std::make_shared<GaussianDiffusion>(depo, time_desc, pitch_desc), {}, share};
}

bool BinnedDiffusion_transform::take(Examined examined)
{
    if (!examined.fault.empty()) {
        // The count rises for each fault, but the old value is 0 only once, so just the first text
        // is kept.
        if (m_rejected.count++ == 0) m_rejected.first_fault = std::move(examined.fault);
        return false;
    }
    if (!examined.record) return false;
    // A share of exactly 1.0 means that nothing was cut off. Magnitudes are summed, so charges of
    // opposite sign do not cancel: a charge of -5000 with share 0.9 adds 500.
    if (examined.share != 1.0) {
        ++m_clipped.count;
        m_clipped.charge += std::abs(examined.record->depo()->charge()) * (1.0 - examined.share);
    }
    m_diffs.push_back(std::move(examined.record));
    return true;
}

std::pair<double, double> BinnedDiffusion_transform::pitch_range(double nsigma) const
{
    return records_range(m_diffs, nsigma, [](const GaussianDiffusion& d) { return d.pitch_desc(); });
}

std::pair<double, double> BinnedDiffusion_transform::time_range(double nsigma) const
{
    return records_range(m_diffs, nsigma, [](const GaussianDiffusion& d) { return d.time_desc(); });
}

// With no records the range passed on is (0, 0), so the result does not tell an empty plane from a
// single point at 0.
std::pair<int, int> BinnedDiffusion_transform::impact_bin_range(double nsigma) const
{
    return m_pimpos.impact_binning().sample_bin_range(pitch_range(nsigma));
}

std::pair<int, int> BinnedDiffusion_transform::time_bin_range(double nsigma) const
{
    return m_tbins.sample_bin_range(time_range(nsigma));
}

void BinnedDiffusion_transform::set_batch_capacity(const BatchCapacity& capacity)
{
    // A default-constructed capacity holds the upper limits. All four values are checked before
    // m_capacity is assigned, so a refused call leaves the old capacity in force.
    const BatchCapacity limit;
    const auto within = [](std::size_t value, std::size_t max) {
        return value >= 1 && value <= max;
    };
    if (!within(capacity.patches, limit.patches) ||
        !within(capacity.pitch_weights, limit.pitch_weights) ||
        !within(capacity.time_weights, limit.time_weights) ||
        !within(capacity.patch_elements, limit.patch_elements)) {
        TARVEL_THROW(Tarvel::ValueError()
                     << Tarvel::errmsg{"batch capacity outside 1 to (" + describe(limit) +
                                       "): " + describe(capacity)});
    }
    m_capacity = capacity;
}

BinnedDiffusion_transform::SlotExtent
BinnedDiffusion_transform::slot_extent(const GaussianDiffusion& record) const
{
    // The record stages its slot by the same rule, so a planned batch always
    // holds what is staged into it.
    const detail::AxisWindow t = detail::axis_window(record.time_desc(), m_tbins, m_nsigma);
    const detail::AxisWindow p =
        detail::axis_window(record.pitch_desc(), m_pimpos.impact_binning(), m_nsigma);
    // A window empty on one axis makes the whole extent 0 x 0: 12 impact bins and 0 ticks reserve
    // no weights at all. The record still takes a slot in the plan.
    if (t.count == 0 || p.count == 0) return {};
    return {std::size_t(p.count), std::size_t(t.count)};
}

// Finds the longest run of records from first on that fits one batch, as the half-open range first
// to last; the next batch is planned from last. When first is the number of records, the plan is
// empty.
BinnedDiffusion_transform::BatchPlan
BinnedDiffusion_transform::plan_batch(const std::vector<GaussianDiffusion::pointer>& records,
                                      std::size_t first) const
{
    BatchPlan plan;
    plan.first = plan.last = first;
    BatchCapacity& used = plan.needed;
    // The extents of a run of records side by side, the run doubling each
    // time the batch holds it all, then taken in order while they fit.
    std::size_t run = 4096;
    // From first = 0 the runs are 0 to 4096, 4096 to 12288 and 12288 to 28672, ends excluded. The
    // step adds run before doubling it; the other order would skip records.
    for (std::size_t begin = first; begin < records.size(); begin += run, run *= 2) {
        const std::size_t end = std::min(records.size(), begin + run);
        // Sized before the loop so that each worker writes its own existing entry; extents of
        // earlier runs are kept. Entries count from first, not from the start of records.
        plan.extents.resize(end - first);
        Kokkos::parallel_for("BinnedDiffusion_transform::slot_extents", host_range(begin, end),
                             [&](const std::size_t i) { plan.extents[i - first] = slot_extent(*records[i]); });
        for (; plan.last < end; ++plan.last) {
            const SlotExtent& e = plan.extents[plan.last - first];
            const std::size_t elements = e.npitch * e.ntime;
            // All four limits have to hold at once. With room for 1000 patch elements and 900
            // used, a 12 x 10 record needs 120 and ends the batch, even if slots and weights are
            // left. Later, smaller records are not pulled forward, so record order is kept.
            const bool fits = used.patches + 1 <= m_capacity.patches &&
                              used.pitch_weights + e.npitch <= m_capacity.pitch_weights &&
                              used.time_weights + e.ntime <= m_capacity.time_weights &&
                              used.patch_elements + elements <= m_capacity.patch_elements;
            if (!fits) {
                // A record that an empty batch cannot hold would fit no later one either, and a
                // caller stepping from last to last would never advance.
                if (plan.last == first) {
                    TARVEL_THROW(Tarvel::ValueError()
                                 << Tarvel::errmsg{"record larger than a whole sampling batch (" +
                                                   describe(m_capacity) + "): " +
                                                   std::to_string(e.npitch) + " impact bins x " +
                                                   std::to_string(e.ntime) + " ticks"});
                }
                // The run was measured beyond the point where the batch ended; trimming leaves one
                // extent per slot, as stage_side_by_side indexes them.
                plan.extents.resize(plan.last - first);
                return plan;
            }
            used.patches += 1;
            used.pitch_weights += e.npitch;
            used.time_weights += e.ntime;
            used.patch_elements += elements;
        }
    }
    return plan;
}

// Arrays grow and never shrink, and growing does not keep their contents, so this has to run
// before anything is staged. Each size is recorded only after its allocation succeeded; a failed
// one leaves a null pointer, which makes the next call try again.
void BinnedDiffusion_transform::reserve_staging(const BatchCapacity& needed)
{
    StagingArrays& h = m_staging_h;
    auto& m = h.memory;
    // Decided once for the four arrays sized by slots, since their shared count is updated only
    // after the last of them. If p_idx fails after charges succeeded, the null p_idx brings all
    // four back here next time.
    const bool more_slots = !h.charges || !h.p_idx || !h.t_idx || !h.patch_idx ||
                            needed.patches > h.allocated.patches;
    if (!h.pvecs || needed.pitch_weights > h.allocated.pitch_weights) {
        reallocate(m[0], h.pvecs, needed.pitch_weights, "m_staging_h.pvecs");
        h.allocated.pitch_weights = needed.pitch_weights;
    }
    if (!h.tvecs || needed.time_weights > h.allocated.time_weights) {
        reallocate(m[1], h.tvecs, needed.time_weights, "m_staging_h.tvecs");
        h.allocated.time_weights = needed.time_weights;
    }
    if (more_slots) reallocate(m[2], h.charges, needed.patches, "m_staging_h.charges");
    if (!h.patch || needed.patch_elements > h.allocated.patch_elements) {
        reallocate(m[3], h.patch, needed.patch_elements, "m_staging_h.patch");
        h.allocated.patch_elements = needed.patch_elements;
    }
    if (more_slots) {
        // n slots need n + 1 offsets, because slot i runs from entry i up to entry i + 1.
        reallocate(m[4], h.p_idx, needed.patches + 1, "m_staging_h.p_idx");
        reallocate(m[5], h.t_idx, needed.patches + 1, "m_staging_h.t_idx");
        reallocate(m[6], h.patch_idx, needed.patches + 1, "m_staging_h.patch_idx");
        h.allocated.patches = needed.patches;
    }
}

unsigned long
BinnedDiffusion_transform::stage_batch(const std::vector<GaussianDiffusion::pointer>& records,
                                       int& max_patch_size)
{
    // Planned before anything is staged, so a list that is too long throws and leaves the previous
    // batch as it was.
    const BatchPlan plan = plan_batch(records, 0);
    if (plan.last != records.size()) {
        TARVEL_THROW(Tarvel::ValueError()
                     << Tarvel::errmsg{"records exceed one sampling batch (" +
                                       describe(m_capacity) +
                                       "): " + std::to_string(records.size()) + " records"});
    }
    max_patch_size = 0;
    return stage_planned(records, plan, max_patch_size);
}

// The plan has to come from plan_batch on the same records, as its sizes are trusted here.
// max_patch_size is only raised, never reset, so a caller can carry it across batches but must set
// it first.
unsigned long
BinnedDiffusion_transform::stage_planned(const std::vector<GaussianDiffusion::pointer>& records,
                                         const BatchPlan& plan, int& max_patch_size,
                                         bool with_patches)
{
    // Cleared first, so that if staging throws midway slot_patch() refuses every slot instead of
    // reading a half-written batch.
    m_nslots = 0;
    reserve_staging(plan.needed);
    // Comes after reserve_staging, which may have replaced the index arrays with uninitialised
    // memory.
    m_staging_h.p_idx[0] = m_staging_h.t_idx[0] = m_staging_h.patch_idx[0] = 0;
    if (!with_patches) return stage_side_by_side(records, plan, max_patch_size);
    const Tarvel::Binning& ib = m_pimpos.impact_binning();
    int patch_size = 0;
    // Slots count from 0 in each batch: with plan.first = 500, record 503 goes to slot 3. The
    // records share m_fluctuate and are staged strictly in order.
    for (std::size_t i = plan.first; i < plan.last; ++i) {
        const double start = omp_get_wtime();
        const int slot = int(i - plan.first);
        if (with_patches) {
            records[i]->set_sampling_pre(slot, patch_size, m_staging_h.pvecs, m_staging_h.tvecs, m_staging_h.charges,
                                         m_staging_h.p_idx, m_staging_h.t_idx, m_staging_h.patch_idx, m_tbins, ib,
                                         m_nsigma, m_fluctuate, m_calcstrat);
        } else {
            records[i]->stage_window(slot, patch_size, m_staging_h.pvecs, m_staging_h.tvecs, m_staging_h.charges,
                                     m_staging_h.p_idx, m_staging_h.t_idx, m_staging_h.patch_idx, m_tbins, ib, m_nsigma,
                                     m_calcstrat);
        }
        g_get_charge_vec_time_part4 += omp_get_wtime() - start;
        max_patch_size = std::max(max_patch_size, patch_size);
    }
    m_nslots = plan.last - plan.first;
    return m_nslots;
}

// Works in three passes: a parallel check of which records are quiet, a serial pass that fixes all
// offsets, and a parallel pass that fills the weights. The last can run in any order because each
// record's place is known by then.
unsigned long BinnedDiffusion_transform::stage_side_by_side(
    const std::vector<GaussianDiffusion::pointer>& records, const BatchPlan& plan,
    int& max_patch_size)
{
    const std::size_t first = plan.first, n = plan.last - plan.first;
    const Tarvel::Binning& ib = m_pimpos.impact_binning();
    // One char per record, not vector<bool>, whose packed bits would make threads writing
    // neighbouring entries touch the same memory.
    std::vector<char> quiet(n);
    Kokkos::parallel_for("BinnedDiffusion_transform::stage_check", host_range(0, n),
                         [&](const std::size_t i) {
                             quiet[i] = records[first + i]->stages_quietly(m_tbins, ib, m_nsigma);
                         });
    // Offsets in record order; a record that has something to say is staged
    // here, in order, so that its message keeps its place.
    int patch_size = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (quiet[i]) {
            const SlotExtent& e = plan.extents[i];
            // Running sums: extents of 3 x 4 and 2 x 5 give pitch offsets 0, 3, 5, time offsets 0,
            // 4, 9 and patch offsets 0, 12, 22.
            m_staging_h.p_idx[i + 1] = m_staging_h.p_idx[i] + e.npitch;
            m_staging_h.t_idx[i + 1] = m_staging_h.t_idx[i] + e.ntime;
            m_staging_h.patch_idx[i + 1] = m_staging_h.patch_idx[i] + e.npitch * e.ntime;
            patch_size = int(e.npitch * e.ntime);
        } else {
            // The next quiet record continues from the offsets at i + 1, so this call has to fill
            // them in before the loop moves on.
            records[first + i]->stage_window(int(i), patch_size, m_staging_h.pvecs, m_staging_h.tvecs, m_staging_h.charges,
                                             m_staging_h.p_idx, m_staging_h.t_idx, m_staging_h.patch_idx, m_tbins, ib,
                                             m_nsigma, m_calcstrat);
        }
        max_patch_size = std::max(max_patch_size, patch_size);
    }
    Kokkos::parallel_for("BinnedDiffusion_transform::stage_windows", host_range(0, n),
                         [&](const std::size_t i) {
                             // The other records were staged in the serial pass.
                             if (!quiet[i]) return;
                             records[first + i]->stage_window_quietly(
                                 m_staging_h.pvecs + m_staging_h.p_idx[i], m_staging_h.tvecs + m_staging_h.t_idx[i],
                                 m_staging_h.charges[i], m_tbins, ib, m_nsigma, m_calcstrat);
                         });
    m_nslots = n;
    return m_nslots;
}

// Records without charge are left out of the returned list but stay in m_diffs, so the pitch and
// time ranges still include them. Marking runs in parallel; the selection keeps record order.
std::vector<GaussianDiffusion::pointer> BinnedDiffusion_transform::charged_records() const
{
    std::vector<char> has_charge(m_diffs.size());
    Kokkos::parallel_for("BinnedDiffusion_transform::charged_records", host_range(0, m_diffs.size()),
                         [&](const std::size_t i) { has_charge[i] = m_diffs[i]->depo()->charge() != 0; });
    return detail::marked_in_order(m_diffs, has_charge);
}

// Copies one slot's patch out of the host staging array. That array is filled only when staging
// ran with patches; the side-by-side route sets the offsets but not the elements.
std::vector<float> BinnedDiffusion_transform::slot_patch(unsigned long slot) const
{
    if (slot >= m_nslots) {
        TARVEL_THROW(Tarvel::ValueError()
                     << Tarvel::errmsg{"slot beyond the " + std::to_string(m_nslots) +
                                       " staged slots: " + std::to_string(slot)});
    }
    // With patch offsets 0, 12, 22, slot 1 yields the 10 values from element 12 to 21. A slot with
    // an empty window has equal offsets and yields an empty vector.
    return std::vector<float>(m_staging_h.patch + m_staging_h.patch_idx[slot], m_staging_h.patch + m_staging_h.patch_idx[slot + 1]);
}
