// ExecutionContext: the options of one evaluation run, as the drivers and built-ins read them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/instant.h"
#include "model/datacapability/capability.h"
#include "model/financial/financial.h"

namespace runtime {

using common::Instant;

// TradingSession: one trading session of the local-market day, in minutes from local midnight
// (UTC+8); the interval is [StartMinute, EndMinute).
struct TradingSession {
  int64_t StartMinute = 0;
  int64_t EndMinute = 0;
};

struct ExecutionContext {
  // Passed to every provider call; the default never ends.
  common::Context Context = common::Context::Background();
  std::string Security;  // e.g. "sh600000"
  // Absent: FINANCE with an ordinary selector fails as not configured.
  std::shared_ptr<financial::Provider> FinancialProvider;
  std::string Period;  // "1m" ... "120m", "day", "week", "month"; may be empty
  // Absent: the machine's clock. The drivers freeze it once per run (snapshotExecutionClock).
  std::function<Instant()> Clock;
  std::vector<TradingSession> TradingSessions;
  datacapability::Set DataCapabilities;
  double InstrumentVolumeUnit = 0;
  double PriceTick = 0;  // 0 means 0.01
  // A draw in [0, bound) for a positive bound, or an error; absent: a cryptographically
  // secure source (cryptoIntn).
  std::function<common::Result<int64_t>(int64_t bound)> RandomIntn;
  std::string DefaultPane;  // empty means "main"
};

}  // namespace runtime
