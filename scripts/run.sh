#!/usr/bin/env bash
# Sets up and builds the two programs, toolrelay and credkeep (the tests are built by
# scripts/test.sh), says where they are, then runs toolrelay on the sample frames in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
TR_TARGETS="toolrelay credkeep" bash scripts/setup.sh build -DTR_BENCH=OFF
toolrelay=build/bridge/toolrelay
credkeep=build/vault/credkeep/credkeep
for program in "$toolrelay" "$credkeep"; do
  [[ -x $program ]] || { echo "the build did not leave $program" >&2; exit 1; }
done
echo "--- built: $PWD/$toolrelay"
echo "---        $PWD/$credkeep"
echo "--- frames in (examples/sample-frames.jsonl):"
cat examples/sample-frames.jsonl
echo "--- replies out:"
"$toolrelay" < examples/sample-frames.jsonl
