// ConvolutionWorkspace: reusable buffers and a byte-bounded, least recently
// used cache of response spectra.
#include "TarvelDuvIdoriv/ConvolutionWorkspace.h"

#include "Tarvel/Waveform.h"

#include <Kokkos_Core.hpp>

#include <algorithm>
#include <tuple>

using namespace Tarvel;

namespace DuvIdoriv {

namespace {

/// One group's responses laid out for circular convolution on the window:
/// row d holds the response at wire offset d (negative offsets wrap to the
/// last rows), cut at or zero-filled to ncols ticks, scaled, then transformed.
spectrum_t group_spectrum(
    const std::map<int, IImpactResponse::pointer>& responses, const RealDft2d& dft)
{
    const int nrows = dft.nrows(), ncols = dft.ncols();
    const std::size_t ld = std::size_t(dft.ld());
    const float scale = 1.0f / (float(nrows) * float(ncols));
    // The spectrum's own memory holds the padded real array it is made from:
    // no second array to fault in and copy.
    spectrum_t spectrum(dft.size() / 2);
    float* grid = reinterpret_cast<float*>(spectrum.data());
    for (const auto& [offset, response] : responses) {
        const realseq_t wave = Waveform::idft(response->spectrum());
        const std::size_t row = std::size_t(offset >= 0 ? offset : nrows + offset);
        const int n = std::min<int>(ncols, int(wave.size()));
        for (int col = 0; col < n; ++col) grid[row * ld + std::size_t(col)] = wave[col] * scale;
    }
    dft.forward(grid);
    return spectrum;
}


}  // namespace

std::size_t ResponseSpectra::bytes() const
{
    std::size_t n = 0;
    for (const auto& g : groups) n += g.size() * sizeof(std::complex<float>);
    return n;
}

bool ConvolutionWorkspace::Key::operator<(const Key& o) const
{
    return std::tie(pir, nrows, ncols) < std::tie(o.pir, o.nrows, o.ncols);
}

ConvolutionWorkspace::ConvolutionWorkspace(std::size_t spectra_budget)
    : m_spectra_budget(spectra_budget)
{
}

std::shared_ptr<const ResponseSpectra> ConvolutionWorkspace::spectra(
    const IPlaneImpactResponse& pir, const group_responses_t& responses, const RealDft2d& dft)
{
    const Key key{&pir, dft.nrows(), dft.ncols()};
    if (const auto it = m_index.find(key); it != m_index.end()) {
        m_lru.splice(m_lru.begin(), m_lru, it->second);
        return it->second->second;
    }

    auto made = std::make_shared<ResponseSpectra>();
    made->nrows = dft.nrows();
    made->ncols = dft.ncols();
    // The groups side by side, one thread each, as the charge's transforms run.
    const RealDft2d single(dft.nrows(), dft.ncols(), 1);
    made->groups.resize(responses.size());
    Kokkos::parallel_for(
        "ConvolutionWorkspace::spectra",
        Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace, Kokkos::Schedule<Kokkos::Dynamic>>(
            0, responses.size()),
        [&](const std::size_t g) { made->groups[g] = group_spectrum(responses[g], single); });

    const std::size_t bytes = made->bytes();
    while (!m_lru.empty() && m_spectra_bytes + bytes > m_spectra_budget) {
        m_spectra_bytes -= m_lru.back().second->bytes();
        m_index.erase(m_lru.back().first);
        m_lru.pop_back();
    }
    if (bytes <= m_spectra_budget) {
        m_lru.emplace_front(key, made);
        m_index[key] = m_lru.begin();
        m_spectra_bytes += bytes;
    }
    return made;
}

void ConvolutionWorkspace::clear_spectra()
{
    m_lru.clear();
    m_index.clear();
    m_spectra_bytes = 0;
}

std::vector<float*> ConvolutionWorkspace::grids(std::size_t slot, std::size_t count, std::size_t n)
{
    if (m_grids.size() <= slot) m_grids.resize(slot + 1);
    auto& buffers = m_grids[slot];
    if (buffers.size() < count) buffers.resize(count);
    std::vector<float*> out;
    for (std::size_t g = 0; g < count; ++g) {
        buffers[g].reserve(n * sizeof(float));  // grown, never shrunk
        out.push_back(buffers[g].as<float>());
    }
    return out;
}

float* ConvolutionWorkspace::signal(std::size_t slot, std::size_t n)
{
    if (m_signals.size() <= slot) m_signals.resize(slot + 1);
    m_signals[slot].reserve(n * sizeof(float));
    return m_signals[slot].as<float>();
}


}  // namespace DuvIdoriv
