// Benchmark main: Kokkos up for the whole run, its configuration and thread
// count recorded in the benchmark context (and so in every JSON result).
#include <Kokkos_Core.hpp>
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    Kokkos::ScopeGuard kokkos(argc, argv);
    benchmark::Initialize(&argc, argv);

    std::ostringstream configuration;
    Kokkos::print_configuration(configuration);
    benchmark::AddCustomContext("kokkos_version", std::to_string(KOKKOS_VERSION));
    benchmark::AddCustomContext("kokkos_execution_space",
                                Kokkos::DefaultExecutionSpace::name());
    benchmark::AddCustomContext(
        "kokkos_concurrency", std::to_string(Kokkos::DefaultExecutionSpace().concurrency()));
    benchmark::AddCustomContext("kokkos_configuration", configuration.str());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
