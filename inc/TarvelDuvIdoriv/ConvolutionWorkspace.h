/// What the FFT convolution of a plane keeps from one call to the next: its
/// work buffers, grown to the largest window seen and never shrunk (so a job
/// does not map and fault in fresh pages for every frame; large ones are
/// LargeBuffers), and the cache of response spectra it takes them from.
///
/// One workspace serves the planes of one caller in turn (DepoTransform leases
/// one of the process's FrameWorkspacePool for each frame); it is not for use
/// by two threads at once.
#ifndef TARVELDUVIDORIV_CONVOLUTIONWORKSPACE_H
#define TARVELDUVIDORIV_CONVOLUTIONWORKSPACE_H

#include "TarvelDuvIdoriv/ResponseSpectraCache.h"

#include "Tarvel/LargeBuffer.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace DuvIdoriv {

class ConvolutionWorkspace {
public:
    /// Spectra from the cache every workspace shares (ResponseSpectraCache::shared()).
    ConvolutionWorkspace();
    /// Spectra from this cache.
    explicit ConvolutionWorkspace(std::shared_ptr<ResponseSpectraCache> spectra);

    /// The spectra of every request, from the workspace's cache, those not
    /// kept made together (ResponseSpectraCache::spectra).
    std::vector<std::shared_ptr<const ResponseSpectra>> spectra(
        const std::vector<ResponseSpectraCache::Request>& requests);
    /// Forget every spectrum of the workspace's cache (the plane responses may have changed).
    void clear_spectra();

    /// count buffers of at least n floats each, for padded real arrays, kept
    /// under `slot` (transforms finished together use one slot each); their
    /// content is unspecified. A buffer too small for n is replaced, the
    /// others are kept as they are.
    std::vector<float*> grids(std::size_t slot, std::size_t count, std::size_t n);
    /// A buffer of at least n floats for the dense signal of the transform of
    /// `slot`, kept as the grids are; its content is unspecified.
    float* signal(std::size_t slot, std::size_t n);

private:
    std::shared_ptr<ResponseSpectraCache> m_spectra;
    std::vector<std::vector<Tarvel::LargeBuffer>> m_grids;  // by slot, then group
    std::vector<Tarvel::LargeBuffer> m_signals;             // by slot
};

}  // namespace DuvIdoriv

#endif
