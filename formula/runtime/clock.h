// The execution clock frozen once per run, so every clock-derived value of a run agrees.
#pragma once

#include "formula/runtime/context.h"

namespace runtime {

// snapshotExecutionClock reads the context's Clock (or the machine's clock) exactly once and
// returns a copy whose Clock always gives that instant. The given context is not changed.
ExecutionContext snapshotExecutionClock(ExecutionContext execution);

}  // namespace runtime
