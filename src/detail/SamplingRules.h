// The rules every patch-sampling path shares: which bins a record's window
// reaches, the share of its charge that lies within the binning, how many
// binomial trials a charge stands for, and the normal approximation of one
// cell's binomial draw (private to the plugin). The per-cell functions run in
// kernels and on the host alike.
#ifndef TARVELDUVIDORIV_SRC_SAMPLINGRULES_H
#define TARVELDUVIDORIV_SRC_SAMPLINGRULES_H

#include "TarvelDuvIdoriv/GaussianDiffusion.h"

#include "Tarvel/Binning.h"

#include <Kokkos_Core.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

namespace DuvIdoriv::detail {

/// The bins of one axis reached by a Gaussian's nsigma interval.
struct AxisWindow {
    double lo, hi;  ///< the nsigma interval
    int first;      ///< first bin reached
    int count;      ///< number of bins reached, never negative
};

/// The window rule: the bins the nsigma interval touches; a window wholly
/// outside the binning (negative raw count) reaches none.
inline AxisWindow axis_window(const GausDesc& desc, const Tarvel::Binning& bins, double nsigma)
{
    const auto [lo, hi] = desc.sigma_range(nsigma);
    const auto [first, second] = bins.sample_bin_range(lo, hi);
    return {lo, hi, first, std::max(second - first, 0)};
}

/// The share of a Gaussian's nsigma interval that lies within the binning
/// (a plane's impact range or the readout window), in probability: the
/// charge there stays on the binning, the charge beyond its edge is lost.
/// Exactly 1 for an interval within the binning, and for a point source, so
/// that a record away from the edges keeps its whole charge to the bit.
inline double axis_share(const GausDesc& desc, const Tarvel::Binning& bins, double nsigma)
{
    const auto [lo, hi] = desc.sigma_range(nsigma);
    if (desc.sigma == 0.0 || (bins.min() <= lo && hi <= bins.max())) return 1.0;
    const double from = std::max(lo, bins.min()), to = std::min(hi, bins.max());
    if (!(from < to)) return 0.0;
    const double scale = 1.4142135623730951 * desc.sigma;
    const auto cdf2 = [&](double x) { return std::erf((x - desc.center) / scale); };
    return (cdf2(to) - cdf2(from)) / (cdf2(hi) - cdf2(lo));
}

/// The share of a record's charge within both binnings: it spreads
/// independently in time and in pitch.
inline double window_share(const GausDesc& tdesc, const GausDesc& pdesc,
                           const Tarvel::Binning& tbins, const Tarvel::Binning& pbins, double nsigma)
{
    return axis_share(tdesc, tbins, nsigma) * axis_share(pdesc, pbins, nsigma);
}

/// The binomial trials a charge stands for: its magnitude truncated to whole
/// electrons. Held in a double, so that no charge overflows an integer.
KOKKOS_INLINE_FUNCTION double binomial_trials(double charge)
{
    return Kokkos::Experimental::trunc(Kokkos::Experimental::fabs(charge));
}

/// Trials for a random source that counts them in an int: beyond its range
/// (or for a charge that is not a number) they are clamped to INT_MAX. The
/// caller renormalises the drawn patch to the charge, so a clamped record
/// keeps its charge and only fluctuates as if it held 2^31 electrons.
inline int binomial_trials_as_int(double trials)
{
    return trials < double(INT_MAX) ? int(trials) : INT_MAX;
}

/// One cell's binomial draw of `trials` with probability expected / charge_abs,
/// in the normal approximation mu + sigma * deviate (the fixed deviates' rule;
/// the per-event fluctuation draws a multinomial, MultinomialCells.h),
/// computed in Real (double unless asked). Rounding can
/// push p a hair above 1; the negative variance that follows counts as 0
/// rather than giving a NaN cell. A draw of no trials (a charge below one
/// electron) is 0 without p: in float a charge below 1e-45 is 0, and p 0 / 0.
template <typename Real = double>
KOKKOS_INLINE_FUNCTION Real fluctuated_cell(typename std::common_type<Real>::type expected,
                                            typename std::common_type<Real>::type charge_abs,
                                            typename std::common_type<Real>::type trials,
                                            typename std::common_type<Real>::type deviate)
{
    const Real p = trials > Real(0) ? expected / charge_abs : Real(0);
    const Real q = Real(1) - p;
    const Real mu = trials * p;
    const Real variance = p * q * trials;
    // The root of the clamped variance rather than a branch: the same values,
    // and a loop over cells can vectorise.
    const Real sigma = Kokkos::Experimental::sqrt(variance > Real(0) ? variance : Real(0));
    return sigma * deviate + mu;
}

}  // namespace DuvIdoriv::detail

#endif
