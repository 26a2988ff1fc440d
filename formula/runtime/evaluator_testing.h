// Test helpers of the evaluator: formulas compiled from text and run over small bar lists.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "formula/compiler/compiler/compiler.h"
#include "formula/compiler/shared/parser.h"
#include "formula/runtime/evaluator.h"
#include "formula/runtime/runtime_testing.h"
#include "model/market/market.h"

namespace runtime::testing {

inline constexpr int64_t kMaxPeriod = 1000;

// Compile parses and compiles `source`; the test fails on any diagnostic.
inline ir::Program Compile(std::string_view dialect, std::string_view source) {
  shared::ParseResult parsed = shared::Parse(source, dialect);
  EXPECT_TRUE(parsed.Diagnostics.empty()) << source << ": " << parsed.Diagnostics.front().Message;
  compiler::CompileResult compiled =
      compiler::Compile(parsed.Program, {}, compiler::Limits{512, 10000, 128, kMaxPeriod});
  EXPECT_TRUE(compiled.Diagnostics.empty()) << source << ": " << compiled.Diagnostics.front().Message;
  return std::move(compiled.Program);
}

// FiveDays: Monday 11 to Friday 15 March 2024, one bar a day at 15:00 UTC+8.
inline market::MarketData FiveDays() {
  const double open[] = {10, 11, 12, 11, 13};
  const double close[] = {10.5, 11.5, 12.5, 10.5, 13.5};
  std::vector<market::Bar> bars;
  for (int i = 0; i < 5; ++i) {
    bars.push_back(market::Bar{At(2024, 3, 11 + i, 15), open[i], std::max(open[i], close[i]) + 0.5,
                               std::min(open[i], close[i]) - 0.5, close[i], 100.0 * (i + 1), 1000.0 * (i + 1)});
  }
  return market::FromBars(bars);
}

// Run compiles and executes `source` over `data`.
inline common::Result<Result> RunFormula(std::string_view dialect, std::string_view source,
                                         const market::MarketData& data, const ExecutionContext& execution = {}) {
  const ir::Program program = Compile(dialect, source);
  return ExecuteWithContext(program, data, kMaxPeriod, execution);
}

}  // namespace runtime::testing
