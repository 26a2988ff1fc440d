/*
 * Reads the context's clock once and returns a copy whose Clock replays that instant.
 */
#include "formula/runtime/clock.h"

#include "formula/runtime/calendar.h"

namespace runtime {

ExecutionContext snapshotExecutionClock(ExecutionContext execution) {
  const Instant frozen = readClock(execution);
  execution.Clock = [frozen] { return frozen; };
  return execution;
}

}  // namespace runtime
