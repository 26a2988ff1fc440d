#!/usr/bin/env bash
# Sets up, builds and runs every test twice: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build; runs each benchmark once, briefly, so that a broken one fails
# the run; checks that every file compiles on its own, which the unity builds do not show; then
# builds the fuzz targets once and runs each of them a fixed number of times.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
step() { echo "=== $1 (${SECONDS} s since the start)"; }

step "normal build"
bash scripts/setup.sh build

# The check that every file compiles on its own (syntax only) runs at the lowest priority beside
# the steps that follow: the tests spend much of their time waiting on programs and deadlines,
# and the check takes the processor time they leave. Its report comes at the end. It stays in
# this script's session: a session of its own would be a scheduling group of its own, which the
# kernel gives an equal share of the processors whatever its priority.
cmake -S . -B build-alone -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=OFF >/dev/null
# Files alone in their unity unit are compiled alone by the build above, and the fuzz targets by
# their own build below (which compiles them without unity): only the rest are checked here.
# The tests' precompiled header, which the check needs, is built within it, also beside them.
# It runs in a process group of its own (not a session: see above), so that ending the group
# also ends the cmake, ninja and compiler processes under it when the run stops early.
python3 -c 'import os, sys; os.setpgid(0, 0); os.execvp(sys.argv[1], sys.argv[1:])' bash -c '
  nice -n 19 cmake --build build-alone --target tr_test_pch >/dev/null &&
    exec nice -n 19 python3 scripts/compile_alone.py --unity build -j "$1" build-alone' check "$jobs" \
  >build-alone/check.log 2>&1 &
check=$!
trap '[[ -n $check ]] && { kill -- "-$check" || kill "$check"; } 2>/dev/null' EXIT
step "every file compiles on its own (syntax only), started beside the next steps"

step "tests of the normal build"
ctest --test-dir build --output-on-failure -j "$jobs" -LE bench

# One at a time, after the tests: each is brief, and none competes with the tests' deadlines.
step "each benchmark once"
ctest --test-dir build --output-on-failure -L bench

step "sanitizer build"
bash scripts/setup.sh build-asan -DTR_SANITIZE=ON -DTR_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'unit|e2e'

# A short run each, from the seeds and the corpus: longer campaigns are run by hand.
step "fuzz targets, 5000 runs each"
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=g++ -DTR_FUZZ_RUNS=5000 >/dev/null
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"

step "every file compiles on its own: the check's report"
status=0
wait "$check" || status=$?
check=
cat build-alone/check.log
((status == 0)) || exit "$status"
step "done"
