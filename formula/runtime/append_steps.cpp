// The one-bar steps of the averages, REF, the window extrema and FILTER. Each reproduces, bit
// for bit, what its whole-series kernel gives on the newest bar of everything pushed so far, so
// every floating-point expression below is written in the kernel's own order of operations.
#include <array>
#include <cmath>

#include "common/format.h"
#include "formula/functions/common/elementwise.h"
#include "formula/functions/common/periods.h"
#include "formula/runtime/append_steps.h"
#include "formula/runtime/arguments.h"

namespace runtime {

using value::FloatSeries;

namespace {

using Out = common::Result<FloatSeries>;

// Bar: what a step reads of one argument on the bar.
struct Bar {
  double value = 0;
  bool valid = false;

  bool present() const { return valid && std::isfinite(value); }
};

Bar barOf(const FloatSeries& series) {
  if (series.Values.empty()) return {};
  return {series.Values[0], series.Valid[0] != 0};
}

FloatSeries absent() { return value::NewSeries(1); }

FloatSeries output(double y) {
  FloatSeries out = value::NewSeries(1);
  out.Set(0, y);
  return out;
}

// shown: the kernels write a result only when it is finite.
FloatSeries shown(double y) { return std::isfinite(y) ? output(y) : absent(); }

// Context: one step's call, with the arguments it evaluates.
struct Context {
  const ir::Expr& Call;
  const Environment& Env;
  int64_t MaxPeriod;
  std::span<const int64_t> Times;
  AppendState& State;
  const ExecutionContext& Execution;

  common::Result<FloatSeries> Arg(size_t k) const {
    return evalAppend(Call.Args[k], Env, MaxPeriod, Times, State, Execution);
  }
  common::Result<Bar> ArgBar(size_t k) const {
    const FloatSeries series = TR_TRY(Arg(k));
    return barOf(series);
  }
  // Period: a period argument through the constant-integer conversion.
  common::Result<int64_t> Period(size_t k, int64_t minimum) const {
    const FloatSeries series = TR_TRY(Arg(k));
    return integerArg(series, minimum, MaxPeriod, false);
  }
};

common::Result<void> expectCount(const ir::Expr& call, size_t count) {
  if (call.Args.size() == count) return {};
  return common::Fail(common::Errorf("%s expects %d arguments", call.Name, static_cast<int64_t>(count)));
}

// inlinePeriod: a period read bar by bar as the per-bar kernels read it. nullopt: the bar has no
// period, which shows nothing and is no error.
common::Result<std::optional<int64_t>> inlinePeriod(const FloatSeries& periods, int64_t minimum, int64_t maxPeriod) {
  int64_t period = 0;
  const functions::PeriodStatus status = functions::checkPeriod(periods, 0, minimum, maxPeriod, false, period);
  if (status == functions::PeriodStatus::kAbsent) return std::optional<int64_t>();
  if (status != functions::PeriodStatus::kValid) {
    return common::Fail(functions::periodError(status, 0, minimum, maxPeriod));
  }
  return std::optional<int64_t>(period);
}

common::Result<std::optional<int64_t>> namedInlinePeriod(std::string_view name, const FloatSeries& periods,
                                                         int64_t minimum, int64_t maxPeriod) {
  auto period = inlinePeriod(periods, minimum, maxPeriod);
  if (!period) return common::Fail(common::Wrap(name, std::move(period.error())));
  return period;
}

size_t historyCap(int64_t maxPeriod) { return static_cast<size_t>(std::max<int64_t>(maxPeriod, 0)) + 1; }

}  // namespace

Out evalAppendMA(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                 AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const FloatSeries periods = TR_TRY(c.Arg(1));

  maAppendState entry = state.ma.Get(call);
  const size_t cap = historyCap(maxPeriod);
  if (entry.prefixes.empty()) entry.prefixes.Push({}, cap);
  maAppendPrefix next = entry.prefixes.FromNewest(0);
  if (x.present()) {
    next.prefixSum = next.prefixSum + x.value;
  } else {
    next.prefixInvalid += 1;
  }
  entry.prefixes.Push(next, cap);
  state.ma.Put(call, entry);

  const std::optional<int64_t> N = TR_TRY(namedInlinePeriod("MA", periods, 1, maxPeriod));
  if (!N) return absent();
  const auto n = static_cast<size_t>(*N);
  if (entry.prefixes.size() < n + 1) return absent();
  const maAppendPrefix& start = entry.prefixes.FromNewest(n);
  if (start.prefixInvalid != next.prefixInvalid) return absent();
  return shown((next.prefixSum - start.prefixSum) / static_cast<double>(*N));
}

Out evalAppendREF(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                  AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const FloatSeries periods = TR_TRY(c.Arg(1));

  pointListAppendState entry = state.refHistory.Get(call);
  entry.points.Push({x.value, x.valid}, historyCap(maxPeriod));
  state.refHistory.Put(call, entry);

  const std::optional<int64_t> N = TR_TRY(namedInlinePeriod("REF", periods, 0, maxPeriod));
  if (!N || static_cast<size_t>(*N) >= entry.points.size()) return absent();
  const extremaAppendPoint& p = entry.points.FromNewest(static_cast<size_t>(*N));
  return p.valid && std::isfinite(p.value) ? output(p.value) : absent();
}

// windowPeriod: the period of a fixed window, checked against the one its node started with.
common::Result<void> samePeriod(std::string_view label, int64_t stored, int64_t n) {
  if (stored != 0 && stored != n) {
    return common::Fail(common::Errorf("%s append period changed from %d to %d", label, stored, n));
  }
  return {};
}

template <bool High>
Out evalAppendExtrema(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                      std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const int64_t n = TR_TRY(c.Period(1, 1));
  extremaAppendState entry = state.extrema.Get(call);
  TR_TRY(samePeriod(call.Name, entry.period, n));
  entry.window.Push({x.value, x.valid}, static_cast<size_t>(n));
  entry.period = n;
  state.extrema.Put(call, entry);

  // Of equal values the newest stands, as in the whole-series window (it tells +0 from -0).
  bool clean = true;
  bool first = true;
  double extreme = 0;
  entry.window.ForEach([&](const extremaAppendPoint& p) {
    clean = clean && p.valid;
    if (first || (High ? p.value >= extreme : p.value <= extreme)) extreme = p.value;
    first = false;
  });
  return clean ? shown(extreme) : absent();
}

template <bool Weighted>
Out evalAppendSMA(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                  AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, Weighted ? 3 : 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const int64_t n = TR_TRY(c.Period(1, 1));
  const int64_t m = Weighted ? TR_TRY(c.Period(2, 1)) : 1;
  if (n < m) return common::Fail("SMA weight must be between 1 and period");
  // The flag alone decides: this average does not test the value for finiteness.
  if (!x.valid) return absent();
  emaAppendState entry = state.sma.Get(call);
  const auto M = static_cast<double>(m);
  const auto N = static_cast<double>(n);
  const auto rest = static_cast<double>(n - m);
  entry.previous = entry.seeded ? (x.value * M + entry.previous * rest) / N : x.value;
  entry.seeded = true;
  state.sma.Put(call, entry);
  return shown(entry.previous);
}

Out evalAppendEMA(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                  AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const FloatSeries periods = TR_TRY(c.Arg(1));
  const std::optional<int64_t> N = TR_TRY(inlinePeriod(periods, 1, maxPeriod));
  if (!N || !x.present()) return absent();
  emaAppendState entry = state.ema.Get(call);
  if (entry.seeded) {
    const auto p = static_cast<double>(*N);
    entry.previous = ((x.value + x.value) + (p - 1) * entry.previous) / (p + 1);
  } else {
    entry.previous = x.value;
    entry.seeded = true;
  }
  state.ema.Put(call, entry);
  return shown(entry.previous);
}

Out evalAppendEXPMEMA(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                      std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const int64_t n = TR_TRY(c.Period(1, 1));
  if (!x.present()) return absent();
  recurrenceAppendState entry = state.recurrences.Get(call);
  // n+1 cannot overflow in unsigned form.
  const double alpha = 2.0 / static_cast<double>(static_cast<uint64_t>(n) + 1);
  entry.previous = entry.seeded ? x.value * alpha + entry.previous * (1 - alpha) : x.value;
  entry.seeded = true;
  entry.validBars += 1;
  state.recurrences.Put(call, entry);
  return entry.validBars >= n ? shown(entry.previous) : absent();
}

Out evalAppendWMA(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                  AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const int64_t n = TR_TRY(c.Period(1, 1));
  extremaAppendState entry = state.weightedWindows.Get(call);
  TR_TRY(samePeriod("WMA", entry.period, n));
  entry.window.Push({x.value, x.present()}, static_cast<size_t>(n));
  entry.period = n;
  state.weightedWindows.Put(call, entry);
  if (entry.window.size() < static_cast<size_t>(n)) return absent();

  bool clean = true;
  double sum = 0;
  double weight = 0;
  entry.window.ForEach([&](const extremaAppendPoint& p) {
    clean = clean && p.valid;
    weight += 1;
    sum += weight * p.value;
  });
  if (!clean) return absent();
  // n*(n+1)/2 exactly, whatever the period, then converted once.
  const auto wide = static_cast<unsigned __int128>(n);
  return shown(sum / static_cast<double>(wide * (wide + 1) / 2));
}

template <Coefficients Kind>
Out evalAppendCoefficientAverage(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                                 std::span<const int64_t> times, AppendState& state,
                                 const ExecutionContext& execution) {
  constexpr bool two = Kind == Coefficients::TMA;
  TR_TRY(expectCount(call, two ? 3 : 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const Bar a = TR_TRY(c.ArgBar(1));
  const Bar b = two ? TR_TRY(c.ArgBar(2)) : Bar{0, true};
  if (!x.present() || !a.present() || !b.present()) return absent();
  if (two) {
    if (a.value >= 1 || b.value >= 1) return common::Fail("TMA coefficients at bar 0 must be less than 1");
  } else if (Kind == Coefficients::DMA && (a.value <= 0 || a.value >= 1)) {
    return common::Fail("DMA coefficient at bar 0 is outside its documented bounds");
  } else if (Kind == Coefficients::AMA && a.value >= 1) {
    return common::Fail("AMA coefficient at bar 0 is outside its documented bounds");
  }
  recurrenceAppendState entry = state.recurrences.Get(call);
  const double y = entry.previous;
  double v = x.value;
  if (entry.seeded) v = two ? x.value * b.value + y * a.value : (x.value - y) * a.value + y;
  if (!std::isfinite(v)) return common::Fail(common::Errorf("%s produced a non-finite result at bar 0", call.Name));
  entry.previous = v;
  entry.seeded = true;
  state.recurrences.Put(call, entry);
  return output(v);
}

Out evalAppendFilter(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                     AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const int64_t n = TR_TRY(c.Period(1, 0));
  integerAppendState entry = state.filterSuppressed.Get(call);
  FloatSeries out = absent();
  if (!x.present()) {
    if (entry.value > 0) --entry.value;
  } else if (entry.value > 0) {
    --entry.value;
    out = output(0);
  } else {
    out = output(x.value);
    if (functions::truthy(x.value)) entry.value = n;
  }
  state.filterSuppressed.Put(call, entry);
  return out;
}

template Out evalAppendExtrema<true>(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
                                     AppendState&, const ExecutionContext&);
template Out evalAppendExtrema<false>(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
                                      AppendState&, const ExecutionContext&);
template Out evalAppendSMA<true>(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>, AppendState&,
                                 const ExecutionContext&);
template Out evalAppendSMA<false>(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
                                  AppendState&, const ExecutionContext&);
template Out evalAppendCoefficientAverage<Coefficients::DMA>(const ir::Expr&, const Environment&, int64_t,
                                                             std::span<const int64_t>, AppendState&,
                                                             const ExecutionContext&);
template Out evalAppendCoefficientAverage<Coefficients::AMA>(const ir::Expr&, const Environment&, int64_t,
                                                             std::span<const int64_t>, AppendState&,
                                                             const ExecutionContext&);
template Out evalAppendCoefficientAverage<Coefficients::TMA>(const ir::Expr&, const Environment&, int64_t,
                                                             std::span<const int64_t>, AppendState&,
                                                             const ExecutionContext&);

}  // namespace runtime
