/// Two-dimensional float and complex arrays and their DFTs along one axis.
///
/// Axis convention: axis 0 transforms along each row (the column index is the
/// transformed one), axis 1 along each column. Forward transforms are
/// unnormalised; each inverse exactly undoes its forward transform.
#ifndef TARVEL_ARRAY_H
#define TARVEL_ARRAY_H

#include "Tarvel/Waveform.h"

#include <Eigen/Core>

namespace Tarvel::Array {

using array_xxf = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic>;
using array_xxc = Eigen::Array<std::complex<float>, Eigen::Dynamic, Eigen::Dynamic>;

/// Real to complex along `axis`, full spectrum, same shape.
array_xxc dft_rc(const array_xxf& arr, int axis = 0);
/// Complex to complex along `axis`.
array_xxc dft_cc(const array_xxc& arr, int axis = 0);
/// Inverse of dft_cc along `axis` (normalised by the transform length).
array_xxc idft_cc(const array_xxc& arr, int axis = 0);
/// Inverse of dft_rc along `axis`: the real part of idft_cc.
array_xxf idft_cr(const array_xxc& arr, int axis = 0);

/// Threads used by the DFTs of large arrays; 0 (the default) follows the
/// OpenMP runtime's maximum thread count.
void set_dft_threads(int nthreads);
int dft_threads();

}  // namespace Tarvel::Array

namespace Tarvel {
using Array::array_xxc;
using Array::array_xxf;
}  // namespace Tarvel

#endif
