// Whole-series kernels over 100,000 bars; "per_bar" is the time per bar.
#include <benchmark/benchmark.h>

#include <random>

#include "bridge/serve/serve.h"
#include "formula/functions/common/logic.h"
#include "formula/functions/common/positions.h"
#include "formula/functions/common/reference.h"
#include "formula/functions/common/special.h"
#include "common/memory.h"

namespace {

constexpr int64_t kBars = 100000;

// Freed memory is kept for reuse as toolrelay keeps it; otherwise each call's fresh result pages
// fault in again and the page faults, slow on these machines, hide the kernels' own cost.
const bool kTuned = [] {
  common::TuneAllocator();
  return true;
}();

// A random walk of closes with highs and lows around them, a true/false signal, and one absent
// bar in a thousand so the kernels take their slow branches too.
struct Data {
  value::FloatSeries close, high, low, signal;
  Data() : close(value::NewSeries(kBars)), high(value::NewSeries(kBars)), low(value::NewSeries(kBars)),
           signal(value::NewSeries(kBars)) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0, 1);
    double price = 100;
    for (int64_t i = 0; i < kBars; ++i) {
      price += step(rng) * 0.5;
      if (rng() % 1000 == 0) continue;
      close.Set(i, price);
      high.Set(i, price + 0.5 + std::abs(step(rng)));
      low.Set(i, price - 0.5 - std::abs(step(rng)));
      signal.Set(i, rng() % 7 == 0 ? 1 : 0);
    }
  }
};

const Data& data() {
  static const Data d;
  return d;
}

// kernel runs one call per iteration over the whole series.
template <class Kernel>
void kernel(benchmark::State& state, Kernel call) {
  for (auto _ : state) benchmark::DoNotOptimize(call());
  state.counters["per_bar"] = benchmark::Counter(static_cast<double>(kBars),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

const value::FloatSeries& tenEverywhere() {
  static const value::FloatSeries periods = value::Constant(kBars, 10);
  return periods;
}

BENCHMARK_CAPTURE(kernel, REF, [] { return functions::DynamicREF(data().close, tenEverywhere(), 100000); });
BENCHMARK_CAPTURE(kernel, SUM, [] { return functions::SUM(data().close, 20); });
BENCHMARK_CAPTURE(kernel, COUNT, [] { return functions::COUNT(data().signal, 20); });
BENCHMARK_CAPTURE(kernel, BARSLAST, [] { return functions::BARSLAST(data().signal); });
BENCHMARK_CAPTURE(kernel, EXIST, [] { return functions::EXIST(data().signal, 20); });
BENCHMARK_CAPTURE(kernel, SAR, [] { return functions::ParabolicSAR(data().high, data().low, 10, 2, 20); });

}  // namespace
