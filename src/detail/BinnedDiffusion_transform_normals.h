// The process-wide buffer of standard-normal deviates that the batched
// fluctuation reads by position (private to the plugin).
#ifndef TARVELDUVIDORIV_SRC_BINNEDDIFFUSION_TRANSFORM_NORMALS_H
#define TARVELDUVIDORIV_SRC_BINNEDDIFFUSION_TRANSFORM_NORMALS_H

#include <Kokkos_Core.hpp>

#include <cstddef>

namespace DuvIdoriv::detail {

/// The shared buffer, MAX_RANDOM_LENGTH long; allocated, not filled, on first use.
Kokkos::View<double*> shared_normal_deviates();
/// Fill the shared buffer up to at least its first n elements.
void fill_shared_normal_deviates(std::size_t n);

}  // namespace DuvIdoriv::detail

#endif
