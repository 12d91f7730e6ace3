// Sampling of one wire plane of a large detector (2400 wires at 4.7 mm pitch,
// 5 ms readout at 0.5 us ticks) with depos along a few tracks: staging, the
// batch kernel and the sorting timed separately, and the whole batched path
// against host sampling. The paths write long diagnostics to stdout, so stdout
// goes to /dev/null inside every timed region; the host path's patch dumps are
// still formatted there, which is part of its cost.
#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include "Tarvel/SimpleDepo.h"

#include "StubRandom.h"
#include "Tarvel/StreamRedirect.h"

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>

using DuvIdoriv::BinnedDiffusion_transform;

namespace {

class Plane {
public:
    static constexpr int nwires = 2400;
    static constexpr double pitch = 4.7;     // mm
    static constexpr int nticks = 10000;     // 5 ms at 0.5 us
    static constexpr int ntracks = 6;

    Tarvel::Pimpos pimpos{nwires, 0.0, (nwires - 1) * pitch};
    Tarvel::Binning tbins{nticks, 0.0, 5.0e6};
    std::vector<int> impacts{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5};

    /// A plane filled with ndepos depos on ntracks straight tracks; diffusion
    /// grows with drift time (sigma 1-2 mm in pitch, 0.8-1.6 us in time).
    std::unique_ptr<BinnedDiffusion_transform> filled(int ndepos,
                                                      Tarvel::IRandom::pointer rng = nullptr)
    {
        auto bd = std::make_unique<BinnedDiffusion_transform>(pimpos, tbins, 3.0, rng);
        std::mt19937 gen(2024);
        std::uniform_real_distribution<double> time(0.2e6, 4.6e6), place(50, 11200);
        std::normal_distribution<double> charge(-6000, 1500);
        for (int track = 0; track < ntracks; ++track) {
            const double t0 = time(gen), t1 = time(gen), p0 = place(gen), p1 = place(gen);
            const int n = ndepos / ntracks + (track < ndepos % ntracks ? 1 : 0);
            for (int i = 0; i < n; ++i) {
                const double f = (i + 0.5) / n;
                const double t = t0 + (t1 - t0) * f;
                const double drift = t / 5.0e6;
                auto depo = std::make_shared<Tarvel::SimpleDepo>(
                    t, Tarvel::Point(0, 0, p0 + (p1 - p0) * f), std::min(-100.0, charge(gen)));
                bd->add(depo, 800 + 800 * drift, 1.0 + 1.0 * drift);
            }
        }
        return bd;
    }
};

Plane& plane()
{
    static Plane p;
    return p;
}

void unstage(BinnedDiffusion_transform& bd)
{
    for (const auto& diff : bd.diffusions()) diff->clear_sampling();
}

void set_counters(benchmark::State& state, const BinnedDiffusion_transform& bd)
{
    state.counters["depos"] = double(bd.diffusions().size());
    state.counters["depos_per_s"] = benchmark::Counter(
        double(bd.diffusions().size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Staging(benchmark::State& state)
{
    auto bd = plane().filled(int(state.range(0)));
    for (auto _ : state) {
        int max_patch_size = 0;
        const double start = omp_get_wtime();
        benchmark::DoNotOptimize(bd->stage_batch(bd->diffusions(), max_patch_size));
        state.SetIterationTime(omp_get_wtime() - start);
        unstage(*bd);
    }
    set_counters(state, *bd);
}

/// The batch kernel alone; fluctuate 0: none, 1: with the fixed deviates
/// buffer, 2: with per-event (counter-based) deviates.
void BM_BatchKernel(benchmark::State& state)
{
    const auto fluctuate = state.range(1);
    auto bd = plane().filled(int(state.range(0)),
                             fluctuate ? std::make_shared<tarvel_test::StubRandom>() : nullptr);
    if (fluctuate == 2) bd->use_counter_deviates({0x5eed, 2});
    int max_patch_size = 0;
    const unsigned long nslots = bd->stage_batch(bd->diffusions(), max_patch_size);
    {
        Tarvel::StreamRedirect quiet(STDOUT_FILENO, "/dev/null");  // warm-up: fills the deviates the batch reads
        bd->set_sampling_bat(nslots, max_patch_size);
    }
    for (auto _ : state) {
        Tarvel::StreamRedirect quiet(STDOUT_FILENO, "/dev/null");
        Kokkos::fence();
        const double start = omp_get_wtime();
        bd->set_sampling_bat(nslots, max_patch_size);
        Kokkos::fence();
        state.SetIterationTime(omp_get_wtime() - start);
    }
    set_counters(state, *bd);
}

/// One charge-list call; the time is what the call adds to the given accumulator.
template <bool whole_call>
void BM_ChargeLists(benchmark::State& state)
{
    auto bd = plane().filled(int(state.range(0)));
    for (auto _ : state) {
        DuvIdoriv::charge_lists_t lists(plane().impacts.size());
        Tarvel::StreamRedirect quiet(STDOUT_FILENO, "/dev/null");
        Kokkos::fence();
        const double sorting_before = g_get_charge_vec_time_part3;
        const double start = omp_get_wtime();
        bd->get_charge_vec(lists, plane().impacts);
        Kokkos::fence();
        state.SetIterationTime(whole_call ? omp_get_wtime() - start
                                          : g_get_charge_vec_time_part3 - sorting_before);
    }
    set_counters(state, *bd);
}

void BM_HostPath(benchmark::State& state)
{
    auto bd = plane().filled(int(state.range(0)));
    Plane& p = plane();
    for (auto _ : state) {
        std::vector<DuvIdoriv::sparse_matrix_t> matrices(
            p.impacts.size(), DuvIdoriv::sparse_matrix_t(p.nticks, p.nwires));
        std::vector<DuvIdoriv::sparse_matrix_t*> pointers;
        for (auto& m : matrices) pointers.push_back(&m);
        Tarvel::StreamRedirect quiet(STDOUT_FILENO, "/dev/null");
        const double start = omp_get_wtime();
        bd->get_charge_matrix(pointers, p.impacts);
        state.SetIterationTime(omp_get_wtime() - start);
    }
    set_counters(state, *bd);
}

/// A fresh fill of the whole deviates buffer, the cost that sharing it saves.
void BM_FillDeviates(benchmark::State& state)
{
    Kokkos::View<double*> normals(Kokkos::view_alloc(Kokkos::WithoutInitializing, "normals"),
                                  DuvIdoriv::MAX_RANDOM_LENGTH);
    for (auto _ : state) {
        Kokkos::fence();
        const double start = omp_get_wtime();
        DuvIdoriv::fill_normal_deviates(normals);
        state.SetIterationTime(omp_get_wtime() - start);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * normals.span() * sizeof(double)));
}

void depo_counts(benchmark::internal::Benchmark* b)
{
    b->ArgName("depos")->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Staging)->Apply(depo_counts);
BENCHMARK(BM_BatchKernel)
    ->ArgNames({"depos", "fluctuate"})
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// 10^4 and 10^5 are multiples of 5000, for which the merge maps are cleared after
// every record; 99999 depos show the merging across records.
BENCHMARK(BM_ChargeLists<false>)->Name("BM_Sorting")->Apply(depo_counts)->Arg(99999);
BENCHMARK(BM_ChargeLists<true>)->Name("BM_BatchedPath")->Apply(depo_counts);
BENCHMARK(BM_HostPath)->Apply(depo_counts)->Iterations(2);
BENCHMARK(BM_FillDeviates)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
