// Sequence helpers: the signal's extent, and one-dimensional DFTs.
#include "Tarvel/Waveform.h"

#include "FftwBatch.h"

#include <algorithm>

namespace Tarvel::Waveform {
namespace {

// A sequence of n samples is one n x 1 column, transformed along axis 1.
Fftw::Batch sequence_batch(std::size_t n)
{
    return Fftw::along_axis(static_cast<std::ptrdiff_t>(n), 1, 1, 1);
}

}  // namespace

// Returns the half-open index range from the first to the last nonzero sample: 0 0 3 0 5 0 gives
// (2, 5). An all-zero wave of 6 samples gives the empty range (6, 6).
std::pair<int, int> edge(const realseq_t& wave)
{
    const auto nonzero = [](real_t x) { return x != 0; };
    const auto first = std::find_if(wave.begin(), wave.end(), nonzero);
    if (first == wave.end()) return {int(wave.size()), int(wave.size())};
    // base() of a reverse iterator points one past the element it stands for, which is already the
    // exclusive end.
    const auto last = std::find_if(wave.rbegin(), wave.rend(), nonzero).base();
    return {int(first - wave.begin()), int(last - wave.begin())};
}

compseq_t dft(const realseq_t& wave)
{
    compseq_t spec(wave.size());
    // An empty wave has nothing to transform and returns an empty spectrum.
    if (!wave.empty()) Fftw::r2c(sequence_batch(wave.size()), wave.data(), spec.data());
    return spec;
}

realseq_t idft(const compseq_t& spec)
{
    compseq_t full(spec.size());
    if (!spec.empty()) {
        Fftw::c2c(sequence_batch(spec.size()), Fftw::Direction::backward, spec.data(),
                  full.data());
    }
    // FFTW's backward transform is unnormalised, so dividing by the length makes idft() undo
    // dft(). For an empty spectrum n is 0, but no element is left to divide.
    const auto n = static_cast<real_t>(spec.size());
    realseq_t wave(spec.size());
    std::transform(full.begin(), full.end(), wave.begin(),
                   [n](const complex_t& z) { return z.real() / n; });
    return wave;
}

}  // namespace Tarvel::Waveform
