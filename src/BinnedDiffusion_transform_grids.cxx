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

#include <fmt/format.h>
#include <omp.h>

#include <algorithm>
#include <iostream>
#include <string>

using namespace DuvIdoriv;

namespace {

constexpr int k_chunk_ticks = 64;

/// One staged record's sampled slot as the grids need it.
struct Slot {
    const float* patch;     ///< element (a, t) at patch[a + t * np]
    const double* weights;  ///< one per patch row
    int poffset, np;        ///< first impact bin, rows
    int first_col, nt;      ///< first grid column, columns
};

/// Where an impact bin's charge goes on the grids.
struct BinTarget {
    std::size_t row;           ///< grid row of the bin's wire
    int group, next_group;     ///< grids taking the weighted share and the rest
    bool inside;               ///< whether the wire lies within the grids' rows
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
        slots.clear();
        for (auto& list : chunk_slots) list.clear();
        for (unsigned long k = 0; k < nslots; ++k) {
            const GaussianDiffusion& record = *records[plan.first + k];
            const int np = int(m_staging_h.p_idx[k + 1] - m_staging_h.p_idx[k]);
            const int nt = int(m_staging_h.t_idx[k + 1] - m_staging_h.t_idx[k]);
            if (np == 0 || nt == 0) continue;  // nothing staged for this record
            const int poffset = record.poffset_bin(), toffset = record.toffset_bin();
            if (toffset < grids.first_tick) outside(grids.first_wire, toffset, grids);
            if (toffset + nt > grids.end_tick) outside(grids.first_wire, toffset + nt - 1, grids);
            for (int b = std::max(0, poffset); b < std::min(nbins, poffset + np); ++b) {
                if (!targets[std::size_t(b)].inside) outside(tables.target(b).wire, toffset, grids);
            }
            const int first_col = toffset - grids.first_tick;
            const auto index = std::uint32_t(slots.size());
            slots.push_back({m_staging_h.patch + m_staging_h.patch_idx[k], record.weights_ref().data(), poffset, np,
                             first_col, nt});
            for (int c = first_col / k_chunk_ticks; c <= (first_col + nt - 1) / k_chunk_ticks; ++c) {
                chunk_slots[std::size_t(c)].push_back(index);
            }
        }

        if (lines) write_dump_lines(tables, plan.first, nslots, records, m_staging_h.p_idx, m_staging_h.t_idx);

        // A chunk of ticks is one task: it zeroes its columns of every grid on
        // the first batch, then adds its part of every slot in record order.
        float* const* grid = grids.grids.data();
        const std::size_t ngrids = grids.grids.size();
        const Slot* all = slots.data();
        const BinTarget* target = targets.data();
        const std::vector<std::uint32_t>* lists = chunk_slots.data();
        const bool zero = first_batch;
        Kokkos::parallel_for(
            "BinnedDiffusion_transform::add_charge_to_grids", host_dynamic(0, nchunks),
            [=](const int c) {
                const int c0 = c * k_chunk_ticks, c1 = std::min(ncols, c0 + k_chunk_ticks);
                if (zero) {
                    for (std::size_t g = 0; g < ngrids; ++g) {
                        std::fill(grid[g] + std::size_t(c0) * ld, grid[g] + std::size_t(c1) * ld, 0.0f);
                    }
                }
                for (const std::uint32_t index : lists[c]) {
                    const Slot& s = all[index];
                    const int t0 = std::max(c0, s.first_col) - s.first_col;
                    const int t1 = std::min(c1, s.first_col + s.nt) - s.first_col;
                    for (int a = 0; a < s.np; ++a) {
                        const int b = a + s.poffset;
                        if (b < 0 || b >= nbins) continue;
                        const BinTarget& bt = target[b];
                        const double own = s.weights[a], rest = 1 - own;
                        float* own_cells = grid[bt.group] + bt.row + std::size_t(s.first_col) * ld;
                        float* rest_cells = grid[bt.next_group] + bt.row + std::size_t(s.first_col) * ld;
                        for (int t = t0; t < t1; ++t) {
                            const double q = s.patch[a + std::size_t(t) * std::size_t(s.np)];
                            float& o = own_cells[std::size_t(t) * ld];
                            o = float(double(o) + q * own);
                            float& r = rest_cells[std::size_t(t) * ld];
                            r = float(double(r) + q * rest);
                        }
                    }
                }
            });
        first_batch = false;
        for (unsigned long k = 0; k < nslots; ++k) records[plan.first + k]->clear_sampling();
        times.accumulation += omp_get_wtime() - start;
    });
}
