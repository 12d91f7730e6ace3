/// Test kernels on two-dimensional float views: fill, atomic scatter-add of
/// patches, compact text dumps and a summed scatter check.
#ifndef TARVELDUVIDORIV_SIMPLE_KOKKOS_H
#define TARVELDUVIDORIV_SIMPLE_KOKKOS_H

#include <Kokkos_Core.hpp>

#include <cstddef>
#include <string>

using Scalar = float;
/// Column-major: element (i, j) at i + j * extent(0).
using matrix_type = Kokkos::View<Scalar**, Kokkos::LayoutLeft>;

/// A new N0 x N1 view labelled "ret" with every element val.
matrix_type gen_2D_view(int N0, int N1, Scalar val);
/// Atomically add patch into grid at offset (x, y); always returns 0. A patch
/// that does not fit the grid there raises Tarvel::ValueError with the sizes.
int scatter_add(matrix_type grid, matrix_type patch, int x, int y);
/// Text form of A; rows and columns past length_limit from either end are elided.
std::string dump(const matrix_type& A, std::size_t length_limit);

namespace DuvIdoriv {
/// Scatter Npatch M0 x M1 patches of ones into an N0 x N1 grid at random
/// offsets; returns the scatter kernel's duration in seconds. When verbose,
/// prints the grids, writes "grid.csv" and checks the sum. `wait` is unused.
/// A patch larger than the grid or a negative count raises Tarvel::ValueError.
double quick_check(int N0, int N1, int M0, int M1, int Npatch, bool verbose, int wait);
}  // namespace DuvIdoriv

#endif
