// Window and average kernels over 100,000 bars at periods 20 and 10,000; "per_bar" is the time
// per bar. Selection kernels (HHV, LLV and their positions) must not grow with the period.
#include <benchmark/benchmark.h>

#include <random>

#include "common/memory.h"
#include "formula/functions/common/extrema.h"
#include "formula/functions/common/moving.h"
#include "formula/functions/common/ranking.h"
#include "formula/functions/common/statistics.h"

namespace {

constexpr int64_t kBars = 100000;
constexpr int64_t kLimit = 100000;

// Measure what toolrelay sees: it keeps freed memory for reuse, so results and temporaries do not
// fault in fresh pages on every call.
const bool kTuned = [] {
  common::TuneAllocator();
  return true;
}();

// A random walk with a few absent bars early on, so the kernels take their slow branches too while
// most windows, even of 10,000 bars, are complete and computed.
const value::FloatSeries& closes() {
  static const value::FloatSeries series = [] {
    value::FloatSeries s = value::NewSeries(kBars);
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0, 1);
    double price = 100;
    for (int64_t i = 0; i < kBars; ++i) {
      price += step(rng) * 0.5;
      if (i >= 2000 || i % 200 != 0) s.Set(static_cast<size_t>(i), price);
    }
    return s;
  }();
  return series;
}

void perBar(benchmark::State& state) {
  state.counters["per_bar"] = benchmark::Counter(static_cast<double>(kBars),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// Runs `kernel(input, period)` with the period of the benchmark's argument.
template <class Kernel>
void run(benchmark::State& state, const Kernel& kernel) {
  const int64_t period = state.range(0);
  for (auto _ : state) benchmark::DoNotOptimize(kernel(closes(), period));
  perBar(state);
}

// The per-bar period kernels take their period as a series.
template <class Kernel>
void runPerBar(benchmark::State& state, const Kernel& kernel) {
  const auto periods = value::Constant(kBars, static_cast<double>(state.range(0)));
  run(state, [&](const value::FloatSeries& x, int64_t) { return kernel(x, periods, kLimit); });
}

void BM_MA(benchmark::State& s) { runPerBar(s, functions::DynamicMA); }
void BM_EMA(benchmark::State& s) { runPerBar(s, functions::DynamicEMA); }
void BM_STD(benchmark::State& s) { runPerBar(s, functions::STD); }
void BM_SMA(benchmark::State& s) { run(s, [](const value::FloatSeries& x, int64_t p) { return functions::SMA(x, p, 1); }); }
void BM_WMA(benchmark::State& s) { run(s, functions::WMA); }
void BM_HHV(benchmark::State& s) { run(s, functions::HHV); }
void BM_LLV(benchmark::State& s) { run(s, functions::LLV); }
void BM_HHVBARS(benchmark::State& s) { run(s, functions::HHVBARS); }
void BM_LLVBARS(benchmark::State& s) { run(s, functions::LLVBARS); }
void BM_HOD(benchmark::State& s) { run(s, functions::HOD); }
void BM_LOD(benchmark::State& s) { run(s, functions::LOD); }
void BM_FINDHIGH(benchmark::State& s) {
  run(s, [](const value::FloatSeries& x, int64_t p) {
    return functions::findExtrema(x, 0, p, p / 2, kLimit, true, false, "FINDHIGH");
  });
}
void BM_HHVLLV(benchmark::State& s) {
  run(s, [](const value::FloatSeries& x, int64_t p) { return functions::HHVLLV(x, 0, p, 0); });
}

}  // namespace

BENCHMARK(BM_MA)->Arg(20)->Arg(10000);
BENCHMARK(BM_EMA)->Arg(20)->Arg(10000);
BENCHMARK(BM_SMA)->Arg(20)->Arg(10000);
BENCHMARK(BM_HHV)->Arg(20)->Arg(10000);
BENCHMARK(BM_LLV)->Arg(20)->Arg(10000);
BENCHMARK(BM_HHVBARS)->Arg(20)->Arg(10000);
BENCHMARK(BM_LLVBARS)->Arg(20)->Arg(10000);
BENCHMARK(BM_HHVLLV)->Arg(20)->Arg(10000);
BENCHMARK(BM_FINDHIGH)->Arg(20)->Arg(10000);
BENCHMARK(BM_HOD)->Arg(20)->Arg(10000);
BENCHMARK(BM_LOD)->Arg(20)->Arg(10000);
BENCHMARK(BM_STD)->Arg(20)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WMA)->Arg(20)->Arg(10000)->Unit(benchmark::kMillisecond);
