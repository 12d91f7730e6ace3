/// Transform lengths the FFT handles efficiently.
#ifndef TARVEL_FFTBESTLENGTH_H
#define TARVEL_FFTBESTLENGTH_H

#include <cstddef>

namespace Tarvel {

/// The smallest length not below n whose prime factors are all 2, 3, 5 or 7.
/// With keep_odd_even true the result also keeps the parity of n (an odd n
/// gets an odd length), which keeps a length whose middle matters centred.
std::size_t fft_best_length(std::size_t n, bool keep_odd_even = false);

/// The smallest rung not below n of the ladder of convolution window lengths:
/// the even numbers whose odd part is 1, 3, 5, 9, 15, 25, 27 or 45 (per
/// octave 64, 72, 80, 90, 96, 100, 108, 120 times a power of two, and every
/// even 2-3-5-smooth number below 64). The rungs are at most 12.5% apart, so
/// windows of similar extent share a length, and with it their response
/// spectra and plans. 0 gives 0.
std::size_t fft_window_length(std::size_t n);

}  // namespace Tarvel

#endif
