// ConvolutionWorkspace: reusable buffers, and the response spectra of its cache.
#include "TarvelDuvIdoriv/ConvolutionWorkspace.h"

#include <utility>

using namespace Tarvel;

namespace DuvIdoriv {

ConvolutionWorkspace::ConvolutionWorkspace() : ConvolutionWorkspace(ResponseSpectraCache::shared()) {}

ConvolutionWorkspace::ConvolutionWorkspace(std::shared_ptr<ResponseSpectraCache> spectra)
    : m_spectra(std::move(spectra))
{
}

std::vector<std::shared_ptr<const ResponseSpectra>> ConvolutionWorkspace::spectra(
    const std::vector<ResponseSpectraCache::Request>& requests)
{
    return m_spectra->spectra(requests);
}

// A workspace built by the default constructor holds the shared cache, so this empties it for the
// other users of that cache too.
void ConvolutionWorkspace::clear_spectra() { m_spectra->clear(); }

std::vector<float*> ConvolutionWorkspace::grids(std::size_t slot, std::size_t count, std::size_t n)
{
    // Slots appear on demand: a first request for slot 2 makes three, with 0 and 1 left without
    // buffers.
    if (m_grids.size() <= slot) m_grids.resize(slot + 1);
    auto& buffers = m_grids[slot];
    // A smaller count than before keeps the surplus buffers for later calls.
    if (buffers.size() < count) buffers.resize(count);
    std::vector<float*> out;
    for (std::size_t g = 0; g < count; ++g) {
        buffers[g].reserve(n * sizeof(float));  // grown, never shrunk
        out.push_back(buffers[g].as<float>());
    }
    return out;
}

// Kept apart from the slot's grids, so both can be in use together; a second call for one slot
// reuses its buffer.
float* ConvolutionWorkspace::signal(std::size_t slot, std::size_t n)
{
    if (m_signals.size() <= slot) m_signals.resize(slot + 1);
    m_signals[slot].reserve(n * sizeof(float));
    return m_signals[slot].as<float>();
}

}  // namespace DuvIdoriv
