#!/usr/bin/env bash
# Run every fuzz target built in BUILD_DIR for SECONDS each (default 30), one
# after another, each on a scratch copy of its seed corpus (fuzz/corpus/<target>
# plus the seeds make_seeds.py writes), with its saved reproducers
# (fuzz/regressions/<target>) run first. The source tree is never written: new
# inputs go to BUILD_DIR/fuzz-run/corpus/<target>, and whatever a target finds
# to BUILD_DIR/fuzz-run/artifacts/<target>/. Exits non-zero on the first finding.
#
#   fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]
set -euo pipefail

build=${1:?usage: run_fuzzers.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
run=$build/fuzz-run

shopt -s nullglob
targets=("$build"/bin/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { echo "run_fuzzers: no fuzz targets in $build/bin" >&2; exit 1; }

for exe in "${targets[@]}"; do
  target=$(basename "$exe")
  corpus=$run/corpus/$target
  artifacts=$run/artifacts/$target
  rm -rf "$corpus" "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  seeds=("$here/corpus/$target"/*)
  [ ${#seeds[@]} -eq 0 ] || cp "${seeds[@]}" "$corpus/"
  /usr/bin/python3 "$here/make_seeds.py" "$target" "$corpus"
  dirs=("$corpus")
  [ -d "$here/regressions/$target" ] && dirs+=("$here/regressions/$target")
  echo "run_fuzzers: $target for $seconds s"
  # One thread: only fuzz_patch_sampling runs kernels, small ones, and two cores run the whole of CI.
  # stdout and stderr closed (the Kokkos start-up lines, the factory's complaints about
  # every misspelt name): libFuzzer and the sanitizers keep a copy of stderr for their reports.
  OMP_NUM_THREADS=1 OMP_PROC_BIND=false "$exe" -max_total_time="$seconds" -timeout=20 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/" "${dirs[@]}"
done
echo "run_fuzzers: no findings in ${#targets[@]} targets"
