#!/usr/bin/env bash
# Sets up and builds, then runs toolrelay on the sample frames in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build -DTR_BENCH=OFF
echo "--- frames in (examples/sample-frames.jsonl):"
cat examples/sample-frames.jsonl
echo "--- replies out:"
build/bridge/toolrelay < examples/sample-frames.jsonl
