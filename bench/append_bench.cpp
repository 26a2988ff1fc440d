// Bar-by-bar pushes after 1,000 and after 100,000 bars of history: a push must cost the same
// whatever the history, so the two rates of each program should be close.
#include <benchmark/benchmark.h>

#include <random>

#include "formula/compiler/compiler/compiler.h"
#include "formula/compiler/shared/parser.h"
#include "formula/runtime/append.h"

namespace {

// Passed both as the last compiler limit and as the period argument of every ExecuteAppendPoint
// call, so the compile check and the pushes use the same value.
constexpr int64_t kMaxPeriod = 1000;
constexpr int64_t kMeasured = 1000;  // bars pushed per iteration, after the history

constexpr std::string_view kMacd =
    "DIF:EMA(CLOSE,12)-EMA(CLOSE,26);DEA:EMA(DIF,9);MACD:(DIF-DEA)*2;";
constexpr std::string_view kKdj =
    "RSV:=(CLOSE-LLV(LOW,9))/(HHV(HIGH,9)-LLV(LOW,9))*100;K:SMA(RSV,3,1);D:SMA(K,3,1);J:3*K-2*D;";

constexpr std::string_view kWindows =
    "DEV:STD(CLOSE,20);TOTAL:SUM(VOL,10);RISES:COUNT(CLOSE>OPEN,20);SINCE:BARSLAST(CROSS(CLOSE,MA(CLOSE,5)));";

// Seed 42 gives every run and both history lengths the same series; each bar opens at the previous
// close and moves by a normal step scaled by 0.5, and high and low reach beyond open and close by
// a half-normal step times 0.3, so low never exceeds open or close and high is never below them.
std::vector<market::MarketData> bars(int64_t count) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0, 1);
  std::vector<market::MarketData> out;
  out.reserve(static_cast<size_t>(count));
  double price = 100;
  for (int64_t i = 0; i < count; ++i) {
    const double open = price;
    price += step(rng) * 0.5;
    const double high = std::max(open, price) + std::abs(step(rng)) * 0.3;
    const double low = std::min(open, price) - std::abs(step(rng)) * 0.3;
    // Each bar becomes a MarketData of its own, one point per push; times step by 60, volume is
    // fixed at 1000 and amount is 1000 times the close.
    out.push_back(market::FromBars({market::Bar{1700000000 + i * 60, open, high, low, price, 1000, 1000 * price}}));
  }
  return out;
}

// Compiles once, then replays the history outside the timed loop to build a warm state; each
// iteration restarts from that same state, so the history length changes the state's size but not
// the number of pushes measured.
void pushes(benchmark::State& state, std::string_view formula) {
  const int64_t history = state.range(0);
  shared::ParseResult parsed = shared::Parse(formula, "tdx");
  compiler::CompileResult compiled =
      compiler::Compile(parsed.Program, {}, compiler::Limits{512, 10000, 128, kMaxPeriod});
  if (!parsed.Diagnostics.empty() || !compiled.Diagnostics.empty()) {
    state.SkipWithError("formula does not compile");
    return;
  }
  // One series covers history and measured bars, so the measured bars continue the warmed ones;
  // with Arg(1000), 2000 bars are made and indices 1000 to 1999 are timed.
  const std::vector<market::MarketData> data = bars(history + kMeasured);
  runtime::AppendState warm = runtime::NewAppendState();
  for (int64_t i = 0; i < history; ++i) {
    auto point = runtime::ExecuteAppendPoint(&compiled.Program, data[static_cast<size_t>(i)], kMaxPeriod, {}, &warm);
    if (!point) {
      state.SkipWithError(point.error().Message().c_str());
      return;
    }
    // Each push returns the state for the next bar; it is moved back in so the following push sees
    // it.
    warm = std::move(point->Next);
  }
  for (auto _ : state) {
    // A copy, not a move, because warm must stay intact for the next iteration; the copy is inside
    // the timed loop.
    runtime::AppendState current = warm;
    for (int64_t i = history; i < history + kMeasured; ++i) {
      auto point =
          runtime::ExecuteAppendPoint(&compiled.Program, data[static_cast<size_t>(i)], kMaxPeriod, {}, &current);
      if (!point) {
        state.SkipWithError(point.error().Message().c_str());
        return;
      }
      current = std::move(point->Next);
    }
    benchmark::DoNotOptimize(current);
  }
  // kMeasured per iteration divided by the time gives pushes per second, e.g. 1000 pushes in 2 ms
  // report 500,000.
  state.counters["pushes_per_second"] =
      benchmark::Counter(static_cast<double>(kMeasured), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AppendMacd(benchmark::State& state) { pushes(state, kMacd); }
void BM_AppendKdj(benchmark::State& state) { pushes(state, kKdj); }
BENCHMARK(BM_AppendMacd)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
void BM_AppendWindows(benchmark::State& state) { pushes(state, kWindows); }
BENCHMARK(BM_AppendKdj)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendWindows)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
