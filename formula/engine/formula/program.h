// Program: one formula compiled under parameters and resource limits, run over market data
// under an execution policy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/instant.h"
#include "formula/compiler/diagnostic/diagnostic.h"
#include "formula/compiler/ir/ir.h"
#include "formula/engine/formula/result.h"
#include "formula/runtime/context.h"
#include "model/datacapability/capability.h"
#include "model/financial/financial.h"
#include "model/market/market.h"

namespace formula {

// Dialect: "tdx" or "ths", compared exactly.
using Dialect = std::string;
// ExecutionMode: "chart", "screening" or "backtest"; empty means "chart".
using ExecutionMode = std::string;
using VolumeUnit = double;

inline constexpr std::string_view kModeChart = "chart";
inline constexpr std::string_view kModeScreening = "screening";
inline constexpr std::string_view kModeBacktest = "backtest";

// Limits bound what a program may cost; 0 in a field means its default (DefaultLimits).
struct Limits {
  int64_t MaxStatements = 0;
  int64_t MaxExpressionNodes = 0;
  int64_t MaxExpressionDepth = 0;
  int64_t MaxBars = 0;         // largest bar count an execution accepts
  int64_t MaxPeriod = 0;       // largest constant period, for the compiler and the evaluator
  int64_t MaxSeriesCells = 0;  // bound on bars x expression nodes of one execution

  friend bool operator==(const Limits&, const Limits&) = default;
};

// DefaultLimits: 512 statements, 10000 nodes, depth 128, 200000 bars, period 100000 and
// 50000000 series cells.
Limits DefaultLimits();

struct CompileOptions {
  formula::Dialect Dialect;
  // Named constants the formula may use; names are trimmed and upper-cased before use.
  std::map<std::string, double> Parameters;
  formula::Limits Limits;
};

// TradingSession: minutes of the local-market day (UTC+8), [StartMinute, EndMinute); the
// evaluator's own record.
using TradingSession = runtime::TradingSession;

// ExecuteOptions: what one execution hands to the evaluator besides the bars. Zero values let
// the evaluator apply its own defaults.
struct ExecuteOptions {
  std::string Security;
  std::shared_ptr<financial::Provider> FinancialProvider;
  ExecutionMode Mode;
  std::string Period;
  std::function<common::Instant()> Clock;
  std::vector<TradingSession> TradingSessions;
  datacapability::Set DataCapabilities;
  VolumeUnit InstrumentVolumeUnit = 0;
  double PriceTick = 0;
  std::string DefaultPane;
  std::function<common::Result<int64_t>(int64_t bound)> RandomIntn;
};

// ErrFutureFunctionDisallowed: a look-ahead program asked to run for screening or backtest.
extern const common::Error ErrFutureFunctionDisallowed;
// ErrUnsupportedExecutionMode: the kind of every refusal of a mode that knownExecutionMode does
// not know, whatever its text.
extern const common::Error ErrUnsupportedExecutionMode;

// Program is built only by Compile and never changes afterwards, so any number of callers may
// execute one program at once; holders share it through shared_ptr.
class Program {
 public:
  Program(ir::Program code, formula::Limits limits) : ir_(std::move(code)), limits_(limits) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const ir::Program& IR() const { return ir_; }
  // The normalised limits: every field positive.
  const formula::Limits& Limits() const { return limits_; }

  // ExecuteContext runs the program over `data`. It fails, in this order, with
  // ErrFutureFunctionDisallowed or "unsupported execution mode %q", "bar count %d exceeds limit
  // %d", "estimated series cells exceed limit %d (%d bars x %d nodes)", or the evaluator's error
  // (the evaluator validates the market data and honours `ctx`).
  [[nodiscard]] common::Result<formula::Result> ExecuteContext(const common::Context& ctx,
                                                              const market::MarketData& data,
                                                              const ExecuteOptions& options) const;

  // checkExecution: the tests an execution over `bars` bars passes before the evaluator runs:
  // the policy for `mode`, then the bar and series-cell limits, with ExecuteContext's texts.
  [[nodiscard]] common::Result<void> checkExecution(std::string_view mode, int64_t bars) const;

 private:
  ir::Program ir_;
  formula::Limits limits_;
};

struct CompileOutput {
  // Present exactly when no diagnostic is an error.
  std::shared_ptr<const formula::Program> Program;
  std::vector<diagnostic::Diagnostic> Diagnostics;
  // False when the dialect is not one on offer (the CFG001 diagnostic).
  bool DialectOffered = true;
};

// Compile checks, in this order, the dialect (CFG001), the parameters (CFG002, CFG003, CFG005),
// the syntax, the limits (CFG004) and the program, stopping at the first stage that reports an
// error; every failure is a diagnostic.
CompileOutput Compile(std::string_view source, const CompileOptions& options);

// MarketDataFromBars: one entry per bar, every value present.
market::MarketData MarketDataFromBars(const std::vector<market::Bar>& bars);

// executionContextOf: the evaluator's context for `options`, field by field, no default applied.
runtime::ExecutionContext executionContextOf(const common::Context& ctx, const ExecuteOptions& options);

// knownExecutionMode: "chart", "screening", "backtest", or empty for "chart".
bool knownExecutionMode(std::string_view mode);

// validateExecutionPolicy: "chart" (or empty) always runs; "screening" and "backtest" refuse a
// look-ahead program with ErrFutureFunctionDisallowed; any other mode is
// ErrUnsupportedExecutionMode "unsupported execution mode %q".
[[nodiscard]] common::Result<void> validateExecutionPolicy(bool hasFuture, std::string_view mode);

}  // namespace formula
