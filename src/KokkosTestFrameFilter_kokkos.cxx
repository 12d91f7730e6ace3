// The y^T A x benchmark of KokkosTestFrameFilter: with every element 1 the
// result is exactly N * M, and each repetition streams all of A once.
#include "detail/KokkosTestFrameFilter_kokkos.h"

#include <Kokkos_Core.hpp>

#include <cstdio>

namespace DuvIdoriv {

namespace {
using ViewVectorType = Kokkos::View<double*>;
using ViewMatrixType = Kokkos::View<double**, Kokkos::LayoutRight>;
}  // namespace

// Fills two vectors and a matrix through host mirrors, copies them to the default execution space,
// then times repeated reductions over the rows. Each repetition checks its own result, and the
// total time gives the bandwidth. Kokkos must already be initialized, since the views allocate on
// entry.
void run_yAx_benchmark()
{
    constexpr int N = 4096;
    constexpr int M = 1024;
    constexpr int nrepeat = 100;

    ViewVectorType y("y", N);
    ViewVectorType x("x", M);
    ViewMatrixType A("A", N, M);
    // Where the view's memory is host-accessible, the mirror is the view itself and the later
    // deep_copy has nothing to move.
    auto h_y = Kokkos::create_mirror_view(y);
    auto h_x = Kokkos::create_mirror_view(x);
    auto h_A = Kokkos::create_mirror_view(A);
    for (int j = 0; j < N; ++j) h_y(j) = 1;
    for (int i = 0; i < M; ++i) h_x(i) = 1;
    for (int j = 0; j < N; ++j) {
        for (int i = 0; i < M; ++i) h_A(j, i) = 1;
    }
    Kokkos::deep_copy(y, h_y);
    Kokkos::deep_copy(x, h_x);
    Kokkos::deep_copy(A, h_A);

    // Started after the blocking copies, so filling and transfer stay out of the measured time.
    Kokkos::Timer timer;
    for (int repeat = 0; repeat < nrepeat; ++repeat) {
        double result = 0;
        Kokkos::parallel_reduce(
            "yAx", Kokkos::RangePolicy<>(0, N),
            KOKKOS_LAMBDA(const int j, double& update) {
                double temp2 = 0;
                for (int i = 0; i < M; ++i) temp2 += A(j, i) * x(i);
                update += y(j) * temp2;
            },
            result);  // a scalar result: the reduction has completed on return
        if (repeat == nrepeat - 1) {
            std::printf("  Computed result for %d x %d is %lf\n", N, M, result);
        }
        const double solution = double(N) * double(M);
        // Exact comparison works in any summation order: partial sums are whole numbers up to
        // 4194304, far below 2^53.
        if (result != solution) {
            std::printf("  Error: result( %lf ) != solution( %lf )\n", result, solution);
        }
    }
    const double time = timer.seconds();
    // One pass counts 4199424 doubles, about 33.6 MB.
    const double Gbytes = 1.0e-9 * double(sizeof(double) * (M + M * N + N));
    std::printf("  N( %d ) M( %d ) nrepeat ( %d ) problem( %g MB ) time( %g s ) bandwidth( %g GB/s )\n",
                N, M, nrepeat, Gbytes * 1000, time, Gbytes * nrepeat / time);
}

}  // namespace DuvIdoriv
