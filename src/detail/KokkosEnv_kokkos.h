// Private: the Kokkos runtime calls behind the KokkosEnv component, kept in a
// source of their own so the component's source needs no Kokkos header.
#ifndef TARVELDUVIDORIV_KOKKOSENV_KOKKOS_H
#define TARVELDUVIDORIV_KOKKOSENV_KOKKOS_H

namespace DuvIdoriv::kokkos_runtime {

/// True when the Kokkos runtime is up, whoever started it.
bool is_up();
/// Kokkos::initialize with default arguments (Kokkos' own environment variables apply).
void start();
/// Kokkos::finalize.
void stop();

}  // namespace DuvIdoriv::kokkos_runtime

#endif
