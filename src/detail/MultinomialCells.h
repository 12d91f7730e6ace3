// The per-event fluctuation of one record: its whole electrons drawn over its
// cells as a multinomial with the cells' shares of the charge, every deviate
// a counter-based one of the record and cell, so that the draw is a pure
// function of (key, record, cell). A record whose cells' counts all vary
// little (binomial variance up to normal_min_variance) is drawn exactly, by
// conditional binomials one after another; any other, where a normal
// approximation is sound, in vectorised loops.
#ifndef TARVELDUVIDORIV_SRC_MULTINOMIALCELLS_H
#define TARVELDUVIDORIV_SRC_MULTINOMIALCELLS_H

#include "BinomialDraw.h"
#include "CounterDeviates.h"

#include <Kokkos_Core.hpp>

#include <cstdint>

namespace DuvIdoriv::detail {

/// The window vectors of a record's patch: cell it * np + jp expects
/// float(pitch[jp] * time[it]) * f1 electrons, as the patch was filled.
struct PatchWindow {
    const double* pitch;
    const double* time;
    int np, nt;
    float f1;
};

/// Spreads m electrons over the n cells expecting x_i = cells[i] (summing to
/// `weight`) in the normal approximation of their multinomial: y_i = m p_i +
/// a_i z_i - p_i sum_j a_j z_j with p_i = x_i / weight and a_i = sqrt(m p_i),
/// whose covariance is the multinomial's, m (p_i delta_ij - p_i p_j), and
/// whose sum is m. The last term needs the sum of the first pass, whose
/// cells no longer hold x_i: the second takes it from the window again.
/// Returns the cells' sum.
KOKKOS_FORCEINLINE_FUNCTION double spread_normally(const CounterDeviates& counter, std::uint64_t record, float* cells,
                                                   const PatchWindow& window, double m, double weight)
{
    constexpr int block = CounterDeviates::max_cells;
    const int n = window.np * window.nt;
    const float scale = float(m / weight);
    double spread = 0.0;
    for (int first = 0; first < n; first += block) {
        const int count = n - first < block ? n - first : block;
        float z[block];
        counter.cells(record, std::uint32_t(first), count, z);
        float sum = 0.0f;
        for (int i = 0; i < count; ++i) {
            const float x = cells[first + i], deviation = Kokkos::Experimental::sqrt(scale * x) * z[i];
            cells[first + i] = x * scale + deviation;
            sum += deviation;
        }
        spread += double(sum);
    }
    const float correction = float(spread / weight);
    double total = 0.0;
    for (int it = 0; it < window.nt; ++it) {
        float* row = cells + it * window.np;
        const double t = window.time[it];
        float sum = 0.0f;
        for (int jp = 0; jp < window.np; ++jp) {
            row[jp] -= float(window.pitch[jp] * t) * window.f1 * correction;
            sum += row[jp];
        }
        total += double(sum);
    }
    return total;
}

/// Draws m electrons over the cells up to `last` (the last that expects
/// any), expecting x_i = cells[i] (summing to `weight`), exactly: in cell
/// order, cell i takes binomial(electrons left, x_i / expectation left), the
/// last what is left. Returns m.
KOKKOS_INLINE_FUNCTION double draw_exactly(const CounterDeviates& counter, std::uint64_t record, float* cells,
                                           int last, double m, double weight)
{
    constexpr int block = CounterDeviates::max_cells;
    double left = m;
    for (int first = 0; first <= last; first += block) {
        const int count = last + 1 - first < block ? last + 1 - first : block;
        double u[block];
        counter.uniforms(record, std::uint32_t(first), count, u);
        for (int i = 0; i < count; ++i) {
            const int c = first + i;
            const double x = double(cells[c]);
            const double k = c == last ? left : binomial_count(left, x / weight, u[i], [&] {
                return counter.cell_normal(record, std::uint32_t(c));
            });
            cells[c] = float(k);
            left -= k;
            weight -= x;
        }
    }
    return m;
}

/// The record's `trials` electrons drawn over its n cells, which expect
/// cells[i] * window.f1 of its charge_abs, as a multinomial with the cells' shares;
/// returns the cells' sum: trials, to the float rounding of the normal
/// approximation. A record none of whose cells' counts varies by more than
/// normal_min_variance (x (1 - x / charge)) is drawn exactly, else in the
/// normal approximation.
KOKKOS_FORCEINLINE_FUNCTION double multinomial_cells(const CounterDeviates& counter, std::uint64_t record, float* cells,
                                                     const PatchWindow& window, double charge_abs, double trials)
{
    const int n = window.np * window.nt;
    const float f1 = window.f1;
    if (!(trials > 0.0)) {
        for (int i = 0; i < n; ++i) cells[i] = 0.0f;
        return 0.0;
    }
    constexpr int block = CounterDeviates::max_cells;
    const float inverse_charge = float(1.0 / charge_abs);
    double weight = 0.0;
    float largest_variance = 0.0f;
    for (int first = 0; first < n; first += block) {
        const int count = n - first < block ? n - first : block;
        float sum = 0.0f;
        for (int i = first; i < first + count; ++i) {
            const float x = cells[i] * f1, variance = x * (1.0f - x * inverse_charge);
            cells[i] = x;
            sum += x;
            largest_variance = variance > largest_variance ? variance : largest_variance;
        }
        weight += double(sum);
    }
    if (!(weight > 0.0)) return 0.0;
    if (largest_variance > float(normal_min_variance)) return spread_normally(counter, record, cells, window, trials, weight);
    int last = n - 1;
    while (!(cells[last] > 0.0f)) --last;
    return draw_exactly(counter, record, cells, last, trials, weight);
}

}  // namespace DuvIdoriv::detail

#endif
