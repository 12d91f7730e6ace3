/// "KokkosEnv": starts the Kokkos runtime when created, stops it at finalize().
///
/// Make it before any component that runs Kokkos code, and let the job
/// finalize it at the end. It prints a line before and after starting and
/// stopping the runtime. A runtime that was already up when it was made is
/// used as it is and left for whoever started it to stop.
///
/// Configuration: none (the component is not configurable). The runtime starts
/// with Kokkos' default arguments, so Kokkos' own environment variables (such
/// as KOKKOS_NUM_THREADS) or else the OpenMP thread count (OMP_NUM_THREADS,
/// the app's -t) decide the thread count, which stays fixed until the runtime
/// stops.
#ifndef TARVELDUVIDORIV_KOKKOSENV_H
#define TARVELDUVIDORIV_KOKKOSENV_H

#include "Tarvel/ITerminal.h"

namespace DuvIdoriv {

class KokkosEnv : public Tarvel::ITerminal {
public:
    /// Start the Kokkos runtime unless it is already up.
    KokkosEnv();
    /// Leaves the runtime up: only finalize() stops it.
    virtual ~KokkosEnv();
    /// Stop the runtime if this library started it.
    void finalize() override;

    /// True while this library has the Kokkos runtime up.
    static bool kokkos_initialized;
};

}  // namespace DuvIdoriv

#endif
