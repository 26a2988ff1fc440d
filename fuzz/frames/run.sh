#!/usr/bin/env bash
# Builds the frames fuzz target (g++ and libFuzzer, in the engine's fuzz project fuzz/engine/)
# and runs it.
# Usage: fuzz/frames/run.sh [libFuzzer flags]      default: -runs=20000
#   e.g. fuzz/frames/run.sh -max_total_time=600
# Exits non-zero when the build fails or the fuzzer finds a fault (reproducer under
# $FUZZ_BUILD_DIR/artifacts/). FUZZ_BUILD_DIR defaults to build-fuzz-engine at the top of the
# tree, shared with the other targets of the project.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz-engine}
cmake -S "$root/fuzz/engine" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ >/dev/null
ninja -C "$build" frames_fuzz
mkdir -p "$build/corpus/frames" "$build/artifacts"
if [ $# -eq 0 ]; then set -- -runs=20000; fi
exec "$build/frames_fuzz" -max_len=4096 -dict="$here/frames.dict" -artifact_prefix="$build/artifacts/" \
  "$@" "$build/corpus/frames" "$here/seeds"
