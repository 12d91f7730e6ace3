/*
 * Runs two-dimensional real transforms of one fixed shape through the Fftw helpers; the
 * constructor settles shape and thread count, which both directions then use.
 */
#include "Tarvel/RealDft2d.h"

#include "FftwBatch.h"
#include "Tarvel/Array.h"
#include "Tarvel/Exceptions.h"

#include <limits>
#include <string>

namespace Tarvel {

RealDft2d::RealDft2d(int nrows, int ncols, int nthreads)
    : m_nrows(nrows), m_ncols(ncols), m_nthreads(nthreads > 0 ? nthreads : Array::dft_threads())
{
    // A row of ncols reals becomes ncols / 2 + 1 complex values: 5 columns need 6 floats, so 4
    // rows need 24. The sum is done in long long because int could overflow before the check.
    const long long padded = 2LL * (ncols / 2 + 1) * nrows;
    if (nrows <= 0 || ncols <= 0 || padded > std::numeric_limits<int>::max()) {
        TARVEL_THROW(ValueError() << errmsg{"RealDft2d: unusable shape " + std::to_string(nrows) +
                                            " x " + std::to_string(ncols) +
                                            " (both must be positive, the padded array below 2^31 floats)"});
    }
}

void RealDft2d::forward(float* data) const
{
    Fftw::r2c_2d_in_place({m_nrows, m_ncols, m_nthreads}, data);
}

void RealDft2d::inverse(std::complex<float>* spectrum, float* out) const
{
    Fftw::c2r_2d({m_nrows, m_ncols, m_nthreads}, spectrum, out);
}

}  // namespace Tarvel
