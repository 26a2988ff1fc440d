// Whole-series kernels over 100,000 bars; "per_bar" is the time per bar. The window kernels run
// at period 20; each recursive average runs beside "chain/...", the bare loop of the operations
// its recurrence fixes, which bounds how fast the kernel can be.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "bridge/serve/serve.h"
#include "formula/functions/common/extrema.h"
#include "formula/functions/common/logic.h"
#include "formula/functions/common/moving.h"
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

// perBar reports the time per bar of one iteration over the whole series.
void perBar(benchmark::State& state) {
  state.counters["per_bar"] = benchmark::Counter(static_cast<double>(kBars),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// kernel runs one call per iteration over the whole series.
template <class Kernel>
void kernel(benchmark::State& state, Kernel call) {
  for (auto _ : state) benchmark::DoNotOptimize(call());
  perBar(state);
}

// A constant argument: a period, a DMA coefficient or a TMA weight on every bar.
const value::FloatSeries& everywhere(double v) {
  static std::map<double, value::FloatSeries> made;  // entries stay where they are
  auto it = made.find(v);
  if (it == made.end()) it = made.emplace(v, value::Constant(kBars, v)).first;
  return it->second;
}

BENCHMARK_CAPTURE(kernel, REF, [] { return functions::DynamicREF(data().close, everywhere(10), 100000); });
BENCHMARK_CAPTURE(kernel, MA, [] { return functions::DynamicMA(data().close, everywhere(20), 100000); });
BENCHMARK_CAPTURE(kernel, SUM, [] { return functions::SUM(data().close, 20); });
BENCHMARK_CAPTURE(kernel, COUNT, [] { return functions::COUNT(data().signal, 20); });
BENCHMARK_CAPTURE(kernel, HHV, [] { return functions::HHV(data().high, 20); });
BENCHMARK_CAPTURE(kernel, LLV, [] { return functions::LLV(data().low, 20); });
BENCHMARK_CAPTURE(kernel, BARSLAST, [] { return functions::BARSLAST(data().signal); });
BENCHMARK_CAPTURE(kernel, EXIST, [] { return functions::EXIST(data().signal, 20); });
BENCHMARK_CAPTURE(kernel, SAR, [] { return functions::ParabolicSAR(data().high, data().low, 10, 2, 20); });

// bare runs `loop(x, out)` over the closes, writing into a result allocated once: the window
// arithmetic of a kernel with no validity at all, as a library that keeps no flags computes it.
// It shows what the machine gives at the moment, for comparing the kernels on a busy machine.
template <class Loop>
void bare(benchmark::State& state, Loop loop) {
  const std::vector<double>& x = data().close.Values;
  std::vector<double> out(x.size());
  for (auto _ : state) {
    loop(x.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  perBar(state);
}

constexpr int64_t kPeriod = 20;

// The running sum: add the entering bar, then subtract the leaving one; the mean divides it.
template <bool Mean>
void bareSum(const double* x, double* out) {
  double total = 0;
  int64_t i = 0;
  for (; i < kPeriod - 1; ++i) total += x[i];
  for (; i < kBars; ++i) {
    total += x[i];
    out[i] = Mean ? total / static_cast<double>(kPeriod) : total;
    total -= x[i - kPeriod + 1];
  }
}

BENCHMARK_CAPTURE(bare, SUM, bareSum<false>);
BENCHMARK_CAPTURE(bare, MA, bareSum<true>);
// The highest value: kept with its bar, and searched again only when that bar leaves.
BENCHMARK_CAPTURE(bare, HHV, [](const double* x, double* out) {
  int64_t at = -1;
  double highest = 0;
  for (int64_t i = kPeriod - 1; i < kBars; ++i) {
    const int64_t start = i - kPeriod + 1;
    if (at < start) {
      at = start;
      highest = x[at];
      for (int64_t j = start + 1; j <= i; ++j) {
        if (x[j] >= highest) {
          highest = x[j];
          at = j;
        }
      }
    } else if (x[i] >= highest) {
      highest = x[i];
      at = i;
    }
    out[i] = highest;
  }
});

// chain runs `step(x, y)` over the closes, each result feeding the next step and stored, with no
// validity handling: the latency of the recurrence alone.
template <class Step>
void chain(benchmark::State& state, Step step) {
  const std::vector<double>& input = data().close.Values;
  std::vector<double> out(input.size());
  for (auto _ : state) {
    const double* x = input.data();
    double* to = out.data();
    double y = x[0];
    for (int64_t i = 1; i < kBars; ++i) to[i] = y = step(x[i], y);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  perBar(state);
}

// The chains take their constants as literals: no exact rewrite the compiler may make of them
// (x * 2 as x + x, say) touches the dependent operations, and values held in memory made some
// chains slower than their kernels.
BENCHMARK_CAPTURE(kernel, EMA, [] { return functions::DynamicEMA(data().close, everywhere(20), 100000); });
BENCHMARK_CAPTURE(chain, EMA, [](double x, double y) { return ((x + x) + (20.0 - 1) * y) / (20.0 + 1); });
BENCHMARK_CAPTURE(kernel, EXPMEMA, [] { return functions::EXPMEMA(data().close, 20); });
BENCHMARK_CAPTURE(chain, EXPMEMA, [](double x, double y) { return x * (2.0 / 21) + y * (1 - 2.0 / 21); });
BENCHMARK_CAPTURE(kernel, SMA, [] { return functions::SMA(data().close, 20, 2); });
BENCHMARK_CAPTURE(chain, SMA, [](double x, double y) { return (x * 2.0 + y * 18.0) / 20.0; });
BENCHMARK_CAPTURE(kernel, DMA, [] { return functions::DMA(data().close, everywhere(0.1)); });
BENCHMARK_CAPTURE(chain, DMA, [](double x, double y) { return (x - y) * 0.1 + y; });
BENCHMARK_CAPTURE(kernel, TMA, [] { return functions::TMA(data().close, everywhere(0.6), everywhere(0.3)); });
BENCHMARK_CAPTURE(chain, TMA, [](double x, double y) { return x * 0.3 + y * 0.6; });

}  // namespace
