#!/usr/bin/env bash
# Sets up, builds and runs every test twice: a normal build (with the benchmarks built, not
# run) and an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "=== normal build"
bash scripts/setup.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "=== sanitizer build"
bash scripts/setup.sh build-asan -DTR_SANITIZE=ON -DTR_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'unit|e2e'

echo "=== fuzz targets, a fixed number of runs each"
FUZZ_BUILD_DIR=build-fuzz bash fuzz/run.sh -runs=20000
FUZZ_BUILD_DIR=build-fuzz-compile bash fuzz/compile/run.sh -runs=20000
FUZZ_BUILD_DIR=build-fuzz-dhproto bash fuzz/dhproto/run.sh -runs=20000
FUZZ_BUILD_DIR=build-fuzz-dhdecode bash fuzz/dhdecode/run.sh -runs=20000
