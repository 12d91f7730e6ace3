// Test kernels on two-dimensional float views: fill, atomic scatter-add, text
// dumps and quick_check, which scatters patches of ones and checks the sum.
#include "TarvelDuvIdoriv/simple_kokkos.h"

#include "Tarvel/Exceptions.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

/// Raise ValueError unless an M0 x M1 patch at (x, y) lies inside an N0 x N1
/// grid: the kernels write without bounds checks.
void require_patch_fits(const char* who, long N0, long N1, long M0, long M1, long x, long y)
{
    if (M0 >= 0 && M1 >= 0 && x >= 0 && y >= 0 && x + M0 <= N0 && y + M1 <= N1) return;
    TARVEL_THROW(Tarvel::ValueError() << Tarvel::errmsg{fmt::format(
                     "{}: a {} x {} patch at ({}, {}) does not fit a {} x {} grid", who, M0, M1, x, y,
                     N0, N1)});
}

}  // namespace

matrix_type gen_2D_view(int N0, int N1, Scalar val)
{
    matrix_type ret(Kokkos::view_alloc(Kokkos::WithoutInitializing, "ret"), N0, N1);
    Kokkos::parallel_for(
        "setRet", Kokkos::MDRangePolicy<Kokkos::Rank<2, Kokkos::Iterate::Left>>({0, 0}, {N0, N1}),
        KOKKOS_LAMBDA(const int i, const int j) { ret(i, j) = val; });
    return ret;
}

int scatter_add(matrix_type grid, matrix_type patch, int x, int y)
{
    require_patch_fits("scatter_add", long(grid.extent(0)), long(grid.extent(1)), long(patch.extent(0)),
                       long(patch.extent(1)), x, y);
    const int N0 = patch.extent(0);
    const int N1 = patch.extent(1);
    Kokkos::parallel_for(
        "scatter_add", Kokkos::MDRangePolicy<Kokkos::Rank<2, Kokkos::Iterate::Left>>({0, 0}, {N0, N1}),
        KOKKOS_LAMBDA(const int i, const int j) {
            Kokkos::atomic_add(&grid(x + i, y + j), patch(i, j));
        });
    return 0;
}

std::string dump(const matrix_type& A, std::size_t length_limit)
{
    auto h_A = Kokkos::create_mirror_view_and_copy(Kokkos::HostSpace(), A);
    const std::size_t N0 = h_A.extent(0);
    const std::size_t N1 = h_A.extent(1);
    // Indices past length_limit from both ends are elided; the subtraction is
    // unsigned, so a limit beyond the extent elides nothing.
    auto elided = [length_limit](std::size_t k, std::size_t n) {
        return k > length_limit && k < n - length_limit;
    };
    std::ostringstream ss;
    for (std::size_t i = 0; i < N0; ++i) {
        if (elided(i, N0)) {
            if (i == length_limit + 1) ss << "... \n";
            continue;
        }
        for (std::size_t j = 0; j < N1; ++j) {
            if (elided(j, N1)) {
                if (j == length_limit + 1) ss << "... ";
                continue;
            }
            ss << h_A(i, j) << " ";
        }
        ss << "\n";
    }
    return ss.str();
}

namespace DuvIdoriv {

namespace {

/// The whole grid, one line per row, into "grid.csv" in the working directory.
void write_grid_file(const matrix_type& grid)
{
    const char* name = "grid.csv";
    std::ofstream out(name);
    if (!out) {
        std::cerr << "quick_check: cannot open \"" << name
                  << "\" for writing in the working directory: " << std::strerror(errno) << "\n";
        return;
    }
    out << dump(grid, 2147483647);
}

/// Sum of all elements, accumulated in double so that integral totals up to
/// 2^53 stay exact (a float accumulator already loses counts above 2^24).
double grid_sum(const matrix_type& grid)
{
    auto h_grid = Kokkos::create_mirror_view_and_copy(Kokkos::HostSpace(), grid);
    double sum = 0;
    for (std::size_t i = 0; i < h_grid.extent(0); ++i) {
        for (std::size_t j = 0; j < h_grid.extent(1); ++j) sum += h_grid(i, j);
    }
    return sum;
}

}  // namespace

double quick_check(int N0, int N1, int M0, int M1, int Npatch, bool verbose, int /*wait*/)
{
    using ViewVectorIndexType = Kokkos::View<int*>;
    // Offsets span [0, N - M]: a patch larger than the grid fits nowhere.
    require_patch_fits("quick_check", N0, N1, M0, M1, 0, 0);
    if (Npatch < 0) {
        TARVEL_THROW(Tarvel::ValueError() << Tarvel::errmsg{
                         "quick_check: the patch count must not be negative, got " + std::to_string(Npatch)});
    }

    matrix_type grid("grid", N0, N1);
    matrix_type A = gen_2D_view(M0, M1, 1.0);
    if (verbose) {
        std::cout << "input grid: \n" << dump(grid, 20) << std::endl;
        std::cout << "A: \n" << dump(A, 20) << std::endl;
    }

    // Offsets in [0, N0 - M0] x [0, N1 - M1], so every patch fits the grid.
    std::srand(0);
    ViewVectorIndexType vec_x("vec_x", Npatch);
    ViewVectorIndexType vec_y("vec_y", Npatch);
    auto h_vec_x = Kokkos::create_mirror_view(vec_x);
    auto h_vec_y = Kokkos::create_mirror_view(vec_y);
    for (int p = 0; p < Npatch; ++p) {
        h_vec_x(p) = int(std::rand() / double(RAND_MAX) * (N0 - M0));
        h_vec_y(p) = int(std::rand() / double(RAND_MAX) * (N1 - M1));
    }
    Kokkos::deep_copy(vec_x, h_vec_x);
    Kokkos::deep_copy(vec_y, h_vec_y);

    // The result is the scatter kernel's duration: start before the launch, read after the fence.
    Kokkos::fence();
    Kokkos::Timer timer;
    Kokkos::parallel_for(
        "quick_check_scatter",
        Kokkos::MDRangePolicy<Kokkos::Rank<3, Kokkos::Iterate::Left>>({0, 0, 0}, {Npatch, M0, M1}),
        KOKKOS_LAMBDA(const int p, const int i, const int j) {
            Kokkos::atomic_add(&grid(vec_x(p) + i, vec_y(p) + j), A(i, j));
        });
    Kokkos::fence();
    const double seconds = timer.seconds();

    if (verbose) {
        std::cout << "output grid: \n" << dump(grid, 20) << std::endl;
        write_grid_file(grid);
        const std::int64_t N_expect = std::int64_t(M0) * Npatch * M1;
        const std::int64_t N_test = std::int64_t(grid_sum(grid));
        std::cout << "Test:" << N_test << ", expect: " << N_expect << std::endl;
        std::cout << (N_test == N_expect ? "Sum check OK:" : "Sum check fail.") << std::endl;
    }
    return seconds;
}

}  // namespace DuvIdoriv
