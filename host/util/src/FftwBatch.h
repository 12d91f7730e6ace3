// Batches of strided one-dimensional single-precision FFTW transforms, with
// their plans made once and cached. Private to TarvelUtil.
#ifndef TARVEL_UTIL_FFTWBATCH_H
#define TARVEL_UTIL_FFTWBATCH_H

#include <complex>
#include <cstddef>

namespace Tarvel::Fftw {

/// `howmany` transforms of length `n`: element k of transform j sits at
/// j * dist + k * stride, in the input and in the output alike.
struct Batch {
    std::ptrdiff_t n{0};
    std::ptrdiff_t stride{1};
    std::ptrdiff_t howmany{1};
    std::ptrdiff_t dist{0};
    int nthreads{1};  ///< threads FFTW may use for the batch
};

/// The batch transforming a column-major nrows x ncols block along `axis`
/// (0: each row, over the column index; 1: each column). The axis must be 0 or 1.
Batch along_axis(std::ptrdiff_t nrows, std::ptrdiff_t ncols, int axis, int nthreads);

enum class Direction { forward, backward };

/// Unnormalised complex transforms from `in` to the distinct array `out`; `in` is left untouched.
void c2c(const Batch& batch, Direction direction, const std::complex<float>* in,
         std::complex<float>* out);

/// Unnormalised forward transforms of real input into the full complex spectrum.
void r2c(const Batch& batch, const float* in, std::complex<float>* out);

}  // namespace Tarvel::Fftw

#endif
