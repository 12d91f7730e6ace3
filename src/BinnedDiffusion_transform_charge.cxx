// BinnedDiffusion_transform: the sampled charge of a plane sorted per impact
// group, as merged (wire, tick, charge) lists from the batched sampling, or as
// sparse (tick x wire) matrices from the host sampling.
#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include "detail/ImpactTables.h"

#include "Tarvel/Exceptions.h"

#include <omp.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <unordered_map>

using namespace DuvIdoriv;
using DuvIdoriv::detail::ImpactTables;

namespace {

/// Collision-free for every (wire, tick) pair of ints.
std::uint64_t merge_key(int wire, int tick)
{
    // The inner casts to 32 bits stop a negative value from sign-extending into the other half.
    // Wire 1 with tick -1 gives 0x00000001FFFFFFFF; widening the tick directly would set the upper
    // bits too and lose the wire.
    return (std::uint64_t(std::uint32_t(wire)) << 32) | std::uint32_t(tick);
}

using position_map = std::unordered_map<std::uint64_t, std::size_t>;

/// Adds q to the record of key in list, appending one if the map has none.
void deposit(position_map& positions, std::vector<charge_record_t>& list, std::uint64_t key,
             int wire, int tick, double q)
{
    // The value offered is the index the new record will get, so the size has to be read before
    // the append. Storing indices rather than pointers keeps the map usable when the vector
    // reallocates.
    const auto found = positions.try_emplace(key, list.size());
    if (found.second) {
        list.emplace_back(wire, tick, q);
    } else {
        std::get<2>(list[found.first->second]) += q;
    }
}

/// Spreads sampled patches into the groups' charge lists, merging per (wire, tick).
class ChargeSorter {
public:
    // Tables and lists are held by reference and must outlive the sorter. The maps start empty, so
    // entries already in the lists are never merged into; new records go behind them.
    ChargeSorter(const ImpactTables& tables, charge_lists_t& lists, std::size_t ngroups,
                 int nimpact_bins, bool clear_after_each, bool dump)
        : m_tables(tables), m_lists(lists), m_positions(ngroups), m_nimpact_bins(nimpact_bins),
          m_clear_after_each(clear_after_each), m_dump(dump)
    {
    }

    /// Sort one staged record, given its slot's elements, and clear its sampling.
    void add(GaussianDiffusion& record, const float* slot, std::size_t slot_size)
    {
        // The staged record holds a zero patch of the slot's shape; an empty slot
        // (the record was already sampled) leaves the record's own patch.
        const GaussianDiffusion::patch_t& own = record.patch();
        // Views the elements in place, without a copy, reading the slot in the storage order of
        // patch_t.
        const Eigen::Map<const GaussianDiffusion::patch_t> patch(
            slot_size == std::size_t(own.size()) ? slot : own.data(), own.rows(), own.cols());
        const std::vector<double> qweight = record.weights();
        const int poffset = record.poffset_bin();
        const int toffset = record.toffset_bin();
        const int np = int(patch.rows()), nt = int(patch.cols());
        if (m_dump) {
            const ImpactTables::Target first = m_tables.target(poffset);
            std::cout << " imp: { " << poffset << " " << np << " } tbin: { " << toffset << " "
                      << nt << " } " << " channel: " << first.wire << " redimp: " << first.redimp
                      << " array_num: " << first.group << " next_array_num: " << first.next_group
                      << "\n";
        }
        for (int a = 0; a < np; ++a) {
            const int b = a + poffset;
            // Rows off the impact range are dropped and their charge reaches no list. With poffset
            // -2 and 5 rows, rows 0 and 1 are skipped and row 2 lands in bin 0.
            if (b < 0 || b >= m_nimpact_bins) continue;
            // Weights are indexed by patch row, not by impact bin; at() throws if there are fewer
            // weights than rows.
            const double weight = qweight.at(std::size_t(a));
            const ImpactTables::Target to = m_tables.target(b);
            position_map& own_positions = m_positions.at(to.group);
            std::vector<charge_record_t>& own_list = m_lists.at(to.group);
            position_map& next_positions = m_positions.at(to.next_group);
            std::vector<charge_record_t>& next_list = m_lists.at(to.next_group);
            for (int t = 0; t < nt; ++t) {
                const int tick = t + toffset;
                const double q = patch(a, t);
                const std::uint64_t key = merge_key(to.wire, tick);
                // The two shares add up to q and carry the same wire and tick, differing only in
                // group. With q = 100 and weight 0.75, the bin's group gets 75 and the next group
                // 25.
                deposit(own_positions, own_list, key, to.wire, tick, q * weight);
                deposit(next_positions, next_list, key, to.wire, tick, q * (1 - weight));
            }
        }
        if (m_clear_after_each) {
            // Forgetting the positions makes a later record append its own entries instead of
            // adding to earlier ones. It is also required when the caller empties the lists
            // between records, because old indices would then point past the end.
            for (auto& positions : m_positions) positions.clear();
        }
        // Comes last because the mapped patch may be the record's own storage.
        record.clear_sampling();
    }

private:
    const ImpactTables& m_tables;
    charge_lists_t& m_lists;
    // One map per impact group, parallel to m_lists; each value is an index into the list of the
    // same group.
    std::vector<position_map> m_positions;
    int m_nimpact_bins;
    bool m_clear_after_each;
    bool m_dump;
};

/// Adds v to element (row, col) of group g's matrix in double precision,
/// inserting it when missing.
void accumulate(sparse_matrix_t& matrix, std::size_t g, int row, int col, double v)
{
    // The matrix library checks no bounds in a release build.
    if (row < 0 || row >= matrix.rows() || col < 0 || col >= matrix.cols()) {
        TARVEL_THROW(Tarvel::ValueError()
                     << Tarvel::errmsg{"charge matrix of impact group " + std::to_string(g) +
                                       " is " + std::to_string(matrix.rows()) + " ticks x " +
                                       std::to_string(matrix.cols()) +
                                       " wires, too small for tick " + std::to_string(row) +
                                       " of wire " + std::to_string(col)});
    }
    // Inserts a zero when the element is missing. The reference is used at once, since a later
    // insertion can move the matrix's storage.
    float& element = matrix.coeffRef(row, col);
    // The sum is rounded to float after every addition, so the last bits depend on the order in
    // which records are added.
    element = float(double(element) + v);
}

}  // namespace

void BinnedDiffusion_transform::get_charge_matrix_kokkos(charge_lists_t& vec_vec_charge,
                                                         std::vector<int>& vec_impact)
{
    make_charge_lists(vec_vec_charge, vec_impact, true);
}

void BinnedDiffusion_transform::get_charge_vec(charge_lists_t& vec_vec_charge,
                                               std::vector<int>& vec_impact)
{
    make_charge_lists(vec_vec_charge, vec_impact, false);
}

void BinnedDiffusion_transform::make_charge_lists(charge_lists_t& vec_vec_charge,
                                                  const std::vector<int>& vec_impact,
                                                  bool developer_lines)
{
    if (developer_lines) std::cout << "qorm: get_charge_matrix_kokkos\n";
    double start = omp_get_wtime();
    const Tarvel::Binning& ib = m_pimpos.impact_binning();
    ImpactTables tables(vec_impact);
    // The timers add up over calls, so the printed values are running totals rather than the cost
    // of this call.
    g_get_charge_vec_time_part1 += omp_get_wtime() - start;
    std::cout << "get_charge_vec() : get_charge_vec() part1 running time : "
              << g_get_charge_vec_time_part1 << std::endl;

    start = omp_get_wtime();
    if (developer_lines) std::cout << "qorm: " << m_pimpos.region_binning().nbins() << std::endl;
    // Runs before the sorter is used, which takes each bin's wire from these tables.
    tables.set_wires(m_pimpos, developer_lines ? &std::cout : nullptr);
    g_get_charge_vec_time_part2 += omp_get_wtime() - start;
    std::cout << "get_charge_vec() : get_charge_vec() part2 running time : "
              << g_get_charge_vec_time_part2 << std::endl;

    const std::vector<GaussianDiffusion::pointer> staged = charged_records();
    // When the number of staged records is a multiple of 5000 the merge maps are
    // cleared after every record. The count is the plane's total, so that the
    // lists do not depend on how the records are split into batches.
    const std::size_t counter = staged.size();
    // The lists are neither sized nor emptied here: the caller provides one per impact group, and
    // at() throws on a missing one. With 10000 records a cell hit by two of them appears twice in
    // its list; with 10001 it appears once, holding the sum.
    ChargeSorter sorter(tables, vec_vec_charge, vec_impact.size(), ib.nbins(),
                        counter % 5000 == 0, developer_lines);

    // The callback runs once per batch, after the kernel has finished and its result is in host
    // staging memory. That memory is refilled for the next batch, so everything needed from it
    // must be sorted here.
    sample_batches(staged, true, true, nullptr, [&](const BatchPlan& plan, unsigned long nslots) {
        // Hides the outer start on purpose of scope: part3 covers only the sorting, not the
        // staging or sampling done between callbacks.
        const double start = omp_get_wtime();
        if (developer_lines) std::cout << "qorm: diff: \n";
        for (unsigned long k = 0; k < nslots; ++k) {
            // patch_idx holds running offsets, with one more entry than there are slots. Offsets
            // 0, 12, 20 mean slot 1 starts at element 12 and has 8 elements.
            sorter.add(*staged[plan.first + k], m_staging_h.patch + m_staging_h.patch_idx[k],
                       m_staging_h.patch_idx[k + 1] - m_staging_h.patch_idx[k]);
        }
        g_get_charge_vec_time_part3 += omp_get_wtime() - start;
    });

    std::cout << "get_charge_vec() : get_charge_vec() part3 running time : "
              << g_get_charge_vec_time_part3 << std::endl;
    std::cout << "get_charge_vec() : set_sampling() running time : " << g_get_charge_vec_time_part4
              << ", counter : " << counter << std::endl;
    std::cout << "get_charge_vec() : m_fluctuate : " << m_fluctuate << std::endl;
    std::cout << "get_charge_vec() : set_sampling() part1 time : " << g_set_sampling_part1
              << ", part2 time : " << g_set_sampling_part2
              << ", part3 time : " << g_set_sampling_part3 << std::endl;
}

// Hands over one record's charge at a time by reusing a single set of lists, so the callback must
// copy whatever it wants to keep beyond its own call.
void BinnedDiffusion_transform::for_each_record_charge(
    const std::vector<int>& vec_impact,
    const std::function<void(const GaussianDiffusion& record, const charge_lists_t& lists)>& use)
{
    ImpactTables tables(vec_impact);
    tables.set_wires(m_pimpos, nullptr);
    const std::vector<GaussianDiffusion::pointer> staged = charged_records();
    charge_lists_t lists(vec_impact.size());
    // Clearing the maps after each record is essential here, as the lists are emptied for every
    // record.
    ChargeSorter sorter(tables, lists, vec_impact.size(), m_pimpos.impact_binning().nbins(), true, false);
    sample_batches(staged, true, false, nullptr, [&](const BatchPlan& plan, unsigned long nslots) {
        for (unsigned long k = 0; k < nslots; ++k) {
            GaussianDiffusion& record = *staged[plan.first + k];
            for (auto& list : lists) list.clear();
            sorter.add(record, m_staging_h.patch + m_staging_h.patch_idx[k],
                       m_staging_h.patch_idx[k + 1] - m_staging_h.patch_idx[k]);
            // By now add() has cleared the record's sampling, so the callback should take the
            // charge from the lists, not from the record's patch.
            use(record, lists);
        }
    });
}

void BinnedDiffusion_transform::get_charge_matrix(std::vector<sparse_matrix_t*>& vec_spmatrix,
                                                  std::vector<int>& vec_impact)
{
    // Checking all pointers first means a null one throws before any record is sampled or any
    // matrix changed.
    for (std::size_t g = 0; g < vec_spmatrix.size(); ++g) {
        if (vec_spmatrix[g] == nullptr) {
            TARVEL_THROW(Tarvel::ValueError()
                         << Tarvel::errmsg{"null charge matrix for impact group: " +
                                           std::to_string(g)});
        }
    }
    const Tarvel::Binning& ib = m_pimpos.impact_binning();
    ImpactTables tables(vec_impact);
    tables.set_wires(m_pimpos, nullptr);

    for (const auto& diff : m_diffs) {
        // Samples one record at a time on the host, without the staging buffers; the patch
        // reference below is used only until clear_sampling.
        diff->set_sampling(m_tbins, ib, m_nsigma, m_fluctuate, m_calcstrat);
        const GaussianDiffusion::patch_t& patch = diff->patch();
        const std::vector<double> qweight = diff->weights();
        const int poffset = diff->poffset_bin();
        const int toffset = diff->toffset_bin();
        for (int a = 0; a < int(patch.rows()); ++a) {
            const int b = a + poffset;
            if (b < 0 || b >= ib.nbins()) continue;
            const double weight = qweight.at(std::size_t(a));
            const ImpactTables::Target to = tables.target(b);
            sparse_matrix_t& own = *vec_spmatrix.at(to.group);
            sparse_matrix_t& next = *vec_spmatrix.at(to.next_group);
            for (int t = 0; t < int(patch.cols()); ++t) {
                const double q = patch(a, t);
                // Rows are absolute ticks and columns are wires. Charge adds to what the matrix
                // already holds, and a throw from here leaves earlier additions in place.
                accumulate(own, to.group, t + toffset, to.wire, weight * q);
                accumulate(next, to.next_group, t + toffset, to.wire, (1 - weight) * q);
            }
        }
        diff->clear_sampling();
    }
    // Insertions can leave the matrices uncompressed with spare room between columns or rows; this
    // packs them once, after the last insertion.
    for (sparse_matrix_t* matrix : vec_spmatrix) matrix->makeCompressed();
}
