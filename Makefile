# One-command entry points. `make test` and `make demo` bootstrap a fresh
# Debian 12 machine (packages, Kokkos) first; later runs reuse what is there.
# Where make itself is missing, scripts/make installs it and runs these.
BUILD ?= build
ASAN_BUILD ?= build-asan
HOST_BUILD ?= build-host
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 30
JOBS ?= $(shell nproc)
# Test processes run side by side; each gets a few OpenMP threads.
TEST_JOBS ?= $(shell n=$$(( $(JOBS) / 2 )); [ $$n -lt 1 ] && n=1; echo $$n)
TEST_THREADS ?= 2
DEMO_OUT ?= out/demo
CMAKE_FLAGS ?=

KOKKOS_ROOT_OF = $$(sed -n 's/^KOKKOS_PREFIX=//p' $(1)/bootstrap.env)
TEST_ENV = OMP_NUM_THREADS=$(TEST_THREADS) OMP_PROC_BIND=false

.PHONY: all bootstrap build test test-host test-sanitize fuzz demo bench bench-small clean

all: build

bootstrap:
	@mkdir -p $(BUILD)
	@scripts/bootstrap > $(BUILD)/bootstrap.env

build: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DKokkos_ROOT=$(call KOKKOS_ROOT_OF,$(BUILD)) $(CMAKE_FLAGS) > $(BUILD)/configure.log \
	  || { cat $(BUILD)/configure.log; exit 1; }
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(TEST_JOBS)

# The host layer alone: built and tested without Kokkos.
test-host:
	@mkdir -p $(HOST_BUILD)
	@scripts/bootstrap --packages-only > $(HOST_BUILD)/bootstrap.env
	@cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_PLUGIN=OFF \
	  $(CMAKE_FLAGS) > $(HOST_BUILD)/configure.log || { cat $(HOST_BUILD)/configure.log; exit 1; }
	@cmake --build $(HOST_BUILD) -j $(JOBS)
	cd $(HOST_BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(TEST_JOBS)

test-sanitize:
	@mkdir -p $(ASAN_BUILD)
	@scripts/bootstrap > $(ASAN_BUILD)/bootstrap.env
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTARVEL_SANITIZE=ON \
	  -DTARVEL_BUILD_BENCH=OFF -DKokkos_ROOT=$(call KOKKOS_ROOT_OF,$(ASAN_BUILD)) \
	  > $(ASAN_BUILD)/configure.log || { cat $(ASAN_BUILD)/configure.log; exit 1; }
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(TEST_ENV) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(TEST_JOBS)
	@# A whole job end to end under LeakSanitizer: a leak fails it.
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(ASAN_BUILD)/bin/tarvel -c examples/demo.jsonnet -o $(ASAN_BUILD)/demo-leak-check -n 1 -t 2 \
	  --diagnostics none

# libFuzzer targets (clang, every library instrumented), built alone and run
# for FUZZ_SECONDS each on scratch copies of fuzz/corpus; see fuzz/README.md.
fuzz:
	@mkdir -p $(FUZZ_BUILD)
	@scripts/bootstrap > $(FUZZ_BUILD)/bootstrap.env
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARVEL_FUZZ=ON -DTARVEL_BUILD_TESTS=OFF -DTARVEL_BUILD_BENCH=OFF \
	  -DKokkos_ROOT=$(call KOKKOS_ROOT_OF,$(FUZZ_BUILD)) > $(FUZZ_BUILD)/configure.log \
	  || { cat $(FUZZ_BUILD)/configure.log; exit 1; }
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: build
	@mkdir -p $(DEMO_OUT)
	$(BUILD)/bin/tarvel -c examples/demo.jsonnet -o $(DEMO_OUT)
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 examples/plot_frames.py $(DEMO_OUT)/frames.npz
	@echo "demo: frames in $(DEMO_OUT)/frames.npz, pictures above, diagnostics in $(DEMO_OUT)/diagnostics.log"

# Where a frame's time goes, at one thread and at all cores, against references
# measured in the same run (a few minutes); tables printed, figures written to
# $(BUILD)/bench-results/summary.json. bench-small: the same, shrunk, for CI.
bench: build
	bench/run_benchmarks.sh $(BUILD)

bench-small: build
	bench/run_benchmarks.sh $(BUILD) --small

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(HOST_BUILD) $(FUZZ_BUILD) out
