// Execution of a compiled program: the policy, the bar and series-cell limits, then the
// evaluator.
#include "common/format.h"
#include "formula/engine/formula/program.h"

namespace formula {

// Returned when a program that uses future functions runs in screening or backtest mode.
const common::Error ErrFutureFunctionDisallowed("future functions are disabled for screening and backtest execution");
const common::Error ErrUnsupportedExecutionMode("unsupported execution mode");

bool knownExecutionMode(std::string_view mode) {
  // An empty mode is accepted alongside the three named ones.
  return mode.empty() || mode == kModeChart || mode == kModeScreening || mode == kModeBacktest;
}

common::Result<void> validateExecutionPolicy(bool hasFuture, std::string_view mode) {
  if (!knownExecutionMode(mode)) {
    return common::Fail(common::Error(common::Sprintf("unsupported execution mode %q", mode), ErrUnsupportedExecutionMode));
  }
  // Future functions are allowed only in chart mode or with an empty mode.
  if (hasFuture && !mode.empty() && mode != kModeChart) return common::Fail(ErrFutureFunctionDisallowed);
  return {};
}

common::Result<void> Program::checkExecution(std::string_view mode, int64_t bars) const {
  // The policy is checked first, so a refused mode or future function is reported before any size
  // limit.
  TR_TRY(validateExecutionPolicy(ir_.HasFuture, mode));
  if (bars > limits_.MaxBars) {
    return common::Fail(common::Errorf("bar count %d exceeds limit %d", bars, limits_.MaxBars));
  }
  // Checked as a quotient so that no product can overflow.
  const int64_t nodes = ir_.NodeCount;
  // The quotient floors, yet for integers it is below `bars` exactly when nodes × bars exceeds the
  // limit: 50000000 / 300 nodes gives 166666, so 200000 bars fail. A program with no nodes skips
  // the check and avoids dividing by zero.
  if (nodes > 0 && limits_.MaxSeriesCells / nodes < bars) {
    return common::Fail(common::Errorf("estimated series cells exceed limit %d (%d bars x %d nodes)",
                                       limits_.MaxSeriesCells, bars, nodes));
  }
  return {};
}

runtime::ExecutionContext executionContextOf(const common::Context& ctx, const ExecuteOptions& options) {
  // Mode is not copied; it is used only by the policy check before evaluation.
  runtime::ExecutionContext execution;
  execution.Context = ctx;
  execution.Security = options.Security;
  execution.FinancialProvider = options.FinancialProvider;
  execution.Period = options.Period;
  execution.Clock = options.Clock;
  execution.TradingSessions = options.TradingSessions;
  execution.DataCapabilities = options.DataCapabilities;
  execution.InstrumentVolumeUnit = options.InstrumentVolumeUnit;
  execution.PriceTick = options.PriceTick;
  execution.RandomIntn = options.RandomIntn;
  execution.DefaultPane = options.DefaultPane;
  return execution;
}

common::Result<Result> Program::ExecuteContext(const common::Context& ctx, const market::MarketData& data,
                                               const ExecuteOptions& options) const {
  // The bar count is taken from the length of data.Time.
  TR_TRY(checkExecution(options.Mode, static_cast<int64_t>(data.Time.size())));
  // MaxPeriod goes to the evaluator here, after both execution checks have passed.
  return runtime::ExecuteWithContext(ir_, data, limits_.MaxPeriod, executionContextOf(ctx, options));
}

}  // namespace formula
