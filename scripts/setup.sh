#!/usr/bin/env bash
# Installs the Debian packages the build needs (when run as root), then configures and builds.
# Usage: scripts/setup.sh <build-dir> [extra cmake arguments...]
# TR_TARGETS="a b" builds only those targets (and what they need) instead of everything.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build pkg-config clang python3 tzdata
  libsimdjson-dev libssl-dev libcurl4-openssl-dev libsqlite3-dev libpugixml-dev libzstd-dev
  libre2-dev libfmt-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing packages: ${missing[*]}" >&2
    echo "run this script as root, or: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

build_dir=${1:-build}
shift || true
# Optimised without debug information by default: it keeps a full build of the tree within
# a few minutes on two cores. Later arguments override these.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "$@" >/dev/null
targets=()
for t in ${TR_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" "${targets[@]}"
