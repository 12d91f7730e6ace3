/// The two-dimensional DFT of real nrows x ncols arrays stored row by row (an
/// element's row is its slow index), computed in place into their half
/// spectrum, and its inverse: the transforms of a convolution that keeps its
/// buffers from one call to the next.
///
/// A real array has its rows padded to ld() floats, the room of the half
/// spectrum: nrows rows of nfreq() = ncols / 2 + 1 complex numbers, the
/// columns being the halved axis. Element (r, c) of the real array sits at
/// c + r * ld(), frequency (r, k) of the spectrum at k + r * nfreq() (as complex
/// numbers). Transforms are unnormalised: inverse(forward(x)) = nrows * ncols * x.
/// The same shape and thread count always give the same bits.
#ifndef TARVEL_REALDFT2D_H
#define TARVEL_REALDFT2D_H

#include <complex>
#include <cstddef>

namespace Tarvel {

class RealDft2d {
public:
    /// Raises ValueError unless both sizes are positive and the padded array
    /// indexes with int; nthreads 0 follows Array::dft_threads().
    RealDft2d(int nrows, int ncols, int nthreads = 0);

    int nrows() const { return m_nrows; }
    int ncols() const { return m_ncols; }
    int nthreads() const { return m_nthreads; }
    /// Floats per padded row of a real array.
    int ld() const { return 2 * nfreq(); }
    /// Complex numbers per row of the half spectrum.
    int nfreq() const { return m_ncols / 2 + 1; }
    /// Floats in one padded real array (= twice the complex numbers of its spectrum).
    std::size_t size() const { return std::size_t(ld()) * std::size_t(m_nrows); }

    /// The padded real array at data (size() floats) becomes its half spectrum.
    void forward(float* data) const;
    /// The real array of this half spectrum into the dense (unpadded) nrows x
    /// ncols array out, row by row; the spectrum is overwritten.
    void inverse(std::complex<float>* spectrum, float* out) const;

private:
    int m_nrows, m_ncols, m_nthreads;
};

}  // namespace Tarvel

#endif
