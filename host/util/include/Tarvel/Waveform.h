/// Sampled sequences and their one-dimensional DFTs.
#ifndef TARVEL_WAVEFORM_H
#define TARVEL_WAVEFORM_H

#include <complex>
#include <utility>
#include <vector>

namespace Tarvel {

using real_t = float;
using complex_t = std::complex<float>;
using realseq_t = std::vector<real_t>;
using compseq_t = std::vector<complex_t>;

namespace Waveform {

/// Half-open range [first, last) from the first to one past the last non-zero
/// sample; (size, size) when every sample is zero.
std::pair<int, int> edge(const realseq_t& wave);

/// Unnormalised forward DFT of a real sequence: the full spectrum, same length.
compseq_t dft(const realseq_t& wave);
/// Inverse of dft: the real part of the normalised inverse transform.
realseq_t idft(const compseq_t& spec);

}  // namespace Waveform
}  // namespace Tarvel

#endif
