// Counter-based deviates for the per-event fluctuation: the standard-normal
// and the uniform deviate of a cell are pure functions of a key and the
// cell's coordinates (Philox4x32-10 of Random123, and a Box-Muller transform
// for the normals), so they depend neither on the thread count nor on how the
// records are split into batches. Deviates come in blocks of up to 64 cells,
// made in one vectorised loop.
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

    /// The counter's first word holds a stream (its top two bits) and a quad
    /// of cells: the normals are stream 0, the uniforms 1.
    static constexpr std::uint32_t uniform_stream = 1u << 30;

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

    /// The uniforms in (0, 1) of cells first to first + n - 1 (as `cells`):
    /// cell c takes word c % 4 of call c / 4 of the uniform stream.
    KOKKOS_FORCEINLINE_FUNCTION void uniforms(std::uint64_t record, std::uint32_t first, int n, double* out) const
    {
        const int calls = (n + 3) / 4;
        for (int j = 0; j < calls; ++j) {
            const auto w = words(record, uniform_stream | (first / 4 + std::uint32_t(j)));
            for (int k = 0; k < 4; ++k) out[4 * j + k] = unit_interval(w[k]);
        }
    }

    /// The normal deviate of one cell (a cell of a block of `cells`).
    KOKKOS_INLINE_FUNCTION float cell_normal(std::uint64_t record, std::uint32_t cell) const
    {
        float quad[4];
        cells(record, cell - cell % 4, 4, quad);
        return quad[cell % 4];
    }

    /// A word as a uniform in (0, 1): (w + 1/2) 2^-32, exact in a double.
    KOKKOS_INLINE_FUNCTION static double unit_interval(std::uint32_t word)
    {
        return (double(word) + 0.5) * 2.3283064365386963e-10;
    }
};

}  // namespace DuvIdoriv::detail

#endif
