#!/bin/sh
# Where a frame's time goes: bench_frame's workloads at one thread and at all
# cores (one process per workload and thread count, since Kokkos fixes its
# threads at start), the whole jobs (bench/one_face_job.jsonnet and the demo)
# timed as tarvel processes at both, the tables printed and the
# figures written to BUILD_DIR/bench-results/summary.json (bench-results-small
# with --small). bench/README.md describes the tables and the keys.
#
# Usage: bench/run_benchmarks.sh [BUILD_DIR] [--small] [--threads N] [--no-jobs]
#                                [--sampling] [--workloads W,...] [--out DIR]
#   --small     every workload and job shrunk (CI: about a minute on two cores)
#   --threads   the "all cores" thread count (default: nproc)
#   --no-jobs   skip timing the whole jobs (--no-demo is the same)
#   --sampling  also run bench_sampling at both thread counts (JSON only)
#   --workloads bench_frame's workloads to run, comma-separated (default: all)
# It exits non-zero only when something fails to run; targets missed are
# reported, not fatal.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=build
case "${1:-}" in
    -*|"") ;;
    *) build=$1; shift ;;
esac
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$here/report.py" run --build "$build" "$@"
