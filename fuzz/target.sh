# Sourced by the run.sh of each fuzz target: configures and builds the target's fuzz project,
# then runs the target (replacing the shell) with libFuzzer flags from the command line, or
# -runs=20000 when there are none.
#   fuzz_target PROJECT COMPILER TARGET BUILD CORPUS DICT SEEDS... -- [libFuzzer flags]
# PROJECT: the CMake project's folder; BUILD: its build folder unless FUZZ_BUILD_DIR is set;
# CORPUS: the corpus folder below the build folder; DICT: a dictionary, or "" for none;
# SEEDS: folders of seed inputs. Reproducers of faults go to BUILD/artifacts/.
fuzz_target() {
  local project=$1 compiler=$2 target=$3 build=${FUZZ_BUILD_DIR:-$4} corpus=$5 dict=$6
  shift 6
  local seeds=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    seeds+=("$1")
    shift
  done
  if [ $# -gt 0 ]; then shift; fi
  cmake -S "$project" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
  ninja -C "$build" "$target"
  mkdir -p "$build/$corpus" "$build/artifacts"
  if [ $# -eq 0 ]; then set -- -runs=20000; fi
  local flags=(-max_len=4096)
  if [ -n "$dict" ]; then flags+=("-dict=$dict"); fi
  exec "$build/$target" "${flags[@]}" -artifact_prefix="$build/artifacts/" "$@" "$build/$corpus" "${seeds[@]}"
}
