// BinnedDiffusion_transform: the frame path's charge, laid straight onto one
// dense window grid per impact group instead of sorted into lists.
//
// Every sampled patch row goes to two grids (the row's weighted share to its
// group, the rest to the next group). The grids are cut into tiles of ticks by
// wire rows; each tile zeroes its part of every grid and then adds, in record
// order, the part of every record that falls into it. A tile is one task and
// no two tiles write the same cell, so the sums are the same at any thread
// count.
#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include "detail/ImpactTables.h"

#include "Tarvel/Diagnostics.h"
#include "Tarvel/Exceptions.h"

#include <fmt/format.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

using namespace DuvIdoriv;

namespace {

constexpr int k_chunk_ticks = 64;
constexpr std::size_t k_block_rows = 64;

/// One staged record's sampled slot as the grids need it.
struct Slot {
    const float* patch;     ///< element (a, t) at patch[a + t * np]
    const double* weights;  ///< one per patch row
    int poffset, np;        ///< first impact bin, rows
    int first_col, nt;      ///< first grid column, columns
    std::size_t row0, row1; ///< the grid rows its bins reach, [row0, row1)
};

/// Where an impact bin's charge goes on the grids.
struct BinTarget {
    std::size_t row;           ///< grid row of the bin's wire
    int group, next_group;     ///< grids taking the weighted share and the rest
    bool inside;               ///< whether the wire lies within the grids' rows
};


using host_range = Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace>;

/// Whether a slot's ticks and its bins' wires lie within the grids.
bool inside(const ChargeGrids& grids, const std::vector<BinTarget>& targets, int nbins, int poffset,
            int np, int toffset, int nt)
{
    if (toffset < grids.first_tick || toffset + nt > grids.end_tick) return false;
    for (int b = std::max(0, poffset); b < std::min(nbins, poffset + np); ++b) {
        if (!targets[std::size_t(b)].inside) return false;
    }
    return true;
}

/// The grid rows [first, last + 1) of a slot's bins.
std::pair<std::size_t, std::size_t> rows_of(const std::vector<BinTarget>& targets, int nbins,
                                            int poffset, int np)
{
    std::size_t lo = SIZE_MAX, hi = 0;
    for (int b = std::max(0, poffset); b < std::min(nbins, poffset + np); ++b) {
        lo = std::min(lo, targets[std::size_t(b)].row);
        hi = std::max(hi, targets[std::size_t(b)].row + 1);
    }
    return {std::min(lo, hi), hi};
}

/// Raise for a record whose charge does not lie within the grids, naming the
/// first tick or wire outside.
void raise_outside(const ChargeGrids& grids, const detail::ImpactTables& tables, int nbins,
                   const GaussianDiffusion& record, int np, int nt)
{
    const int toffset = record.toffset_bin(), poffset = record.poffset_bin();
    grids.require_inside(grids.first_wire, toffset);
    grids.require_inside(grids.first_wire, toffset + nt - 1);
    for (int b = std::max(0, poffset); b < std::min(nbins, poffset + np); ++b) {
        grids.require_inside(tables.target(b).wire, toffset);
    }
}

/// The developer line of every staged record of a batch, formatted side by
/// side and written in record order.
void write_dump_lines(const detail::ImpactTables& tables, std::size_t first, unsigned long nslots,
                      const std::vector<GaussianDiffusion::pointer>& records,
                      const std::uint64_t* p_idx, const std::uint64_t* t_idx)
{
    std::vector<std::string> text(nslots);
    Kokkos::parallel_for("BinnedDiffusion_transform::dump_lines", host_range(0, nslots),
                         [&](const unsigned long k) {
                             const int np = int(p_idx[k + 1] - p_idx[k]);
                             const int nt = int(t_idx[k + 1] - t_idx[k]);
                             if (np == 0 || nt == 0) return;
                             const GaussianDiffusion& record = *records[first + k];
                             const int poffset = record.poffset_bin();
                             const detail::ImpactTables::Target t = tables.target(poffset);
                             text[k] = fmt::format(
                                 " imp: {{ {} {} }} tbin: {{ {} {} }}  channel: {} redimp: {} "
                                 "array_num: {} next_array_num: {}\n",
                                 poffset, np, record.toffset_bin(), nt, t.wire, t.redimp, t.group,
                                 t.next_group);
                         });
    for (const auto& line : text) std::cout.write(line.data(), std::streamsize(line.size()));
}
using host_dynamic = Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace, Kokkos::Schedule<Kokkos::Dynamic>>;

}  // namespace

void ChargeGrids::require_inside(int wire, int tick) const
{
    if (wire >= first_wire && wire < end_wire && tick >= first_tick && tick < end_tick) return;
    TARVEL_THROW(Tarvel::IndexError() << Tarvel::errmsg{
                     "charge entry outside the signal window: wire " + std::to_string(wire) +
                     ", tick " + std::to_string(tick) + " not in wires [" +
                     std::to_string(first_wire) + ", " + std::to_string(end_wire) + ") x ticks [" +
                     std::to_string(first_tick) + ", " + std::to_string(end_tick) + ")"});
}

void BinnedDiffusion_transform::add_charge_to_grids(const std::vector<int>& vec_impact,
                                                    const ChargeGrids& grids, SamplingTimes& times)
{
    const double prep_start = omp_get_wtime();
    const bool lines = Tarvel::Diagnostics::enabled();
    const int nbins = m_pimpos.impact_binning().nbins();
    detail::ImpactTables tables(vec_impact);
    tables.set_wires(m_pimpos, nullptr);
    std::vector<BinTarget> targets(static_cast<std::size_t>(nbins));
    for (int b = 0; b < nbins; ++b) {
        const detail::ImpactTables::Target t = tables.target(b);
        targets[std::size_t(b)] = {std::size_t(t.wire - grids.first_wire), int(t.group),
                                   int(t.next_group),
                                   t.wire >= grids.first_wire && t.wire < grids.end_wire};
    }
    const int ncols = grids.end_tick - grids.first_tick;
    const int nchunks = (ncols + k_chunk_ticks - 1) / k_chunk_ticks;
    const std::size_t ld = grids.ld;
    const std::vector<GaussianDiffusion::pointer> records = charged_records();
    std::vector<Slot> slots;
    std::vector<std::vector<std::uint32_t>> chunk_slots(static_cast<std::size_t>(nchunks));
    bool first_batch = true;
    times.accumulation += omp_get_wtime() - prep_start;

    sample_batches(records, false, lines, &times, [&](const BatchPlan& plan, unsigned long nslots) {
        const double start = omp_get_wtime();
        const std::uint64_t* p_idx = m_staging_h.p_idx;
        const std::uint64_t* t_idx = m_staging_h.t_idx;
        // Every staged record's slot, and whether its charge lies within the
        // grids, side by side; np = 0 marks a record with nothing staged.
        slots.assign(nslots, Slot{nullptr, nullptr, 0, 0, 0, 0, 0, 0});
        std::vector<char> fits(nslots, 1);
        Kokkos::parallel_for("BinnedDiffusion_transform::grid_slots", host_range(0, nslots),
                             [&](const unsigned long k) {
                                 const GaussianDiffusion& record = *records[plan.first + k];
                                 const int np = int(p_idx[k + 1] - p_idx[k]);
                                 const int nt = int(t_idx[k + 1] - t_idx[k]);
                                 if (np == 0 || nt == 0) return;
                                 const int poffset = record.poffset_bin();
                                 const int toffset = record.toffset_bin();
                                 fits[k] = inside(grids, targets, nbins, poffset, np, toffset, nt);
                                 if (!fits[k]) return;
                                 const auto [row0, row1] = rows_of(targets, nbins, poffset, np);
                                 slots[k] = {m_staging_h.patch + m_staging_h.patch_idx[k],
                                             record.weights_ref().data(), poffset, np,
                                             toffset - grids.first_tick, nt, row0, row1};
                             });
        // The first record (in order) whose charge falls outside raises.
        for (unsigned long k = 0; k < nslots; ++k) {
            if (!fits[k]) {
                raise_outside(grids, tables, nbins, *records[plan.first + k],
                              int(p_idx[k + 1] - p_idx[k]), int(t_idx[k + 1] - t_idx[k]));
            }
        }
        for (auto& list : chunk_slots) list.clear();
        for (unsigned long k = 0; k < nslots; ++k) {
            const Slot& s = slots[k];
            if (s.np == 0) continue;
            for (int c = s.first_col / k_chunk_ticks; c <= (s.first_col + s.nt - 1) / k_chunk_ticks; ++c) {
                chunk_slots[std::size_t(c)].push_back(std::uint32_t(k));
            }
        }

        if (lines) write_dump_lines(tables, plan.first, nslots, records, p_idx, t_idx);

        // A chunk of ticks by a block of rows is one task: it zeroes its part
        // of every grid (padding included) on the first batch, then adds its
        // part of every slot in record order. No two tasks write the same cell.
        float* const* grid = grids.grids.data();
        const std::size_t ngrids = grids.grids.size();
        const Slot* all = slots.data();
        const BinTarget* target = targets.data();
        const std::vector<std::uint32_t>* lists = chunk_slots.data();
        const bool zero = first_batch;
        const std::size_t nrows = std::size_t(grids.end_wire - grids.first_wire);
        const int nblocks = int((nrows + k_block_rows - 1) / k_block_rows);
        Kokkos::parallel_for(
            "BinnedDiffusion_transform::add_charge_to_grids", host_dynamic(0, nchunks * nblocks),
            [=](const int task) {
                const int c = task / nblocks;
                const std::size_t r0 = std::size_t(task % nblocks) * k_block_rows;
                const std::size_t r1 = std::min(nrows, r0 + k_block_rows);
                const int c0 = c * k_chunk_ticks;
                const int c1 = c + 1 == nchunks ? int(ld) : c0 + k_chunk_ticks;
                if (zero) {
                    for (std::size_t g = 0; g < ngrids; ++g) {
                        for (std::size_t row = r0; row < r1; ++row) {
                            std::fill(grid[g] + row * ld + c0, grid[g] + row * ld + c1, 0.0f);
                        }
                    }
                }
                for (const std::uint32_t index : lists[c]) {
                    const Slot& s = all[index];
                    if (s.row1 <= r0 || s.row0 >= r1) continue;
                    const int t0 = std::max(c0, s.first_col) - s.first_col;
                    const int t1 = std::min(c1, s.first_col + s.nt) - s.first_col;
                    for (int a = 0; a < s.np; ++a) {
                        const int b = a + s.poffset;
                        if (b < 0 || b >= nbins) continue;
                        const BinTarget& bt = target[b];
                        if (bt.row < r0 || bt.row >= r1) continue;
                        const double own = s.weights[a], rest = 1 - own;
                        float* own_cells = grid[bt.group] + bt.row * ld + std::size_t(s.first_col);
                        float* rest_cells = grid[bt.next_group] + bt.row * ld + std::size_t(s.first_col);
                        for (int t = t0; t < t1; ++t) {
                            const double q = s.patch[a + std::size_t(t) * std::size_t(s.np)];
                            own_cells[t] = float(double(own_cells[t]) + q * own);
                            rest_cells[t] = float(double(rest_cells[t]) + q * rest);
                        }
                    }
                }
            });
        first_batch = false;
        Kokkos::parallel_for("BinnedDiffusion_transform::clear_sampling", host_range(0, nslots),
                             [&](const unsigned long k) { records[plan.first + k]->clear_sampling(); });
        times.accumulation += omp_get_wtime() - start;
    });
}
