#!/usr/bin/env bash
# Builds the compiler's fuzz target (the fuzz project, fuzz/CMakeLists.txt) and runs it.
# Usage: fuzz/compile/run.sh [libFuzzer flags]      default: -runs=20000
#   e.g. fuzz/compile/run.sh -max_total_time=600
# Exits non-zero when the build fails or the fuzzer finds a fault (reproducer under
# $FUZZ_BUILD_DIR/artifacts/). FUZZ_BUILD_DIR defaults to build-fuzz at the top of the tree,
# shared by every fuzz target.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/fuzz/target.sh"
fuzz_target compile "$here/compile.dict" "$here/seeds" "$root/fuzz/seeds" -- "$@"
