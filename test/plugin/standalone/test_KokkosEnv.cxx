// KokkosEnv brings the Kokkos runtime up once and down at finalize(), and the
// simulation asks for it when it is missing; these tests start from a process
// where nothing has initialised Kokkos.
#include "TarvelDuvIdoriv/KokkosEnv.h"

#include "TarvelDuvIdoriv/DepoTransform.h"

#include "CaptureStreams.h"
#include "TestHelpers.h"

#include "Tarvel/Exceptions.h"

#include <Kokkos_Core.hpp>
#include <gtest/gtest.h>

using DuvIdoriv::KokkosEnv;
using tarvel_test::capture;
using tarvel_test::count_of;

namespace {
/// Take the runtime down again when a test left it up, so the next starts clean.
void reset_runtime()
{
    if (KokkosEnv::kokkos_initialized) KokkosEnv().finalize();
    if (Kokkos::is_initialized()) Kokkos::finalize();
}
}  // namespace

TEST(KokkosEnv, TwoConstructionsInitialiseOnceAndFinalizeTwiceStopsOnce)
{
    reset_runtime();
    const auto up = capture([] {
        KokkosEnv first;
        KokkosEnv second;
    });
    // Kokkos may add its own lines (thread-binding advice) while it starts.
    EXPECT_EQ(count_of(up.out, "Kokkos::initializing\n"), 2u) << up.out;
    EXPECT_EQ(count_of(up.out, "Kokkos::initialized\n"), 2u) << up.out;
    // Destroying the instances without finalize() leaves the runtime up.
    EXPECT_TRUE(Kokkos::is_initialized());
    EXPECT_TRUE(KokkosEnv::kokkos_initialized);

    const auto down = capture([] {
        KokkosEnv env;
        env.finalize();
        env.finalize();  // nothing left to stop: only the two lines
    });
    EXPECT_EQ(count_of(down.out, "Kokkos::finalizing\nKokkos::finalized\n"), 2u);
    EXPECT_FALSE(Kokkos::is_initialized());
    EXPECT_FALSE(KokkosEnv::kokkos_initialized);
    EXPECT_EQ(down.err, "");
}

TEST(KokkosEnv, InitialisesAgainAfterFinalize)
{
    reset_runtime();
    KokkosEnv().finalize();
    ASSERT_FALSE(Kokkos::is_initialized());
    KokkosEnv env;
    EXPECT_TRUE(Kokkos::is_initialized());
    Kokkos::View<int*> probe("probe", 4);  // the runtime is usable
    Kokkos::deep_copy(probe, 3);
    EXPECT_EQ(probe.extent(0), 4u);
    probe = Kokkos::View<int*>();
    env.finalize();
}

TEST(KokkosEnv, LeavesARuntimeItDidNotStartToItsOwner)
{
    reset_runtime();
    Kokkos::initialize();
    const auto out = capture([] {
        KokkosEnv env;
        EXPECT_FALSE(KokkosEnv::kokkos_initialized);
        env.finalize();
    });
    EXPECT_EQ(out.out, "Kokkos::initializing\nKokkos::initialized\n"
                       "Kokkos::finalizing\nKokkos::finalized\n");
    EXPECT_TRUE(Kokkos::is_initialized());
    Kokkos::finalize();
}

TEST(KokkosEnv, SimulationWithoutTheRuntimeAsksForIt)
{
    reset_runtime();
    DuvIdoriv::DepoTransform dt;
    try {
        dt.configure(Tarvel::Configuration(Json::objectValue));
        FAIL() << "configured without a Kokkos runtime";
    }
    catch (const Tarvel::RuntimeError& err) {
        EXPECT_EQ(Tarvel::message(err),
                  "DepoTransform: the Kokkos runtime is not running: add a \"KokkosEnv\" component to "
                  "the job's \"components\", before \"DuvIdorivDepoTransform\"");
    }
}
