// Running a piece of a test at a chosen OpenMP thread count. A test using it
// links OpenMP.
#ifndef TARVEL_TEST_WITHTHREADS_H
#define TARVEL_TEST_WITHTHREADS_H

#include <omp.h>

namespace tarvel_test {

/// The result of make() with the OpenMP thread count set to nthreads; the
/// count is restored after.
template <typename Make>
auto with_threads(int nthreads, Make make)
{
    const int before = omp_get_max_threads();
    omp_set_num_threads(nthreads);
    auto result = make();
    omp_set_num_threads(before);
    return result;
}

}  // namespace tarvel_test

#endif
