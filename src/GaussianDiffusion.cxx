// GausDesc evaluated on uniform grids, and the three ways a GaussianDiffusion
// record becomes a charge patch: cell by cell on the host, with kernels over
// caller-provided views, and staged into the flat arrays of a batch.
#include "TarvelDuvIdoriv/GaussianDiffusion.h"

#include "detail/GaussianDiffusion_functors.h"
#include "detail/SamplingRules.h"

#include "Tarvel/Exceptions.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

double g_set_sampling_part1 = 0;
double g_set_sampling_part2 = 0;
double g_set_sampling_part3 = 0;

namespace DuvIdoriv {

namespace {

constexpr double SQRT2 = 1.4142135623730951;
constexpr double SQRT2PI = 2.5066282746310002;

using HostUnmanagedDoubles =
    Kokkos::View<double*, Kokkos::HostSpace, Kokkos::MemoryTraits<Kokkos::Unmanaged>>;
using HostUnmanagedFloats =
    Kokkos::View<float*, Kokkos::HostSpace, Kokkos::MemoryTraits<Kokkos::Unmanaged>>;

/// exp(-r^2 / 2) with r = (x - center) / sigma: 1 at the mean.
double unit_gaussian(double x, double center, double sigma)
{
    const double r = (x - center) / sigma;
    return std::exp(-0.5 * r * r);
}

/// Edge k of a grid, computed from k rather than accumulated so that rounding
/// does not grow along the grid.
double grid_edge(int k, double start, double step) { return static_cast<double>(k) * step + start; }

/// The bins of one axis a record's window reaches, with their probabilities.
struct Window : detail::AxisWindow {
    std::vector<double> probs;  ///< probability content of each reached bin
};

Window window_on(const GausDesc& desc, const Tarvel::Binning& bins, double nsigma)
{
    const detail::AxisWindow w = detail::axis_window(desc, bins, nsigma);
    return {w, desc.binint(bins.edge(w.first), bins.binsize(), w.count)};
}

/// `prefix` names the sampling path in the message.
void report_no_time_bins(const char* prefix, const Window& tw)
{
    std::cerr << prefix << "GaussianDiffusion: no time bins for [" << tw.lo / 1000 << ","
              << tw.hi / 1000 << "] us\n";
}

void report_no_impact_bins(const Window& pw)
{
    std::cerr << "No impact bins [" << pw.lo << "," << pw.hi << "] mm\n";
}

/// The window rule on both axes, time first. Each offset is set before its
/// count is tested; false, after the message, when an axis reaches no bins.
bool open_windows(const GausDesc& tdesc, const GausDesc& pdesc, const Tarvel::Binning& tbin,
                  const Tarvel::Binning& pbin, double nsigma, const char* prefix, int& toffset,
                  int& poffset, Window& tw, Window& pw)
{
    tw = window_on(tdesc, tbin, nsigma);
    toffset = tw.first;
    if (tw.count == 0) {
        report_no_time_bins(prefix, tw);
        return false;
    }
    pw = window_on(pdesc, pbin, nsigma);
    poffset = pw.first;
    if (pw.count == 0) {
        report_no_impact_bins(pw);
        return false;
    }
    return true;
}

/// Per-row impact weights; an unknown strategy leaves them as they are.
void assign_weights(std::vector<double>& qweights, const GausDesc& pitch,
                    const Tarvel::Binning& pbin, const Window& pw, unsigned int weightstrat)
{
    if (weightstrat == impact_weighting::linear) {
        qweights = pitch.weight(pbin.edge(pw.first), pbin.binsize(), pw.count, pw.probs);
    }
    else if (weightstrat == impact_weighting::constant) {
        qweights.resize(pw.count, 0.5);
    }
}

void print_rows(const GaussianDiffusion::patch_t& patch)
{
    for (Eigen::Index ip = 0; ip < patch.rows(); ++ip) {
        for (Eigen::Index it = 0; it < patch.cols(); ++it) std::cout << patch(ip, it) << " ";
        std::cout << std::endl;
    }
}

double seconds_since(double start) { return omp_get_wtime() - start; }

/// Slot k of a batch: the window vectors at the slot's offsets, the charge,
/// and the offsets of slot k + 1.
void fill_slot(int k, const Window& tw, const Window& pw, double charge, double* p_vecs,
               double* t_vecs, double* charges, std::uint64_t* p_idx, std::uint64_t* t_idx,
               std::uint64_t* patch_idx)
{
    std::copy(pw.probs.begin(), pw.probs.end(), p_vecs + p_idx[k]);
    std::copy(tw.probs.begin(), tw.probs.end(), t_vecs + t_idx[k]);
    charges[k] = charge;
    p_idx[k + 1] = p_idx[k] + pw.count;
    t_idx[k + 1] = t_idx[k] + tw.count;
    patch_idx[k + 1] = patch_idx[k] + std::uint64_t(pw.count) * std::uint64_t(tw.count);
}

}  // namespace

GausDesc::GausDesc(double center, double sigma) : center(center), sigma(sigma) {}

std::vector<double> GausDesc::sample(double start, double step, int nsamples) const
{
    if (sigma == 0.0) {
        if (nsamples != 1) std::cerr << "NOT one sample for true point source: " << nsamples << "\n";
        return {1.0};
    }
    std::vector<double> ret(std::max(nsamples, 0));
    for (int i = 0; i < nsamples; ++i) ret[i] = unit_gaussian(grid_edge(i, start, step), center, sigma);
    return ret;
}

std::vector<double> GausDesc::binint(double start, double step, int nbins) const
{
    if (sigma == 0.0) {
        if (nbins != 1) std::cerr << "NOT one bin for true point source: " << nbins << "\n";
        return {1.0};
    }
    if (nbins <= 0) return {};
    // Half the CDF at each edge, up to a constant that cancels in the differences.
    const double sqrt2_sigma = SQRT2 * sigma;
    std::vector<double> half_cdf(nbins + 1);
    for (int k = 0; k <= nbins; ++k) {
        half_cdf[k] = 0.5 * std::erf((grid_edge(k, start, step) - center) / sqrt2_sigma);
    }
    std::vector<double> ret(nbins);
    for (int i = 0; i < nbins; ++i) ret[i] = half_cdf[i + 1] - half_cdf[i];
    return ret;
}

std::vector<double> GausDesc::weight(double start, double step, int nbins,
                                     std::vector<double> pvec) const
{
    if (sigma == 0.0) return {(start + step - center) / step};
    if (nbins <= 0) return {};
    if (pvec.size() < static_cast<std::size_t>(nbins)) {
        TARVEL_THROW(Tarvel::ValueError() << Tarvel::errmsg{
                         "GausDesc::weight: probabilities for " + std::to_string(pvec.size()) +
                         " bins, need " + std::to_string(nbins)});
    }
    // w = (x2 - <x>) / step with <x> the mean of the Gaussian restricted to the bin:
    // <x> = center + sigma (g1 - g2) / (sqrt(2 pi) p).
    std::vector<double> ret(nbins);
    double x2 = start;
    double g2 = unit_gaussian(x2, center, sigma);
    for (int i = 0; i < nbins; ++i) {
        const double x1 = x2;
        x2 = x1 + step;
        const double g1 = g2;
        g2 = unit_gaussian(x2, center, sigma);
        if (pvec[i] == 0.0) {
            // A bin far in a tail holds no probability; 0/0 would make a NaN that
            // later spreads over a whole plane, so share its nothing evenly.
            ret[i] = 0.5;
            continue;
        }
        ret[i] = -sigma / (x1 - x2) * (g2 - g1) / SQRT2PI / pvec[i] + (center - x2) / (x1 - x2);
    }
    return ret;
}

GaussianDiffusion::GaussianDiffusion(const Tarvel::IDepo::pointer& depo, const GausDesc& time_desc,
                                     const GausDesc& pitch_desc)
    : m_deposition(depo), m_time_desc(time_desc), m_pitch_desc(pitch_desc), m_toffset_bin(-1),
      m_poffset_bin(-1)
{
}

void GaussianDiffusion::set_sampling(const Tarvel::Binning& tbin, const Tarvel::Binning& pbin,
                                     double nsigma, Tarvel::IRandom::pointer fluctuate,
                                     unsigned int weightstrat)
{
    if (m_patch.size() > 0) return;

    double start = omp_get_wtime();
    Window tw, pw;
    if (!open_windows(m_time_desc, m_pitch_desc, tbin, pbin, nsigma, "Gen::", m_toffset_bin,
                      m_poffset_bin, tw, pw)) {
        return;
    }
    const int npss = pw.count;
    const int ntss = tw.count;
    assign_weights(m_qweights, m_pitch_desc, pbin, pw, weightstrat);
    g_set_sampling_part1 += seconds_since(start);

    start = omp_get_wtime();
    patch_t ret = patch_t::Zero(npss, ntss);
    double raw_sum = 0;
    for (int ip = 0; ip < npss; ++ip) {
        for (int it = 0; it < ntss; ++it) {
            const double val = pw.probs[ip] * tw.probs[it];
            raw_sum += val;
            ret(ip, it) = static_cast<float>(val);
        }
    }
    const double charge = charge_within(tbin, pbin, nsigma);
    // An all-zero raw patch (every bin deep in a tail) stays zero instead of 0 x inf.
    if (raw_sum != 0) ret *= static_cast<float>(charge / raw_sum);
    g_set_sampling_part2 += seconds_since(start);

    std::cout << "Before CPU ret(ip, it), charge=" << charge << std::endl;
    print_rows(ret);
    std::cout << std::endl;
    std::cout << "set_sampling() : npss=" << npss << ", ntss=" << ntss
              << ", m_deposition->charge() = " << charge << ", raw_sum=" << raw_sum << std::endl;

    start = omp_get_wtime();
    const double charge_sign = charge < 0 ? -1 : 1;
    if (fluctuate) {
        // Each cell is an independent binomial count of whole electrons; the
        // draws follow rows outer, ticks inner. The random source counts trials
        // in an int, so a charge beyond its range draws INT_MAX of them.
        const int ntrials = detail::binomial_trials_as_int(detail::binomial_trials(charge));
        double fluc_sum = 0;
        for (int ip = 0; ip < npss; ++ip) {
            for (int it = 0; it < ntss; ++it) {
                const float oldval = ret(ip, it);
                const double p = oldval / charge;
                const auto number = static_cast<float>(fluctuate->binomial(ntrials, p));
                const double value = charge_sign * number;
                fluc_sum += value;
                ret(ip, it) = static_cast<float>(value);
            }
        }
        if (fluc_sum == 0) return;
        ret *= static_cast<float>(charge / fluc_sum);
    }
    std::cout << "After CPU ret(ip, it)" << std::endl;
    print_rows(ret);
    std::cout << std::endl;

    m_patch = ret;
    g_set_sampling_part3 += seconds_since(start);
}

void GaussianDiffusion::set_sampling(Kokkos::View<float*>& patch_V, Kokkos::View<double*>& normals,
                                     Kokkos::View<double*>& ptvecs, double* ptvecs_h,
                                     const Tarvel::Binning& tbin, const Tarvel::Binning& pbin,
                                     double nsigma, Tarvel::IRandom::pointer fluctuate,
                                     unsigned int weightstrat)
{
    if (m_patch.size() > 0) return;

    double start = omp_get_wtime();
    Window tw, pw;
    if (!open_windows(m_time_desc, m_pitch_desc, tbin, pbin, nsigma, "DuvIdoriv::", m_toffset_bin,
                      m_poffset_bin, tw, pw)) {
        return;
    }
    const int npss = pw.count;
    const int ntss = tw.count;
    const int ncells = npss * ntss;
    assign_weights(m_qweights, m_pitch_desc, pbin, pw, weightstrat);
    g_set_sampling_part1 += seconds_since(start);

    start = omp_get_wtime();
    // From here on the record counts as sampled.
    m_patch = patch_t::Zero(npss, ntss);
    const double signed_charge = charge_within(tbin, pbin, nsigma);
    const double charge_sign = signed_charge < 0 ? -1 : 1;
    const double charge = signed_charge * charge_sign;

    std::copy(pw.probs.begin(), pw.probs.end(), ptvecs_h);
    std::copy(tw.probs.begin(), tw.probs.end(), ptvecs_h + npss);
    const Kokkos::View<double*> ptvec(ptvecs, std::make_pair(0, npss + ntss));
    Kokkos::deep_copy(ptvec, HostUnmanagedDoubles(ptvecs_h, npss + ntss));

    const Kokkos::RangePolicy<Kokkos::IndexType<int>> cells(0, ncells);
    detail::kokkos_patching_functor patcher(ptvec, npss, ntss, patch_V, charge);
    float sum = 0;
    Kokkos::parallel_reduce("GaussianDiffusion::raw_patch", cells, patcher, sum);
    // Every cell deep in a tail: normalising would give 0 x inf, so the zeros stand.
    const bool all_zero = sum == 0;
    if (!fluctuate && !all_zero) {
        patcher.setSum(sum);
        Kokkos::parallel_for("Loop2", cells, patcher);
    }
    g_set_sampling_part2 += seconds_since(start);

    start = omp_get_wtime();
    if (fluctuate) {
        // Zeros fluctuate to zeros: the fluctuated sum would be 0.
        if (all_zero) return;
        detail::kokkos_sampling_functor sampler(patch_V, normals, charge, sum);
        float fluc_sum = 0;
        Kokkos::parallel_reduce("GaussianDiffusion::fluctuate", cells, sampler, fluc_sum);
        if (fluc_sum == 0) return;
        sampler.setSum(fluc_sum);
        Kokkos::parallel_for("Loop2", cells, sampler);
    }
    Kokkos::fence();
    Kokkos::deep_copy(HostUnmanagedFloats(m_patch.data(), ncells),
                      Kokkos::subview(patch_V, std::make_pair(0, ncells)));
    g_set_sampling_part3 += seconds_since(start);
}

void GaussianDiffusion::set_sampling_pre(int diff_idx, int& patch_size, double* p_vecs,
                                         double* t_vecs, double* charges, std::uint64_t* p_idx,
                                         std::uint64_t* t_idx, std::uint64_t* patch_idx,
                                         const Tarvel::Binning& tbin, const Tarvel::Binning& pbin,
                                         double nsigma, Tarvel::IRandom::pointer /*fluctuate*/,
                                         unsigned int weightstrat)
{
    const int k = diff_idx;
    if (stage_window(k, patch_size, p_vecs, t_vecs, charges, p_idx, t_idx, patch_idx, tbin, pbin,
                     nsigma, weightstrat)) {
        m_patch = patch_t::Zero(Eigen::Index(p_idx[k + 1] - p_idx[k]),
                                Eigen::Index(t_idx[k + 1] - t_idx[k]));
    }
}

bool GaussianDiffusion::stage_window(int diff_idx, int& patch_size, double* p_vecs,
                                     double* t_vecs, double* charges, std::uint64_t* p_idx,
                                     std::uint64_t* t_idx, std::uint64_t* patch_idx,
                                     const Tarvel::Binning& tbin, const Tarvel::Binning& pbin,
                                     double nsigma, unsigned int weightstrat)
{
    const int k = diff_idx;
    const auto leave_slot_empty = [&] {
        p_idx[k + 1] = p_idx[k];
        t_idx[k + 1] = t_idx[k];
        patch_idx[k + 1] = patch_idx[k];
        return false;
    };
    if (m_patch.size() > 0) {
        std::cerr << "DuvIdoriv::GaussianDiffusion: patch size= 0 , diff number:" << k << "\n";
        return leave_slot_empty();
    }

    double start = omp_get_wtime();
    Window tw, pw;
    if (!open_windows(m_time_desc, m_pitch_desc, tbin, pbin, nsigma, "DuvIdoriv::", m_toffset_bin,
                      m_poffset_bin, tw, pw)) {
        return leave_slot_empty();
    }
    patch_size = pw.count * tw.count;
    assign_weights(m_qweights, m_pitch_desc, pbin, pw, weightstrat);
    g_set_sampling_part1 += seconds_since(start);

    start = omp_get_wtime();
    fill_slot(k, tw, pw, charge_within(tbin, pbin, nsigma), p_vecs, t_vecs, charges, p_idx, t_idx,
              patch_idx);
    g_set_sampling_part2 += seconds_since(start);
    return true;
}

bool GaussianDiffusion::stages_quietly(const Tarvel::Binning& tbin, const Tarvel::Binning& pbin,
                                       double nsigma) const
{
    if (m_patch.size() > 0) return false;
    const detail::AxisWindow tw = detail::axis_window(m_time_desc, tbin, nsigma);
    const detail::AxisWindow pw = detail::axis_window(m_pitch_desc, pbin, nsigma);
    // Point sources print when their window is not exactly one bin.
    const auto quiet = [](const GausDesc& desc, int count) {
        return count > 0 && (desc.sigma != 0.0 || count == 1);
    };
    return quiet(m_time_desc, tw.count) && quiet(m_pitch_desc, pw.count);
}

void GaussianDiffusion::stage_window_quietly(double* p_vec, double* t_vec, double& charge,
                                             const Tarvel::Binning& tbin,
                                             const Tarvel::Binning& pbin, double nsigma,
                                             unsigned int weightstrat)
{
    const Window tw = window_on(m_time_desc, tbin, nsigma);
    const Window pw = window_on(m_pitch_desc, pbin, nsigma);
    m_toffset_bin = tw.first;
    m_poffset_bin = pw.first;
    assign_weights(m_qweights, m_pitch_desc, pbin, pw, weightstrat);
    std::copy(pw.probs.begin(), pw.probs.end(), p_vec);
    std::copy(tw.probs.begin(), tw.probs.end(), t_vec);
    charge = charge_within(tbin, pbin, nsigma);
}

double GaussianDiffusion::charge_within(const Tarvel::Binning& tbin, const Tarvel::Binning& pbin,
                                        double nsigma) const
{
    return m_deposition->charge() *
           detail::window_share(m_time_desc, m_pitch_desc, tbin, pbin, nsigma);
}


void GaussianDiffusion::clear_sampling()
{
    m_patch.resize(0, 0);
    std::vector<double>().swap(m_qweights);
}

}  // namespace DuvIdoriv
