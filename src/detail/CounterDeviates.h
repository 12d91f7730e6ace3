// Counter-based standard-normal deviates for the per-event fluctuation: the
// deviate of a cell is a pure function of a key and the cell's coordinates
// (Philox4x32-10 and the Box-Muller transform of Random123), so it depends
// neither on the thread count nor on how the records are split into batches.
#ifndef TARVELDUVIDORIV_SRC_COUNTERDEVIATES_H
#define TARVELDUVIDORIV_SRC_COUNTERDEVIATES_H

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include <Kokkos_Core.hpp>
#include <Random123/boxmuller.hpp>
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

    /// Four deviates at once, those of cells 4 q to 4 q + 3 of charged record
    /// `record`: one generator call and two single-precision Box-Muller pairs,
    /// which resolve the normal to about 6.7 sigma.
    struct Quad {
        float v[4];
    };
    KOKKOS_INLINE_FUNCTION Quad quad(std::uint64_t record, std::uint32_t q) const
    {
        const auto r = words(record, q);
        const r123::float2 a = r123::boxmuller(r[0], r[1]);
        const r123::float2 b = r123::boxmuller(r[2], r[3]);
        return {{a.x, a.y, b.x, b.y}};
    }
};

}  // namespace DuvIdoriv::detail

#endif
