/// What the FFT convolution of a plane keeps from one call to the next: its
/// work buffers, grown to the largest window seen and never shrunk (so a job
/// does not map and fault in fresh pages for every frame; large ones are
/// LargeBuffers), and the response
/// spectra of recently seen planes and window shapes, up to a byte budget.
///
/// One workspace serves the planes of one caller in turn (DepoTransform leases
/// one of the process's FrameWorkspacePool for each frame); it is not for use
/// by two threads at once.
#ifndef TARVELDUVIDORIV_CONVOLUTIONWORKSPACE_H
#define TARVELDUVIDORIV_CONVOLUTIONWORKSPACE_H

#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/LargeBuffer.h"
#include "Tarvel/RealDft2d.h"

#include <complex>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace DuvIdoriv {

/// Each impact group's responses by wire offset.
using group_responses_t = std::vector<std::map<int, Tarvel::IImpactResponse::pointer>>;

/// One half spectrum, as large as a window's grid: mapped as a LargeBuffer is.
using spectrum_t = std::vector<std::complex<float>, Tarvel::LargeAllocator<std::complex<float>>>;

/// The half spectra (RealDft2d layout) of every group's responses on one
/// window shape, scaled by 1 / (nrows * ncols) so that the unnormalised
/// inverse of their products is the convolution.
struct ResponseSpectra {
    int nrows = 0, ncols = 0;
    std::vector<spectrum_t> groups;

    std::size_t bytes() const;
};

class ConvolutionWorkspace {
public:
    /// Spectra are kept while they take at most this many bytes in all.
    static constexpr std::size_t default_spectra_budget = std::size_t(2) << 30;

    explicit ConvolutionWorkspace(std::size_t spectra_budget = default_spectra_budget);

    /// The spectra of these responses of plane response `pir` on the shape of
    /// dft, computed unless the same plane response and shape were seen last
    /// among the kept ones.
    std::shared_ptr<const ResponseSpectra> spectra(const Tarvel::IPlaneImpactResponse& pir,
                                                   const group_responses_t& responses,
                                                   const Tarvel::RealDft2d& dft);
    /// Forget every kept spectrum (the plane responses may have changed).
    void clear_spectra();
    /// Bytes the kept spectra take.
    std::size_t spectra_bytes() const { return m_spectra_bytes; }
    std::size_t spectra_budget() const { return m_spectra_budget; }

    /// count buffers of at least n floats each, for padded real arrays, kept
    /// under `slot` (transforms finished together use one slot each); their
    /// content is unspecified. A buffer too small for n is replaced, the
    /// others are kept as they are.
    std::vector<float*> grids(std::size_t slot, std::size_t count, std::size_t n);
    /// A buffer of at least n floats for the dense signal of the transform of
    /// `slot`, kept as the grids are; its content is unspecified.
    float* signal(std::size_t slot, std::size_t n);

private:
    struct Key {
        const Tarvel::IPlaneImpactResponse* pir;
        int nrows, ncols;
        bool operator<(const Key& o) const;
    };
    using lru_list = std::list<std::pair<Key, std::shared_ptr<const ResponseSpectra>>>;

    std::size_t m_spectra_budget;
    std::size_t m_spectra_bytes = 0;
    lru_list m_lru;  // most recently used first
    std::map<Key, lru_list::iterator> m_index;
    std::vector<std::vector<Tarvel::LargeBuffer>> m_grids;  // by slot, then group
    std::vector<Tarvel::LargeBuffer> m_signals;             // by slot
};

}  // namespace DuvIdoriv

#endif
