// Counter-based standard-normal deviates for the per-event fluctuation: the
// deviate of a cell is a pure function of a key and the cell's coordinates
// (Philox4x32-10 of Random123 and a Box-Muller transform), so it depends
// neither on the thread count nor on how the records are split into batches.
// Deviates come in blocks of up to 64 cells, which the transform turns into
// normals in one vectorised loop.
#ifndef TARVELDUVIDORIV_SRC_COUNTERDEVIATES_H
#define TARVELDUVIDORIV_SRC_COUNTERDEVIATES_H

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include "BoxMuller.h"

#include <Kokkos_Core.hpp>
#include <Random123/philox.h>

#include <cstdint>

namespace DuvIdoriv::detail {

struct CounterDeviates {
    std::uint32_t key0 = 0, key1 = 0, plane = 0;

    CounterDeviates() = default;
    explicit CounterDeviates(const DeviateKey& k)
        : key0(std::uint32_t(k.key)), key1(std::uint32_t(k.key >> 32)), plane(k.plane)
    {
    }

    /// The four words Philox4x32-10 gives for the counter (q, record, plane) (a
    /// test checks them against the generator's published known answers).
    KOKKOS_INLINE_FUNCTION r123::Philox4x32::ctr_type words(std::uint64_t record, std::uint32_t q) const
    {
        const r123::Philox4x32::ctr_type ctr = {{q, std::uint32_t(record), std::uint32_t(record >> 32), plane}};
        const r123::Philox4x32::key_type key = {{key0, key1}};
        return r123::Philox4x32()(ctr, key);
    }

    /// The deviates of cells first to first + n - 1 of charged record
    /// `record` (first a multiple of 4, n at most 64) into out[0 ...], n
    /// rounded up to a multiple of 4: cell c takes a deviate of generator call
    /// c / 4, whose words (w0, w1) and (w2, w3) are the Box-Muller pairs of
    /// cells c - c % 4 and c - c % 4 + 1, and of the two cells after them.
    static constexpr int max_cells = 64;
    KOKKOS_FORCEINLINE_FUNCTION void cells(std::uint64_t record, std::uint32_t first, int n, float* out) const
    {
        std::uint32_t angle[max_cells / 2], radius[max_cells / 2];
        const int calls = (n + 3) / 4;
        for (int j = 0; j < calls; ++j) {
            const auto w = words(record, first / 4 + std::uint32_t(j));
            angle[2 * j] = w[0];
            radius[2 * j] = w[1];
            angle[2 * j + 1] = w[2];
            radius[2 * j + 1] = w[3];
        }
        box_muller(2 * calls, angle, radius, out);
    }
};

}  // namespace DuvIdoriv::detail

#endif
