#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs the parser target.
# Usage: fuzz/run.sh [libFuzzer flags]      default: -runs=20000
#   e.g. fuzz/run.sh -max_total_time=600
# Exits non-zero when the build fails or the fuzzer finds a fault (reproducer under
# $FUZZ_BUILD_DIR/artifacts/). FUZZ_BUILD_DIR defaults to build-fuzz at the top of the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build" parse_fuzz
mkdir -p "$build/corpus/parse" "$build/artifacts"
if [ $# -eq 0 ]; then set -- -runs=20000; fi
exec "$build/parse_fuzz" -max_len=4096 -dict="$root/fuzz/formula.dict" -artifact_prefix="$build/artifacts/" \
  "$@" "$build/corpus/parse" "$root/fuzz/seeds"
