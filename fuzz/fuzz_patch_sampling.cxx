// Fuzz target: the bytes as depos of any charge on a small wire plane, sampled
// by the batched kernel without fluctuation or with fixed or per-event
// deviates. Every cell must be finite, and the rule kept: unfluctuated cells
// are never negative; fluctuated, a kept charge (the share of the depo's
// Gaussian within the plane and the readout) below one electron leaves zeros
// and one of whole electrons keeps its total. A cell that breaks it aborts.
//
// Input: byte 0 the mode (its value mod 3: none, fixed, per-event), bytes 1 to
// 8 the per-event key, then up to 32 depos of 16 bytes: time, pitch position,
// time and pitch widths (little-endian 16-bit fractions of their ranges) and
// the charge (a little-endian double, as it is).
#include "FuzzSupport.h"
#include "StubRandom.h"

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"
#include "TarvelDuvIdoriv/KokkosEnv.h"

#include "Tarvel/SimpleDepo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t header_bytes = 9, depo_bytes = 16, max_depos = 32;

// 20 wires at 5 mm pitch and 200 ticks of 500 ns.
const Tarvel::Pimpos& plane()
{
    static const Tarvel::Pimpos pimpos(20, 0.0, 95.0);
    return pimpos;
}
const Tarvel::Binning ticks(200, 0.0, 100000.0);

/// The 16-bit fraction at data, spread over [lo, hi].
double fraction(const std::uint8_t* data, double lo, double hi)
{
    return lo + (hi - lo) * double(data[0] | (data[1] << 8)) / 65535.0;
}

double charge_at(const std::uint8_t* data)
{
    std::uint64_t bits = 0;
    for (int b = 7; b >= 0; --b) bits = (bits << 8) | data[b];
    double charge;
    std::memcpy(&charge, &bits, sizeof charge);
    return charge;
}

[[noreturn]] void broken(const char* rule, double charge, std::size_t slot)
{
    std::fprintf(stderr, "fuzz_patch_sampling: %s, charge %.17g, slot %zu\n", rule, charge, slot);
    std::abort();
}

/// The rule for the cells of one record of this charge.
void check_cells(const std::vector<float>& cells, double charge, bool fluctuated, std::size_t slot)
{
    double total = 0, magnitude = 0;
    bool negative = false;
    for (float c : cells) {
        if (!std::isfinite(c)) broken("a cell is not finite", charge, slot);
        total += c;
        magnitude += std::abs(c);
        negative = negative || c < 0;
    }
    if (!fluctuated) {
        if (negative) broken("an unfluctuated cell is negative", charge, slot);
    } else if (std::abs(charge) < 1) {
        if (magnitude != 0) broken("a charge below one electron left charge", charge, slot);
    } else if (magnitude != 0) {
        // Kept to the float rounding of the cells, which a few electrons' normal
        // approximation can make large; all zeros is the rule's skipped rescale.
        const double tolerance = 1e-5 * std::max(std::abs(charge), magnitude);
        if (!(std::abs(total - std::abs(charge)) <= tolerance)) broken("the fluctuated total is not the charge", charge, slot);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tarvel_fuzz::quiet_logs();
    static DuvIdoriv::KokkosEnv kokkos;
    std::atexit([] { kokkos.finalize(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < header_bytes) return 0;
    const int mode = data[0] % 3;
    std::uint64_t key = 0;
    for (int b = 8; b >= 1; --b) key = (key << 8) | data[b];
    const Tarvel::IRandom::pointer rng = mode == 0 ? nullptr : std::make_shared<tarvel_test::StubRandom>();
    DuvIdoriv::BinnedDiffusion_transform bd(plane(), ticks, 3.0, rng);
    if (mode == 2) bd.use_counter_deviates({key, 0});

    const std::size_t ndepos = std::min((size - header_bytes) / depo_bytes, max_depos);
    for (std::size_t i = 0; i < ndepos; ++i) {
        const std::uint8_t* d = data + header_bytes + i * depo_bytes;
        // Positions a little beyond the readout and the impact bins, widths up to 10 bins.
        const double time = fraction(d, -10000.0, 110000.0), pitch = fraction(d + 2, -10.0, 105.0);
        const double sigma_time = fraction(d + 4, 0.0, 5000.0), sigma_pitch = fraction(d + 6, 0.0, 5.0);
        bd.add(std::make_shared<Tarvel::SimpleDepo>(time, Tarvel::Point(0, 0, pitch), charge_at(d + 8)),
               sigma_time, sigma_pitch);
    }
    tarvel_fuzz::allow_clear_errors([&] {
        const auto& records = bd.diffusions();
        int max_patch_size = 0;
        const unsigned long nslots = bd.stage_batch(records, max_patch_size);
        bd.set_sampling_bat(nslots, max_patch_size);
        for (unsigned long k = 0; k < nslots; ++k) {
            check_cells(bd.slot_patch(k), records[k]->charge_within(ticks, plane().impact_binning(), 3.0),
                        mode != 0, k);
        }
    });
    return 0;
}
