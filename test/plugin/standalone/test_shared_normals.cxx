// The process-wide buffer of normal deviates: it outlives the objects that use
// it but not the Kokkos runtime, and filling it on demand, batch by batch,
// gives the values one full fill gives.
#include "BinnedDiffusionFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

using DuvIdoriv::BinnedDiffusion_transform;

namespace {

// Kokkos also frees per-thread data from inside a parallel region, so the
// callback may run on several threads at once.
std::atomic<bool> g_normals_freed{false};

void record_free(Kokkos_Profiling_SpaceHandle, const char* label, const void*, std::uint64_t)
{
    if (std::strcmp(label, "BinnedDiffusion_transform::normals") == 0) g_normals_freed = true;
}

const Tarvel::Pimpos pimpos(20, 0.0, 95.0);
const Tarvel::Binning tbins(200, 0.0, 100000.0);

Tarvel::IDepo::pointer depo(double time, double pitch_pos, double charge)
{
    return std::make_shared<Tarvel::SimpleDepo>(time, Tarvel::Point(0, 0, pitch_pos), charge);
}

TEST(SharedNormals, ReleasedWhileKokkosFinalizes)
{
    Kokkos::initialize();
    Kokkos::Tools::Experimental::set_deallocate_data_callback(record_free);
    {
        BinnedDiffusion_transform bd(pimpos, tbins);
    }
    EXPECT_FALSE(g_normals_freed) << "the shared buffer should outlive its objects";
    Kokkos::finalize();
    EXPECT_TRUE(g_normals_freed) << "the shared buffer survived Kokkos::finalize";
}

/// In a fresh runtime: sample one small fluctuated batch, then a larger one,
/// and return the larger batch's slots; optionally fill all deviates first.
std::vector<std::vector<float>> second_batch(bool full_fill_first)
{
    Kokkos::initialize();
    std::vector<std::vector<float>> slots;
    {
        BinnedDiffusion_transform bd(pimpos, tbins, 3.0,
                                     std::make_shared<tarvel_test::StubRandom>());
        if (full_fill_first) bd.normals();
        for (int i = 0; i < 40; ++i) bd.add(depo(8000 + 2000 * i, 5 + 2 * i, -3000), 900, 1.3);
        const auto sample = [&](std::vector<DuvIdoriv::GaussianDiffusion::pointer> records) {
            tarvel_test::capture([&] {
                int max_patch_size = 0;
                const unsigned long n = bd.stage_batch(records, max_patch_size);
                bd.set_sampling_bat(n, max_patch_size);
                slots.clear();
                for (unsigned long k = 0; k < n; ++k) slots.push_back(bd.slot_patch(k));
            });
            for (const auto& record : records) record->clear_sampling();
        };
        sample({bd.diffusions().front()});
        sample(bd.diffusions());
    }
    Kokkos::finalize();
    return slots;
}

TEST(SharedNormals, FilledOnDemandAsByOneFullFill)
{
    const auto on_demand = second_batch(false);
    ASSERT_EQ(on_demand.size(), 40u);
    EXPECT_EQ(on_demand, second_batch(true));
}

}  // namespace
