// BinnedDiffusion_transform: the frame path's charge, laid straight onto one
// dense window grid per impact group instead of sorted into lists.
//
// Every sampled patch row becomes two contributions (the row's weighted share
// to its group, the rest to the next group). The grids are cut into chunks of
// ticks; each chunk zeroes its columns of every grid and then adds, in record
// order, the part of every contribution that falls into it. A chunk is one
// task and no two chunks write the same cell, so the sums are the same at any
// thread count.
#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include "detail/ImpactTables.h"

#include "Tarvel/Diagnostics.h"
#include "Tarvel/Exceptions.h"

#include <omp.h>

#include <algorithm>
#include <iostream>
#include <string>

using namespace DuvIdoriv;

namespace {

constexpr int k_chunk_ticks = 64;

/// One patch row's share of charge for one group's grid.
struct Contribution {
    const float* row;  ///< element t of the row at row[t * stride]
    int stride;
    int first_col, ncols;  ///< grid columns the row covers
    std::size_t cell0;     ///< offset in the grid of (row's wire, column 0)
    int group;
    double share;
};

[[noreturn]] void outside(int wire, int tick, const ChargeGrids& g)
{
    TARVEL_THROW(Tarvel::IndexError() << Tarvel::errmsg{
                     "charge entry outside the signal window: wire " + std::to_string(wire) +
                     ", tick " + std::to_string(tick) + " not in wires [" +
                     std::to_string(g.first_wire) + ", " + std::to_string(g.end_wire) +
                     ") x ticks [" + std::to_string(g.first_tick) + ", " +
                     std::to_string(g.end_tick) + ")"});
}

using host_range = Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace>;

}  // namespace

void BinnedDiffusion_transform::add_charge_to_grids(const std::vector<int>& vec_impact,
                                                    const ChargeGrids& grids, SamplingTimes& times)
{
    const bool lines = Tarvel::Diagnostics::enabled();
    const int nbins = m_pimpos.impact_binning().nbins();
    detail::ImpactTables tables(vec_impact);
    tables.set_wires(m_pimpos, nullptr);
    const int ncols = grids.end_tick - grids.first_tick;
    const int nchunks = (ncols + k_chunk_ticks - 1) / k_chunk_ticks;
    const std::size_t ld = grids.ld;
    float* const* grid = grids.grids.data();
    const int ngrids = int(grids.grids.size());

    // The grids start from zero; later batches add to what earlier ones laid down.
    const double zero_start = omp_get_wtime();
    Kokkos::parallel_for("BinnedDiffusion_transform::zero_grids",
                         host_range(0, std::size_t(ngrids) * std::size_t(nchunks)),
                         [=](const std::size_t task) {
                             const int c0 = int(task % std::size_t(nchunks)) * k_chunk_ticks;
                             const int c1 = std::min(ncols, c0 + k_chunk_ticks);
                             float* g = grid[task / std::size_t(nchunks)];
                             std::fill(g + std::size_t(c0) * ld, g + std::size_t(c1) * ld, 0.0f);
                         });
    times.accumulation += omp_get_wtime() - zero_start;

    const std::vector<GaussianDiffusion::pointer> records = charged_records();
    std::vector<Contribution> contributions;
    std::vector<std::vector<std::uint32_t>> chunk_lists(static_cast<std::size_t>(nchunks));
    sample_batches(records, false, lines, &times, [&](const BatchPlan& plan, unsigned long nslots) {
        const double start = omp_get_wtime();
        contributions.clear();
        for (auto& list : chunk_lists) list.clear();
        for (unsigned long k = 0; k < nslots; ++k) {
            GaussianDiffusion& record = *records[plan.first + k];
            const int np = int(m_p_idx_h[k + 1] - m_p_idx_h[k]);
            const int nt = int(m_t_idx_h[k + 1] - m_t_idx_h[k]);
            if (np == 0 || nt == 0) continue;  // nothing staged for this record
            const int poffset = record.poffset_bin(), toffset = record.toffset_bin();
            const std::vector<double>& weights = record.weights_ref();
            if (lines) {
                const detail::ImpactTables::Target first = tables.target(poffset);
                std::cout << " imp: { " << poffset << " " << np << " } tbin: { " << toffset << " "
                          << nt << " } " << " channel: " << first.wire
                          << " redimp: " << first.redimp << " array_num: " << first.group
                          << " next_array_num: " << first.next_group << "\n";
            }
            if (toffset < grids.first_tick) outside(grids.first_wire, toffset, grids);
            if (toffset + nt > grids.end_tick) outside(grids.first_wire, toffset + nt - 1, grids);
            const float* slot = m_patch_h + m_patch_idx_h[k];
            for (int a = 0; a < np; ++a) {
                const int b = a + poffset;
                if (b < 0 || b >= nbins) continue;
                const detail::ImpactTables::Target t = tables.target(b);
                if (t.wire < grids.first_wire || t.wire >= grids.end_wire) outside(t.wire, toffset, grids);
                const double weight = weights.at(std::size_t(a));
                const std::size_t cell0 = std::size_t(t.wire - grids.first_wire);
                const int first_col = toffset - grids.first_tick;
                for (const auto& [group, share] :
                     {std::pair{t.group, weight}, std::pair{t.next_group, 1 - weight}}) {
                    if (share == 0.0) continue;  // adds nothing
                    const auto index = std::uint32_t(contributions.size());
                    contributions.push_back({slot + a, np, first_col, nt, cell0, int(group), share});
                    for (int c = first_col / k_chunk_ticks; c <= (first_col + nt - 1) / k_chunk_ticks; ++c) {
                        chunk_lists[std::size_t(c)].push_back(index);
                    }
                }
            }
            record.clear_sampling();
        }

        const Contribution* all = contributions.data();
        const std::vector<std::uint32_t>* lists = chunk_lists.data();
        Kokkos::parallel_for(
            "BinnedDiffusion_transform::add_charge_to_grids",
            Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace, Kokkos::Schedule<Kokkos::Dynamic>>(
                0, nchunks),
            [=](const int c) {
                const int c0 = c * k_chunk_ticks, c1 = std::min(ncols, c0 + k_chunk_ticks);
                for (const std::uint32_t index : lists[c]) {
                    const Contribution& q = all[index];
                    float* g = grid[q.group];
                    const int t0 = std::max(c0, q.first_col) - q.first_col;
                    const int t1 = std::min(c1, q.first_col + q.ncols) - q.first_col;
                    for (int t = t0; t < t1; ++t) {
                        float& cell = g[q.cell0 + std::size_t(q.first_col + t) * ld];
                        cell = float(double(cell) + double(q.row[std::size_t(t) * q.stride]) * q.share);
                    }
                }
            });
        times.accumulation += omp_get_wtime() - start;
    });
}
