#!/usr/bin/env bash
# Builds the DataHost decoders' fuzz target with clang and libFuzzer and runs it.
# Usage: fuzz/dhdecode/run.sh [libFuzzer flags]      default: -runs=20000
#   e.g. fuzz/dhdecode/run.sh -max_total_time=600
# Exits non-zero when the build fails or the fuzzer finds a fault (reproducer under
# $FUZZ_BUILD_DIR/artifacts/). FUZZ_BUILD_DIR defaults to build-fuzz-dhdecode at the top of the tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz-dhdecode}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build" dhdecode_fuzz
mkdir -p "$build/corpus" "$build/artifacts"
if [ $# -eq 0 ]; then set -- -runs=20000; fi
exec "$build/dhdecode_fuzz" -max_len=4096 -artifact_prefix="$build/artifacts/" \
  "$@" "$build/corpus" "$here/seeds"
