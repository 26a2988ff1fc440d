// The batch evaluator over 100,000 bars: a formula of 20 arithmetic and conditional statements;
// "per_bar_node" is the time per bar and expression node.
#include <benchmark/benchmark.h>

#include <random>

#include "common/memory.h"
#include "formula/compiler/compiler/compiler.h"
#include "formula/compiler/shared/parser.h"
#include "formula/runtime/evaluator.h"

namespace {

// Bars evaluated per iteration; also the base of the per-bar counters.
constexpr int64_t kBars = 100000;

// Runs TuneAllocator once during static initialization, before any benchmark; the bool only exists
// to force the call.
const bool kTuned = [] {
  common::TuneAllocator();
  return true;
}();

// A1 to A19 are assignments with := and OUT is the only output; most statements read earlier ones,
// e.g. A19 needs A18, A12 and A3.
constexpr std::string_view kFormula =
    "A1:=C-O;A2:=H-L;A3:=(C+O)/2;A4:=IF(C>O,A1,-A1);A5:=A2*2+1;"
    "A6:=IF(A4>A5,A4,A5);A7:=MAX(A1,A2);A8:=MIN(A3,C);A9:=ABS(A1-A2);A10:=IF(A9>1 AND C>A3,1,0);"
    "A11:=A3*A10+C*(1-A10);A12:=(A11-O)/(A2+1);A13:=IF(A12>0,A12,0);A14:=A13+A7*0.5;A15:=IFF(C>=A8,A14,A9);"
    "A16:=A15-A6;A17:=A16*A16;A18:=IF(A17>A5 OR A1<0,A17,A5);A19:=A18+A12-A3;OUT:A19/(A2+1);";

// Same seeded walk every run; all bars are gathered and turned into one MarketData by a single
// FromBars call.
market::MarketData bars() {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0, 1);
  std::vector<market::Bar> out;
  double price = 100;
  for (int64_t i = 0; i < kBars; ++i) {
    const double open = price;
    price += step(rng) * 0.5;
    const double high = std::max(open, price) + std::abs(step(rng)) * 0.3;
    const double low = std::min(open, price) - std::abs(step(rng)) * 0.3;
    out.push_back(market::Bar{1700000000 + i * 60, open, high, low, price, 1000, 1000 * price});
  }
  return market::FromBars(out);
}

void BM_TwentyStatements(benchmark::State& state) {
  shared::ParseResult parsed = shared::Parse(kFormula, "tdx");
  // The last limit, 1000, matches the 1000 passed to ExecuteWithContext.
  compiler::CompileResult compiled = compiler::Compile(parsed.Program, {}, compiler::Limits{512, 10000, 128, 1000});
  if (!parsed.Diagnostics.empty() || !compiled.Diagnostics.empty()) {
    state.SkipWithError("formula does not compile");
    return;
  }
  const market::MarketData data = bars();
  // Node count taken once from the compiled program, for the per-node counter.
  const auto nodes = static_cast<double>(compiled.Program.Nodes());
  for (auto _ : state) {
    auto result = runtime::ExecuteWithContext(compiled.Program, data, 1000, {});
    if (!result) {
      state.SkipWithError(result.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["nodes"] = nodes;
  // Inverted rate gives time per bar: 50 ms per iteration over 100,000 bars reports 0.5 µs;
  // per_bar_node further divides that by the node count.
  state.counters["per_bar"] = benchmark::Counter(
      static_cast<double>(kBars), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["per_bar_node"] = benchmark::Counter(
      static_cast<double>(kBars) * nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TwentyStatements)->Unit(benchmark::kMillisecond);

}  // namespace
