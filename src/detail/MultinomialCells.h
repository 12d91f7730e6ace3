// The per-event fluctuation of one record: its whole electrons drawn over its
// cells as a multinomial with the cells' shares of the charge, every deviate
// a counter-based one of the record and cell, so that the draw is a pure
// function of (key, record, cell). A record whose cells' counts all vary
// little (binomial variance up to normal_min_variance) is drawn exactly, by
// conditional binomials one after another; any other in the normal
// approximation of the multinomial, which its large counts call for, in
// vectorised loops.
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

/// Spreads m electrons over the n cells, which expect x_i = cells[i] * f1
/// (summing to m), in the normal approximation of their multinomial: y_i =
/// x_i + a_i z_i - p_i sum_j a_j z_j with p_i = x_i / m and a_i = sqrt(x_i),
/// whose covariance is the multinomial's, m (p_i delta_ij - p_i p_j), and
/// whose sum is m. The last term needs the sum of the first pass, whose cells
/// no longer hold x_i: the second takes it from the window again. The sum is
/// taken in four fixed lanes over whole quads of cells, so that the loops
/// vectorise.
KOKKOS_FORCEINLINE_FUNCTION void spread_normally(const CounterDeviates& counter, std::uint64_t record, float* cells,
                                                 const PatchWindow& window, double m)
{
    constexpr int block = CounterDeviates::max_cells;
    const int n = window.np * window.nt;
    const float f1 = window.f1;
    double spread[4] = {0.0, 0.0, 0.0, 0.0};
    for (int first = 0; first < n; first += block) {
        const int count = n - first < block ? n - first : block, quads = (count + 3) / 4;
        float z[block], x[block], deviation[block];
        counter.cells(record, std::uint32_t(first), count, z);
        for (int i = 0; i < 4 * quads; ++i) {
            x[i] = i < count ? cells[first + i] * f1 : 0.0f;
            deviation[i] = Kokkos::Experimental::sqrt(x[i]) * z[i];
        }
        for (int i = 0; i < count; ++i) cells[first + i] = x[i] + deviation[i];
        for (int q = 0; q < quads; ++q) {
            for (int k = 0; k < 4; ++k) spread[k] += double(deviation[4 * q + k]);
        }
    }
    const float correction = float(((spread[0] + spread[1]) + (spread[2] + spread[3])) / m);
    for (int it = 0; it < window.nt; ++it) {
        float* row = cells + it * window.np;
        const double t = window.time[it];
        for (int jp = 0; jp < window.np; ++jp) row[jp] -= float(window.pitch[jp] * t) * f1 * correction;
    }
}

/// Draws m electrons over the cells up to `last` (the last that expects
/// any), expecting x_i = cells[i] (summing to `weight`), exactly: in cell
/// order, cell i takes binomial(electrons left, x_i / expectation left), the
/// last what is left.
KOKKOS_INLINE_FUNCTION void draw_exactly(const CounterDeviates& counter, std::uint64_t record, float* cells,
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
}

/// The largest binomial variance x (1 - x / charge) of the counts of cells
/// expecting x = cells[i] * f1: the largest cell's, found from the window's
/// largest weights, unless it expects more than half the charge (past which
/// the variance falls), when every cell is looked at.
KOKKOS_INLINE_FUNCTION float largest_variance(const float* cells, const PatchWindow& window, float inverse_charge)
{
    double pitch = 0.0, time = 0.0;
    for (int jp = 0; jp < window.np; ++jp) pitch = window.pitch[jp] > pitch ? window.pitch[jp] : pitch;
    for (int it = 0; it < window.nt; ++it) time = window.time[it] > time ? window.time[it] : time;
    const auto variance = [=](float x) { return x * (1.0f - x * inverse_charge); };
    const float largest = float(pitch * time) * window.f1;
    if (largest * inverse_charge <= 0.5f) return variance(largest);
    float result = 0.0f;
    for (int i = 0; i < window.np * window.nt; ++i) {
        const float v = variance(cells[i] * window.f1);
        result = v > result ? v : result;
    }
    return result;
}

/// The record's electrons drawn over its cells, filled from `window` with
/// the weights of its charge_abs, as a multinomial with the cells' shares. A
/// record none of whose cells' counts varies by more than
/// normal_min_variance is drawn exactly: its `trials` whole electrons, the
/// cells then scaled to the charge if it holds a fraction more. Any other is
/// drawn in the normal approximation, of the charge itself (which its cells
/// expect in all, to float rounding).
KOKKOS_FORCEINLINE_FUNCTION void multinomial_cells(const CounterDeviates& counter, std::uint64_t record, float* cells,
                                                   const PatchWindow& window, double charge_abs, double trials)
{
    const int n = window.np * window.nt;
    if (!(trials > 0.0)) {
        for (int i = 0; i < n; ++i) cells[i] = 0.0f;
        return;
    }
    if (largest_variance(cells, window, float(1.0 / charge_abs)) > float(normal_min_variance)) {
        spread_normally(counter, record, cells, window, charge_abs);
        return;
    }
    double weight = 0.0;
    int last = -1;
    for (int i = 0; i < n; ++i) {
        cells[i] *= window.f1;
        weight += double(cells[i]);
        if (cells[i] > 0.0f) last = i;
    }
    if (last < 0) return;
    draw_exactly(counter, record, cells, last, trials, weight);
    if (trials != charge_abs) {
        const float fraction = float(charge_abs / trials);
        for (int i = 0; i <= last; ++i) cells[i] *= fraction;
    }
}

}  // namespace DuvIdoriv::detail

#endif
