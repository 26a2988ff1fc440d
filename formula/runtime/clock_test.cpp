#include "formula/runtime/clock.h"

#include <gtest/gtest.h>

#include "formula/runtime/calendar.h"
#include "formula/runtime/environment.h"
#include "formula/runtime/runtime_testing.h"

namespace runtime {
namespace {

using testing::At;
using testing::InstantAt;

TEST(SnapshotExecutionClock, CallsTheClockOnceAndFreezesIt) {
  ExecutionContext execution;
  int calls = 0;
  // A clock that moves a day forward on every call.
  execution.Clock = [&] {
    ++calls;
    return InstantAt(2024, 3, 15 + calls, 23, 59, 30);
  };
  const ExecutionContext frozen = snapshotExecutionClock(execution);
  EXPECT_EQ(calls, 1);

  const auto fields = executionEnvironment(1, frozen).value();
  const auto days = daysToToday(std::vector<int64_t>{At(2024, 3, 15, 12)}, readClock(frozen));
  EXPECT_EQ(fields.at("MACHINEDATE").Values[0], 1240316);
  EXPECT_EQ(fields.at("MACHINETIME").Values[0], 235930);
  EXPECT_EQ(days.Values[0], 1);  // the same instant as MACHINEDATE
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(frozen.Clock(), frozen.Clock());

  // The caller's context keeps its own clock, and the next run reads it afresh.
  EXPECT_EQ(execution.Clock().Seconds, At(2024, 3, 17, 23, 59, 30));
  EXPECT_EQ(snapshotExecutionClock(execution).Clock().Seconds, At(2024, 3, 18, 23, 59, 30));
}

TEST(SnapshotExecutionClock, WithoutAClockReadsTheMachineOnce) {
  const ExecutionContext frozen = snapshotExecutionClock(ExecutionContext{});
  ASSERT_TRUE(static_cast<bool>(frozen.Clock));
  EXPECT_EQ(frozen.Clock(), frozen.Clock());
}

}  // namespace
}  // namespace runtime
