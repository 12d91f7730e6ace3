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

    /// The four words Philox4x32-10 gives for a counter (a test checks them
    /// against the generator's published known answers).
    KOKKOS_INLINE_FUNCTION r123::Philox4x32::ctr_type words(std::uint64_t record, std::uint32_t cell) const
    {
        const r123::Philox4x32::ctr_type ctr = {{cell, std::uint32_t(record), std::uint32_t(record >> 32), plane}};
        const r123::Philox4x32::key_type key = {{key0, key1}};
        return r123::Philox4x32()(ctr, key);
    }

    /// The deviate of cell `cell` of charged record `record`.
    KOKKOS_INLINE_FUNCTION double operator()(std::uint64_t record, std::uint32_t cell) const
    {
        const auto r = words(record, cell);
        const std::uint64_t u0 = (std::uint64_t(r[0]) << 32) | r[1];
        const std::uint64_t u1 = (std::uint64_t(r[2]) << 32) | r[3];
        return r123::boxmuller(u0, u1).x;
    }
};

}  // namespace DuvIdoriv::detail

#endif
