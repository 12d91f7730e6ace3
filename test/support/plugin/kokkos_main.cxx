// Test main: the Kokkos runtime is brought up and down by the KokkosEnv
// component, as a job would do it.
#include "TarvelDuvIdoriv/KokkosEnv.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    DuvIdoriv::KokkosEnv env;
    const int rc = RUN_ALL_TESTS();
    env.finalize();
    return rc;
}
