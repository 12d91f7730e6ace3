/// "KokkosEnv": starts the Kokkos runtime when created, stops it at finalize().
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
