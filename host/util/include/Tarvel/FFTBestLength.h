/// Transform lengths the FFT handles efficiently.
#ifndef TARVEL_FFTBESTLENGTH_H
#define TARVEL_FFTBESTLENGTH_H

#include <cstddef>

namespace Tarvel {

/// The smallest length not below n whose prime factors are all 2, 3, 5 or 7.
/// With keep_odd_even true the result also keeps the parity of n (an odd n
/// gets an odd length), which keeps a length whose middle matters centred.
std::size_t fft_best_length(std::size_t n, bool keep_odd_even = false);

}  // namespace Tarvel

#endif
