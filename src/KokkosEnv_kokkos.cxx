// The Kokkos runtime calls of the KokkosEnv component.
#include "detail/KokkosEnv_kokkos.h"

#include <Kokkos_Core.hpp>

namespace DuvIdoriv::kokkos_runtime {

bool is_up() { return Kokkos::is_initialized(); }

void start() { Kokkos::initialize(Kokkos::InitArguments()); }

void stop() { Kokkos::finalize(); }

}  // namespace DuvIdoriv::kokkos_runtime
