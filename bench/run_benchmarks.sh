#!/bin/sh
# Run every benchmark executable of a build once with one thread and once with
# all threads, writing Google Benchmark JSON to BUILD/bench-results.
# Usage: bench/run_benchmarks.sh [BUILD_DIR] [extra benchmark arguments...]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
out="$build/bench-results"
mkdir -p "$out"
all=$(nproc)
found=0
for exe in "$build"/bin/bench_*; do
    [ -x "$exe" ] || continue
    found=1
    name=$(basename "$exe")
    for threads in 1 "$all"; do
        echo "== $name, $threads thread(s)"
        OMP_NUM_THREADS=$threads OMP_PROC_BIND=${OMP_PROC_BIND:-spread} OMP_PLACES=${OMP_PLACES:-threads} \
            "$exe" --benchmark_out="$out/$name-${threads}threads.json" \
            --benchmark_out_format=json "$@"
    done
done
[ "$found" -eq 1 ] || { echo "no bench_* executables in $build/bin" >&2; exit 1; }
