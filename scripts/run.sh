#!/usr/bin/env bash
# Sets up and builds toolrelay alone (the tests are built by scripts/test.sh), then runs it on
# the sample frames in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
TR_TARGETS=toolrelay bash scripts/setup.sh build -DTR_BENCH=OFF
echo "--- frames in (examples/sample-frames.jsonl):"
cat examples/sample-frames.jsonl
echo "--- replies out:"
build/bridge/toolrelay < examples/sample-frames.jsonl
