// DFTs of two-dimensional arrays along one axis, as batches of FFTW transforms.
#include "Tarvel/Array.h"

#include "FftwBatch.h"
#include "Tarvel/Exceptions.h"

#include <omp.h>

#include <atomic>
#include <string>

namespace Tarvel::Array {
namespace {

// Shared by the whole process; zero means that OpenMP's thread count is followed. Atomic, so
// setting it while another thread reads it is no data race.
std::atomic<int> g_dft_threads{0};

// Below this many elements FFTW's threads cost more than they save.
constexpr Eigen::Index k_threaded_min_size = Eigen::Index(1) << 16;

Fftw::Batch batch_for(const Eigen::Index nrows, const Eigen::Index ncols, int axis)
{
    // The threshold counts elements of the whole array: 256 x 256 = 65536 just reaches it, while
    // 255 x 256 runs on one thread.
    const int nthreads = nrows * ncols >= k_threaded_min_size ? dft_threads() : 1;
    return Fftw::along_axis(nrows, ncols, axis, nthreads);
}

array_xxc transform_cc(const array_xxc& arr, int axis, Fftw::Direction direction)
{
    const Fftw::Batch batch = batch_for(arr.rows(), arr.cols(), axis);
    array_xxc out(arr.rows(), arr.cols());
    if (out.size() > 0) Fftw::c2c(batch, direction, arr.data(), out.data());
    return out;
}

}  // namespace

array_xxc dft_rc(const array_xxf& arr, int axis)
{
    const Fftw::Batch batch = batch_for(arr.rows(), arr.cols(), axis);
    array_xxc out(arr.rows(), arr.cols());
    if (out.size() > 0) Fftw::r2c(batch, arr.data(), out.data());
    return out;
}

array_xxc dft_cc(const array_xxc& arr, int axis)
{
    return transform_cc(arr, axis, Fftw::Direction::forward);
}

array_xxc idft_cc(const array_xxc& arr, int axis)
{
    array_xxc out = transform_cc(arr, axis, Fftw::Direction::backward);
    // The backward transform leaves out the factor 1/n, n being the transform length. Axis 0 runs
    // along a row, so n is the number of columns: a 3 x 8 array is divided by 8 for axis 0 and by
    // 3 for axis 1.
    if (out.size() > 0) out /= static_cast<float>(axis == 0 ? out.cols() : out.rows());
    return out;
}

// The imaginary part is dropped, so the result is a true inverse only for a spectrum that belongs
// to a real array.
array_xxf idft_cr(const array_xxc& arr, int axis) { return idft_cc(arr, axis).real(); }

void set_dft_threads(int nthreads)
{
    if (nthreads < 0) {
        TARVEL_THROW(ValueError() << errmsg{"negative DFT thread count: " +
                                            std::to_string(nthreads)});
    }
    g_dft_threads = nthreads;
}

int dft_threads()
{
    // Read once, so that the test and the returned value agree even if another thread changes the
    // setting in between.
    const int nthreads = g_dft_threads;
    return nthreads > 0 ? nthreads : omp_get_max_threads();
}

}  // namespace Tarvel::Array
