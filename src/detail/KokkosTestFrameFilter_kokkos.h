// Private: the y^T A x bandwidth benchmark run by KokkosTestFrameFilter.
#ifndef TARVELDUVIDORIV_KOKKOSTESTFRAMEFILTER_KOKKOS_H
#define TARVELDUVIDORIV_KOKKOSTESTFRAMEFILTER_KOKKOS_H

namespace DuvIdoriv {

/// Run the fixed-size benchmark on the default execution space and print the
/// result, a correctness check and the bandwidth to standard output.
void run_yAx_benchmark();

}  // namespace DuvIdoriv

#endif
