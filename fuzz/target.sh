# Sourced by the run.sh of each fuzz target: configures the fuzz project (fuzz/CMakeLists.txt),
# builds the target, then runs it (replacing the shell) with libFuzzer flags from the command
# line, or -runs=20000 when there are none.
#   fuzz_target NAME DICT SEEDS... -- [libFuzzer flags]
# NAME: the target is NAME_fuzz, its corpus corpus/NAME below the build folder; DICT: a
# dictionary, or "" for none; SEEDS: folders of seed inputs. The build folder is build-fuzz at
# the top of the tree unless FUZZ_BUILD_DIR is set; reproducers of faults go to its artifacts/.
fuzz_target() {
  local name=$1 dict=$2
  shift 2
  local seeds=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    seeds+=("$1")
    shift
  done
  if [ $# -gt 0 ]; then shift; fi
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local build=${FUZZ_BUILD_DIR:-$root/build-fuzz} target=${name}_fuzz
  cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ >/dev/null
  ninja -C "$build" "$target"
  mkdir -p "$build/corpus/$name" "$build/artifacts"
  if [ $# -eq 0 ]; then set -- -runs=20000; fi
  local flags=(-max_len=4096)
  if [ -n "$dict" ]; then flags+=("-dict=$dict"); fi
  exec "$build/$target" "${flags[@]}" -artifact_prefix="$build/artifacts/" "$@" "$build/corpus/$name" "${seeds[@]}"
}
