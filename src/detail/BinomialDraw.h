// One binomial count from given deviates, as the per-event fluctuation draws
// the cells of a record: exact by inversion of a uniform while the count's
// variance is small, in the normal approximation above it. Runs in kernels
// and on the host alike.
#ifndef TARVELDUVIDORIV_SRC_BINOMIALDRAW_H
#define TARVELDUVIDORIV_SRC_BINOMIALDRAW_H

#include <Kokkos_Core.hpp>

namespace DuvIdoriv::detail {

/// Counts whose binomial variance n p q exceeds this are drawn in the normal
/// approximation; up to it exactly. Any charge of up to 100 electrons is thus
/// drawn exactly (n p q <= n / 4).
constexpr double normal_min_variance = 25.0;

/// Binomial(n, p) for p <= 1/2 by inversion of u in (0, 1): the least k with
/// u <= F(k), walking up from 0 (about n p + 1 steps, n p < 2 * 25 here).
KOKKOS_INLINE_FUNCTION double binomial_by_inversion(double n, double p, double u)
{
    const double mean = n * p;
    // F(0) = q^n >= 1 - n p: most draws of cells in a tail end here, without exp.
    if (u <= 1.0 - mean) return 0.0;
    const double odds = p / (1.0 - p);
    double pk = Kokkos::Experimental::exp(n * Kokkos::Experimental::log1p(-p));
    double cdf = pk, k = 0.0;
    // The probabilities fall to 0 in double far beyond the mean, so that a u
    // above the rounded F(n) still ends the walk.
    while (u > cdf && k < n && pk > 0.0) {
        pk *= odds * (n - k) / (k + 1.0);
        k += 1.0;
        cdf += pk;
    }
    return k;
}

/// Binomial(n, p) of whole n >= 0 from a uniform u in (0, 1) and, only when
/// needed, the standard normal z = normal(): exact while n p q <= normal_min_variance, else the normal
/// mu + sigma z rounded to the nearest count in [0, n], its sigma^2 short by
/// the 1/12 the rounding adds, so that the count keeps the variance n p q.
template <typename Normal>
KOKKOS_INLINE_FUNCTION double binomial_count(double n, double p, double u, const Normal& normal)
{
    if (!(p > 0.0) || !(n > 0.0)) return 0.0;
    if (p >= 1.0) return n;
    // Drawn for the rarer outcome, so that the walk stays short.
    const bool failures = p > 0.5;
    const double r = failures ? 1.0 - p : p;
    const double mean = n * r, variance = mean * (1.0 - r);
    double k;
    if (variance > normal_min_variance) {
        k = Kokkos::Experimental::floor(mean + Kokkos::Experimental::sqrt(variance - 1.0 / 12.0) * double(normal()) + 0.5);
        k = k < 0.0 ? 0.0 : k > n ? n : k;
    } else {
        k = binomial_by_inversion(n, r, u);
    }
    return failures ? n - k : k;
}

}  // namespace DuvIdoriv::detail

#endif
