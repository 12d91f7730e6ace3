// Batches of strided one-dimensional single-precision FFTW transforms, with
// their plans made once and cached. Private to TarvelUtil.
#ifndef TARVEL_UTIL_FFTWBATCH_H
#define TARVEL_UTIL_FFTWBATCH_H

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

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

/// A two-dimensional transform of a real nrows x ncols array stored row by
/// row, its rows padded to 2 * (ncols / 2 + 1) floats, the room of its half
/// spectrum (nrows x (ncols / 2 + 1) complex, row by row).
struct Shape2d {
    std::ptrdiff_t nrows{0};
    std::ptrdiff_t ncols{0};
    int nthreads{1};
};

/// Unnormalised forward transform of the padded real array into its half spectrum, in place.
void r2c_2d_in_place(const Shape2d& shape, float* data);

/// Unnormalised inverse of r2c_2d_in_place from `spectrum` (overwritten) into
/// the dense (unpadded) nrows x ncols array `out`, row by row.
void c2r_2d(const Shape2d& shape, std::complex<float>* spectrum, float* out);

/// The two-dimensional transforms above take their plans from the wisdom in
/// the file at path from now on (the plans cached so far are dropped), where
/// it holds the shape, thread count and array alignment; other shapes keep
/// FFTW_ESTIMATE plans. False, with nothing changed, when the file cannot be
/// read as wisdom.
bool import_wisdom(const std::string& path);

/// Back to FFTW_ESTIMATE plans only, every wisdom forgotten.
void forget_wisdom();

/// Measures (FFTW_MEASURE, on arrays of its own) the plans of both
/// two-dimensional transforms of this shape, adding them to the wisdom.
void measure_2d(const Shape2d& shape);

/// Writes the wisdom into path; false when it cannot.
bool export_wisdom(const std::string& path);

/// The two-dimensional plans made since the last import or forget: from
/// wisdom, and the shapes estimated for want of it.
struct PlanCounts {
    std::size_t from_wisdom{0};
    std::vector<Shape2d> estimated;
};
PlanCounts plan_counts();

}  // namespace Tarvel::Fftw

#endif
