// "KokkosEnv": brings the Kokkos runtime up on construction and down at finalize().
#include "TarvelDuvIdoriv/KokkosEnv.h"

#include "detail/KokkosEnv_kokkos.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"

#include <iostream>

using namespace Tarvel;

namespace DuvIdoriv {

bool KokkosEnv::kokkos_initialized = false;

KokkosEnv::KokkosEnv()
{
    std::cout << "Kokkos::initializing" << std::endl;
    // A runtime someone else started is used as it is, and left for them to stop.
    if (!kokkos_initialized && !kokkos_runtime::is_up()) {
        try {
            kokkos_runtime::start();
        }
        catch (const Exception& err) {
            std::cerr << err.what() << std::endl;
            TARVEL_THROW(RuntimeError() << errmsg{"Kokkos::initialize() FAILED!"});
        }
        kokkos_initialized = true;
    }
    std::cout << "Kokkos::initialized" << std::endl;
}

KokkosEnv::~KokkosEnv() {}

void KokkosEnv::finalize()
{
    std::cout << "Kokkos::finalizing" << std::endl;
    // Stopping a runtime that is already down would abort inside Kokkos.
    if (kokkos_initialized && !kokkos_runtime::is_up()) kokkos_initialized = false;
    if (kokkos_initialized) {
        try {
            kokkos_runtime::stop();
        }
        catch (const Exception& err) {
            std::cerr << err.what() << std::endl;
            TARVEL_THROW(RuntimeError() << errmsg{"Kokkos::finalize() FAILED!"});
        }
        kokkos_initialized = false;
    }
    std::cout << "Kokkos::finalized" << std::endl;
}

}  // namespace DuvIdoriv

TARVEL_FACTORY(KokkosEnv, DuvIdoriv::KokkosEnv, Tarvel::ITerminal)
