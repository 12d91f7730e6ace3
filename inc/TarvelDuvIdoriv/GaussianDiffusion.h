/// One diffused depo on one wire plane: its Gaussians in drift time and in
/// pitch, and, once sampled, its charge patch over (impact bin, tick) cells.
#ifndef TARVELDUVIDORIV_GAUSSIANDIFFUSION_H
#define TARVELDUVIDORIV_GAUSSIANDIFFUSION_H

#include "Tarvel/Array.h"
#include "Tarvel/Binning.h"
#include "Tarvel/IDepo.h"
#include "Tarvel/IRandom.h"

#include <Kokkos_Core.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/// Process-wide wall-clock totals (seconds) of the record sampling steps:
/// window and weights, patch building, fluctuation.
extern double g_set_sampling_part1;
extern double g_set_sampling_part2;
extern double g_set_sampling_part3;

namespace DuvIdoriv {

namespace impact_weighting {
/// How a record shares each impact bin's charge between the bin's two edges:
/// half each, or by linear interpolation within the bin.
enum Strategy { constant = 1, linear = 2 };
}  // namespace impact_weighting

/// A one-dimensional Gaussian; sigma == 0 exactly is a point source.
struct GausDesc {
    double center;  ///< mean
    double sigma;   ///< standard deviation

    GausDesc(double center, double sigma);

    /// (x - center) / sigma; x - center for a point source.
    double distance(double x) const { return sigma == 0.0 ? x - center : (x - center) / sigma; }
    /// (center - sigma * nsigma, center + sigma * nsigma).
    std::pair<double, double> sigma_range(double nsigma = 3.0) const
    {
        return std::make_pair(center - sigma * nsigma, center + sigma * nsigma);
    }

    /// Unit-height Gaussian shape at the grid points start + i * step.
    std::vector<double> sample(double start, double step, int nsamples) const;
    /// Probability content of each of nbins bins starting at start.
    std::vector<double> binint(double start, double step, int nbins) const;
    /// Per-bin share of the bin's charge that linear interpolation gives to the
    /// bin's lower edge; pvec is the matching binint result.
    std::vector<double> weight(double start, double step, int nbins, std::vector<double> pvec) const;
};

class GaussianDiffusion {
public:
    using pointer = std::shared_ptr<GaussianDiffusion>;
    /// Rows are impact bins, columns are ticks (column-major).
    using patch_t = Tarvel::Array::array_xxf;

    GaussianDiffusion(const Tarvel::IDepo::pointer& depo, const GausDesc& time_desc,
                      const GausDesc& pitch_desc);

    /// Host sampling, optionally with binomial fluctuation drawn from `fluctuate`.
    void set_sampling(const Tarvel::Binning& tbin, const Tarvel::Binning& pbin, double nsigma,
                      Tarvel::IRandom::pointer fluctuate = nullptr,
                      unsigned int weightstrat = impact_weighting::constant);

    /// Sampling with kernels over caller-provided views; fluctuation (when
    /// `fluctuate` is not null) is a normal approximation fed from `normals`.
    void set_sampling(Kokkos::View<float*>& patch_V, Kokkos::View<double*>& normals,
                      Kokkos::View<double*>& ptvecs, double* ptvecs_h,
                      const Tarvel::Binning& tbin, const Tarvel::Binning& pbin, double nsigma,
                      Tarvel::IRandom::pointer fluctuate = nullptr,
                      unsigned int weightstrat = impact_weighting::constant);

    /// Stage this record's window vectors and charge into slot diff_idx of a batch.
    void set_sampling_pre(int diff_idx, int& patch_size, double* p_vecs, double* t_vecs,
                          double* charges, std::uint64_t* p_idx, std::uint64_t* t_idx,
                          std::uint64_t* patch_idx, const Tarvel::Binning& tbin,
                          const Tarvel::Binning& pbin, double nsigma,
                          Tarvel::IRandom::pointer fluctuate = nullptr,
                          unsigned int weightstrat = impact_weighting::constant);

    /// set_sampling_pre without making the zero patch of the slot's shape, for
    /// readers that take the sampled slot straight from the batch; returns
    /// whether a window was staged (false: the slot was left empty).
    bool stage_window(int diff_idx, int& patch_size, double* p_vecs, double* t_vecs,
                      double* charges, std::uint64_t* p_idx, std::uint64_t* t_idx,
                      std::uint64_t* patch_idx, const Tarvel::Binning& tbin,
                      const Tarvel::Binning& pbin, double nsigma,
                      unsigned int weightstrat = impact_weighting::constant);

    /// Whether stage_window would stage a window without a message: the record
    /// holds no patch and reaches bins on both axes (exactly one for a point
    /// source).
    bool stages_quietly(const Tarvel::Binning& tbin, const Tarvel::Binning& pbin,
                        double nsigma) const;
    /// stage_window for a record that stages quietly, into the slot's place in
    /// the window-vector arrays (its offsets are the caller's), without the
    /// process-wide timing totals, so that records can be staged side by side.
    void stage_window_quietly(double* p_vec, double* t_vec, double& charge,
                              const Tarvel::Binning& tbin, const Tarvel::Binning& pbin,
                              double nsigma, unsigned int weightstrat = impact_weighting::constant);

    /// The charge the sampling spreads over the binnings: the depo's charge
    /// times, on each axis, the share of the Gaussian's nsigma interval that
    /// lies within the binning. The rest lies beyond the plane's impact range
    /// or the readout window and is lost.
    double charge_within(const Tarvel::Binning& tbin, const Tarvel::Binning& pbin,
                         double nsigma) const;

    /// Free the patch and the weights; the offsets keep their values.
    void clear_sampling();

    /// The sampled patch; 0 x 0 until sampled.
    const patch_t& patch() const { return m_patch; }
    /// Mutable access for readers that fill the patch from a batch.
    patch_t& get_patch() { return m_patch; }
    /// One interpolation weight per patch row.
    std::vector<double> weights() const { return m_qweights; }
    /// The same without a copy.
    const std::vector<double>& weights_ref() const { return m_qweights; }
    /// Tick of patch column 0; -1 until a sampling sets it.
    int toffset_bin() const { return m_toffset_bin; }
    /// Impact bin of patch row 0; -1 until a sampling sets it.
    int poffset_bin() const { return m_poffset_bin; }
    /// The deposition this record diffuses.
    const Tarvel::IDepo::pointer& depo() const { return m_deposition; }
    /// Gaussian in drift time.
    GausDesc time_desc() const { return m_time_desc; }
    /// Gaussian along the pitch direction.
    GausDesc pitch_desc() const { return m_pitch_desc; }

private:
    Tarvel::IDepo::pointer m_deposition;
    GausDesc m_time_desc;
    GausDesc m_pitch_desc;
    patch_t m_patch;
    std::vector<double> m_qweights;
    int m_toffset_bin;
    int m_poffset_bin;
};

}  // namespace DuvIdoriv

#endif
