/// FFT convolution of a plane's grouped, sampled charge with its field
/// responses, leaving one signal matrix over a window of wires and ticks.
#ifndef TARVELDUVIDORIV_IMPACTTRANSFORM_H
#define TARVELDUVIDORIV_IMPACTTRANSFORM_H

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"
#include "TarvelDuvIdoriv/ConvolutionWorkspace.h"

#include "Tarvel/Array.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/Logging.h"
#include "Tarvel/Waveform.h"

#include <map>
#include <memory>
#include <vector>

/// Process-wide total (seconds) of the time spent fetching charge lists.
extern double g_get_charge_vec_time;

namespace DuvIdoriv {

class ImpactTransform {
public:
    /// The signal matrix, wires x ticks, stored a wire's ticks after another's.
    using signal_t = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

    /// Does all the sampling and convolution. bd must outlive this object.
    ImpactTransform(Tarvel::IPlaneImpactResponse::pointer pir, BinnedDiffusion_transform& bd);
    /// The frame path: the same signal (to float rounding), the sampled charge
    /// laid straight onto the groups' grids instead of sorted into lists, the
    /// buffers and response spectra kept in workspace, which the caller reuses
    /// for every plane and frame. Developer lines only while diagnostics are
    /// on; the sampling phases' seconds are added into *times if given.
    ImpactTransform(Tarvel::IPlaneImpactResponse::pointer pir, BinnedDiffusion_transform& bd,
                    ConvolutionWorkspace& workspace, SamplingTimes* times = nullptr);
    virtual ~ImpactTransform();

    /// The signal of wire iwire on every readout tick (tick 0 first).
    Tarvel::realseq_t waveform(int iwire) const;
    /// The signal of wire iwire on the readout ticks the window covers: the
    /// first of them and their samples (none for a wire outside the window).
    /// Nothing outside the window is allocated, however long the readout.
    std::pair<int, Tarvel::realseq_t> window_waveform(int iwire) const;

    /// The impact groups of a plane response: each one's position relative
    /// to its wire's centre, from -pitch/2 to +pitch/2 every impact (both
    /// edge groups nudged towards the centre), and its relative impact number.
    struct ImpactGroup {
        double position;
        int impact;
    };
    static std::vector<ImpactGroup> impact_groups(double pitch, double impact);

    int num_group() const { return m_num_group; }
    int num_pad_wire() const { return m_num_pad_wire; }
    const std::vector<int>& vec_impact() const { return m_vec_impact; }
    /// Row r is wire start_ch() + r, column c is tick start_tick() + c; empty
    /// before the convolution. It lives in the workspace's slot (the frame
    /// path's, kept for the next plane and frame) until the slot's next use.
    Eigen::Map<const signal_t> signal() const;
    int start_ch() const { return m_start_ch; }
    int end_ch() const { return m_end_ch; }
    int start_tick() const { return m_start_tick; }
    int end_tick() const { return m_end_tick; }

    /// The frame path for planes convolved together: the charge laid on the
    /// grids of `slot` of workspace (a slot per transform finished together),
    /// the convolution left to convolve_together().
    static std::unique_ptr<ImpactTransform> deferred(Tarvel::IPlaneImpactResponse::pointer pir,
                                                     BinnedDiffusion_transform& bd,
                                                     ConvolutionWorkspace& workspace,
                                                     std::size_t slot,
                                                     SamplingTimes* times = nullptr);
    /// Finish deferred transforms: every group of every one into its spectrum
    /// side by side, then each one's products and inverse. Until then their
    /// signal is not there (waveform raises RuntimeError).
    static void convolve_together(const std::vector<ImpactTransform*>& transforms);

    /// A wire's charge at a tick before the field response.
    struct WireCharge {
        int wire, tick;
        float charge;
    };
    /// The charge laid on the groups' grids summed over the groups, for every
    /// wire and readout tick that holds some, in wire then tick order: what the
    /// convolution starts from. Only for a deferred transform before
    /// convolve_together() (RuntimeError otherwise).
    std::vector<WireCharge> charge_per_wire() const;

    /// Seconds the convolution took (transforms, spectra, products, inverse).
    double convolution_seconds() const { return m_convolution_seconds; }

private:
    ImpactTransform(Tarvel::IPlaneImpactResponse::pointer pir, BinnedDiffusion_transform& bd,
                    ConvolutionWorkspace* workspace, SamplingTimes* times, std::size_t slot);
    int nrows() const { return m_end_ch - m_start_ch; }
    int ncols() const { return m_end_tick - m_start_tick; }
    void require_convolved() const;
    /// The response spectra of each transform on its window, in order.
    static std::vector<std::shared_ptr<const ResponseSpectra>> response_spectra(
        const std::vector<ImpactTransform*>& transforms);

    Tarvel::IPlaneImpactResponse::pointer m_pir;
    BinnedDiffusion_transform& m_bd;
    int m_num_group;
    int m_num_pad_wire;
    group_responses_t m_vec_map_resp;
    charge_lists_t m_vec_vec_charge;
    std::vector<int> m_vec_impact;
    /// The signal, nrows() x ncols(), once convolved.
    float* m_signal = nullptr;
    std::size_t m_slot = 0;
    int m_start_ch, m_end_ch;
    int m_start_tick, m_end_tick;
    double m_convolution_seconds = 0;
    ConvolutionWorkspace* m_workspace = nullptr;
    std::unique_ptr<ConvolutionWorkspace> m_own_workspace;  ///< the list path's
    std::vector<float*> m_grids;                             ///< until convolved
    bool m_convolved = false;
    Tarvel::logptr_t log;
};

}  // namespace DuvIdoriv

#endif
