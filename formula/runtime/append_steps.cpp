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

// Template selectors: each enum picks what a shared step template computes. Coefficients picks the
// recurrence form in evalAppendCoefficientAverage, Deviation the statistic in evalAppendVariance,
// and Direction the signal in evalAppendDirectionalSignal.
enum class Coefficients : uint8_t { DMA, AMA, TMA };
enum class Deviation : uint8_t { AVEDEV, DEVSQ, STD, STDP, VAR, VARP };
enum class Direction : uint8_t { UPNDAY, DOWNNDAY, LONGCROSS };
// Position picks the scan in evalAppendPositionWindow: the oldest nonzero value, the newest
// highest or lowest value, or a rank against the current value.
enum class Position : uint8_t { BARSSINCEN, HHVBARS, LLVBARS, HOD, LOD };
// Since picks both the NodeMap and the distance rule that evalAppendBarPosition uses.
enum class Since : uint8_t { BARSCOUNT, BARSLAST, BARSSINCE };

namespace {

using Out = common::Result<FloatSeries>;

// Bar: what a step reads of one argument on the bar.
struct Bar {
  double value = 0;
  bool valid = false;

  // present needs both the flag and a finite value; steps that follow a kernel which tests only
  // the flag read `valid` instead.
  bool present() const { return valid && std::isfinite(value); }
};

// Only slot 0 is read; an empty series reads as an invalid bar with value 0.
Bar barOf(const FloatSeries& series) {
  if (series.Values.empty()) return {};
  return {series.Values[0], series.Valid[0] != 0};
}

// A fresh one-slot series, never Set, stands for a bar with no result.
FloatSeries absent() { return value::NewSeries(1); }

// Writes y through Set even when y is not finite; use shown to drop non-finite results.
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
  // State is held by reference, so evaluating an argument advances the same tables as the step
  // itself.
  AppendState& State;
  const ExecutionContext& Execution;

  // Each call advances any stateful calls inside argument k, so a step evaluates each argument
  // exactly once per bar.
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
    // Unlike inlinePeriod there is no absent result here: the period is either a whole number or
    // the push fails.
    return integerArg(series, minimum, MaxPeriod, false);
  }
};

// Example: MA given 3 arguments fails with "MA expects 2 arguments".
common::Result<void> expectCount(const ir::Expr& call, size_t count) {
  if (call.Args.size() == count) return {};
  return common::Fail(common::Errorf("%s expects %d arguments", call.Name, static_cast<int64_t>(count)));
}

// inlinePeriod: a period read bar by bar as the per-bar kernels read it. nullopt: the bar has no
// period, which shows nothing and is no error.
common::Result<std::optional<int64_t>> inlinePeriod(const FloatSeries& periods, int64_t minimum, int64_t maxPeriod) {
  int64_t period = 0;
  const functions::PeriodStatus status = functions::checkPeriod(periods, 0, minimum, maxPeriod, false, period);
  // An absent period is not an error and yields nullopt; every other non-valid status becomes
  // periodError's message for bar 0.
  if (status == functions::PeriodStatus::kAbsent) return std::optional<int64_t>();
  if (status != functions::PeriodStatus::kValid) {
    return common::Fail(functions::periodError(status, 0, minimum, maxPeriod));
  }
  return std::optional<int64_t>(period);
}

common::Result<std::optional<int64_t>> namedInlinePeriod(std::string_view name, const FloatSeries& periods,
                                                         int64_t minimum, int64_t maxPeriod) {
  auto period = inlinePeriod(periods, minimum, maxPeriod);
  // The function name is wrapped onto any period error; an absent or valid period passes through
  // unchanged.
  if (!period) return common::Fail(common::Wrap(name, std::move(period.error())));
  return period;
}

// One more entry than maxPeriod, so the longest window still reaches the prefix just before it; a
// negative maxPeriod gives 1. Example: maxPeriod 250 keeps 251 entries.
size_t historyCap(int64_t maxPeriod) { return static_cast<size_t>(std::max<int64_t>(maxPeriod, 0)) + 1; }

}  // namespace

Out evalAppendMA(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                 AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const FloatSeries periods = TR_TRY(c.Arg(1));

  // The first push also stores a zero prefix, so after n bars FromNewest(n) is the zero record and
  // the window covers every bar.
  maAppendState entry = state.ma.Get(call);
  const size_t cap = historyCap(maxPeriod);
  if (entry.prefixes.empty()) entry.prefixes.Push({}, cap);
  maAppendPrefix next = entry.prefixes.FromNewest(0);
  // An absent bar adds nothing to the sum but raises prefixInvalid, so every window that spans it
  // reads as absent.
  if (x.present()) {
    next.prefixSum = next.prefixSum + x.value;
  } else {
    next.prefixInvalid += 1;
  }
  entry.prefixes.Push(next, cap);
  // The state is stored before the period is read, so a bar whose period is absent still enters
  // the history.
  state.ma.Put(call, entry);

  const std::optional<int64_t> N = TR_TRY(namedInlinePeriod("MA", periods, 1, maxPeriod));
  if (!N) return absent();
  const auto n = static_cast<size_t>(*N);
  // n bars need n+1 prefixes. Example: N=3 after 3 bars gives 4 prefixes; start is the zero record
  // and the mean is the sum over 3.
  if (entry.prefixes.size() < n + 1) return absent();
  const maAppendPrefix& start = entry.prefixes.FromNewest(n);
  // The invalid counts differ exactly when an absent bar lies inside the window.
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
  // Pushed with the raw flag; finiteness is tested only when a point is read.
  entry.points.Push({x.value, x.valid}, historyCap(maxPeriod));
  state.refHistory.Put(call, entry);

  const std::optional<int64_t> N = TR_TRY(namedInlinePeriod("REF", periods, 0, maxPeriod));
  // N=0 reads this bar; an N beyond the history is absent. Example: after 5 bars REF(X,4) reads
  // the first bar and REF(X,5) is absent.
  if (!N || static_cast<size_t>(*N) >= entry.points.size()) return absent();
  const extremaAppendPoint& p = entry.points.FromNewest(static_cast<size_t>(*N));
  return p.valid && std::isfinite(p.value) ? output(p.value) : absent();
}

// windowPeriod: the period of a fixed window, checked against the one its node started with.
common::Result<void> samePeriod(std::string_view label, int64_t stored, int64_t n) {
  // A stored 0 means no period has been fixed yet. Later a different period fails, because the
  // window was trimmed to the old length. Example: fixed at 5 and then given 6 gives "... append
  // period changed from 5 to 6".
  if (stored != 0 && stored != n) {
    return common::Fail(common::Errorf("%s append period changed from %d to %d", label, stored, n));
  }
  return {};
}

// High true keeps the largest value in the window, false the smallest.
template <bool High>
Out evalAppendExtrema(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                      std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  // A constant-integer period of at least 1, which is also the window's cap.
  const int64_t n = TR_TRY(c.Period(1, 1));
  extremaAppendState entry = state.extrema.Get(call);
  TR_TRY(samePeriod(call.Name, entry.period, n));
  // The window holds at most n points; before n bars it covers every bar seen, so output starts on
  // the first bar.
  entry.window.Push({x.value, x.valid}, static_cast<size_t>(n));
  entry.period = n;
  state.extrema.Put(call, entry);

  // Of equal values the newest stands, as in the whole-series window (it tells +0 from -0).
  bool clean = true;
  bool first = true;
  double extreme = 0;
  entry.window.ForEach([&](const extremaAppendPoint& p) {
    // Only the flag makes a point absent; a non-finite value still takes part in the scan, and
    // shown drops a non-finite extreme.
    clean = clean && p.valid;
    if (first || (High ? p.value >= extreme : p.value <= extreme)) extreme = p.value;
    first = false;
  });
  return clean ? shown(extreme) : absent();
}

template <bool Weighted>
Out evalAppendSMA(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                  AppendState& state, const ExecutionContext& execution) {
  // Weighted takes X, N, M; otherwise M is 1 and only X and N are read.
  TR_TRY(expectCount(call, Weighted ? 3 : 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const int64_t n = TR_TRY(c.Period(1, 1));
  const int64_t m = Weighted ? TR_TRY(c.Period(2, 1)) : 1;
  // Example: SMA(X,3,5) fails, since the weight is above the period.
  if (n < m) return common::Fail("SMA weight must be between 1 and period");
  // The flag alone decides: this average does not test the value for finiteness.
  if (!x.valid) return absent();
  // An absent bar returns before the state is read, so the recurrence skips it and resumes from
  // the last output.
  emaAppendState entry = state.sma.Get(call);
  const auto M = static_cast<double>(m);
  const auto N = static_cast<double>(n);
  const auto rest = static_cast<double>(n - m);
  // The first valid bar seeds with x itself. Example: N=3, M=1, previous 10, x 13 gives (13·1 +
  // 10·2)/3 = 11.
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
  // The period is read on each bar; an absent period or a non-present x skips the bar and leaves
  // the state untouched.
  const std::optional<int64_t> N = TR_TRY(inlinePeriod(periods, 1, maxPeriod));
  if (!N || !x.present()) return absent();
  emaAppendState entry = state.ema.Get(call);
  if (entry.seeded) {
    const auto p = static_cast<double>(*N);
    // Example: p=3, previous 10, x 14 gives (28 + 2·10)/4 = 12; the first present bar seeds with
    // x.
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
  // The recurrence runs from the first present bar, but output waits for n present bars. Example:
  // n=3 gives alpha 0.5 and nothing on the first two present bars.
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
  // The flag stored is present(), so a non-finite value keeps the window absent until it leaves.
  entry.window.Push({x.value, x.present()}, static_cast<size_t>(n));
  entry.period = n;
  state.weightedWindows.Put(call, entry);
  // No output until the window holds n bars.
  if (entry.window.size() < static_cast<size_t>(n)) return absent();

  bool clean = true;
  double sum = 0;
  double weight = 0;
  entry.window.ForEach([&](const extremaAppendPoint& p) {
    clean = clean && p.valid;
    weight += 1;
    // Weights run 1..n from oldest to newest. Example: n=3 with values 1, 2, 3 gives (1 + 4 +
    // 9)/6.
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
  // TMA reads two coefficients, a on the previous output and b on the input. DMA and AMA read one,
  // and b is a present 1 so that it passes the checks.
  constexpr bool two = Kind == Coefficients::TMA;
  TR_TRY(expectCount(call, two ? 3 : 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const Bar a = TR_TRY(c.ArgBar(1));
  const Bar b = two ? TR_TRY(c.ArgBar(2)) : Bar{0, true};
  // Any non-present input shows nothing and leaves the recurrence as it was.
  if (!x.present() || !a.present() || !b.present()) return absent();
  if (two) {
    // The coefficients are checked on every bar; a value out of bounds fails the whole push rather
    // than just this bar.
    if (a.value >= 1 || b.value >= 1) return common::Fail("TMA coefficients at bar 0 must be less than 1");
  } else if (Kind == Coefficients::DMA && (a.value <= 0 || a.value >= 1)) {
    return common::Fail("DMA coefficient at bar 0 is outside its documented bounds");
  } else if (Kind == Coefficients::AMA && a.value >= 1) {
    return common::Fail("AMA coefficient at bar 0 is outside its documented bounds");
  }
  recurrenceAppendState entry = state.recurrences.Get(call);
  const double y = entry.previous;
  double v = x.value;
  // The first present bar seeds with x. DMA/AMA then give y + a·(x−y); example: a=0.5, y=10, x=14
  // gives 12. TMA gives b·x + a·y.
  if (entry.seeded) v = two ? x.value * b.value + y * a.value : (x.value - y) * a.value + y;
  // A non-finite result fails the push rather than being hidden as shown does.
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
  // Period minimum is 0, which suppresses no bars after a signal.
  const int64_t n = TR_TRY(c.Period(1, 0));
  // entry.value counts the bars still to suppress after the last signal.
  integerAppendState entry = state.filterSuppressed.Get(call);
  FloatSeries out = absent();
  if (!x.present()) {
    // An absent bar shows nothing but still uses up one suppressed bar.
    if (entry.value > 0) --entry.value;
  } else if (entry.value > 0) {
    --entry.value;
    // A suppressed present bar shows 0 instead of its value.
    out = output(0);
  } else {
    out = output(x.value);
    // A truthy value starts n suppressed bars. Example: n=2 and inputs 1, 1, 1, 1 give 1, 0, 0, 1.
    if (functions::truthy(x.value)) entry.value = n;
  }
  state.filterSuppressed.Put(call, entry);
  return out;
}

Out evalAppendSUM(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                  AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const Bar periodBar = TR_TRY(c.ArgBar(1));
  // The period is read straight from the bar and must be valid, finite and whole, or the push
  // fails.
  if (!periodBar.valid || !std::isfinite(periodBar.value) || std::trunc(periodBar.value) != periodBar.value) {
    return common::Fail("SUM period must be a finite integer");
  }
  // Period 0 asks for a running total since the node's first bar.
  if (periodBar.value < 0 || periodBar.value > static_cast<double>(maxPeriod)) {
    return common::Fail(common::Errorf("SUM period must be between 0 and %d", maxPeriod));
  }
  const auto p = static_cast<int64_t>(periodBar.value);
  sumAppendState entry = state.sums.Get(call);
  // Every bar pushes a point, so the window is empty only on the node's first bar; that bar fixes
  // the period.
  if (!entry.window.empty() && p != entry.period) return common::Fail("SUM period changed during append execution");
  entry.period = p;

  const bool present = x.present();
  FloatSeries out = absent();
  if (p > 0) {
    // The new bar is added before the leaving one is taken off, as the whole-series total does.
    const bool full = entry.window.size() == static_cast<size_t>(p);
    // The oldest of p remembered points is the one this bar pushes out; it is read before the Push
    // below overwrites it.
    const extremaAppendPoint leaving = full ? entry.window.FromNewest(static_cast<size_t>(p) - 1) : extremaAppendPoint{};
    if (present) {
      entry.sum += x.value;
    } else {
      // sum and invalid are kept incrementally over the window; invalid counts the absent bars in
      // it.
      entry.invalid += 1;
    }
    if (full) {
      if (leaving.valid) {
        entry.sum -= leaving.value;
      } else {
        entry.invalid -= 1;
      }
    }
    entry.window.Push({x.value, present}, static_cast<size_t>(p));
    // Example: p=3 and bars 1, 2, 3, 4 give nothing, nothing, 6, then 6 + 4 − 1 = 9.
    if (entry.window.size() == static_cast<size_t>(p) && entry.invalid == 0) out = shown(entry.sum);
  } else {
    // With period 0 each present bar adds to an unbounded total. An absent bar shows nothing and
    // does not reset it. The one-point window only marks that a period is fixed.
    if (present) {
      entry.sum += x.value;
      out = shown(entry.sum);
    }
    entry.window.Push({x.value, present}, 1);
  }
  state.sums.Put(call, entry);
  return out;
}

namespace {

// pushLogicalPrefix counts the bar into the node's prefixes and gives the record.
logicalWindowAppendState pushLogicalPrefix(const ir::Expr& call, const Bar& x, int64_t maxPeriod, AppendState& state) {
  logicalWindowAppendState entry = state.logicalWindows.Get(call);
  // Two more than maxPeriod: a logical range reads FromNewest(a+1) with a up to maxPeriod, so it
  // needs maxPeriod+2 prefixes.
  const size_t cap = static_cast<size_t>(std::max<int64_t>(maxPeriod, 0)) + 2;
  // A leading zero record lets the first window compare against counts from before any bar.
  if (entry.prefixes.empty()) entry.prefixes.Push({}, cap);
  logicalPrefix next = entry.prefixes.FromNewest(0);
  if (!x.present()) {
    next.invalidCount += 1;
  } else if (x.value != 0) {
    next.trueCount += 1;
  } else {
    next.falseCount += 1;
  }
  entry.prefixes.Push(next, cap);
  // bars counts every pushed bar, absent ones included.
  entry.bars += 1;
  state.logicalWindows.Put(call, entry);
  return entry;
}

}  // namespace

// appendIntegerValue: a one-bar bound as a whole number in [0, maximum]; nullopt when the bar
// is not valid.
common::Result<std::optional<int64_t>> appendIntegerValue(const FloatSeries& series, int64_t maximum) {
  const Bar bar = barOf(series);
  // An invalid bar gives nullopt. A valid one must be a whole number in [0, maximum] or the push
  // fails. Example: 2.5 fails, and 3 with maximum 250 gives 3.
  if (!bar.valid) return std::optional<int64_t>();
  if (!std::isfinite(bar.value) || std::trunc(bar.value) != bar.value) {
    return common::Fail("offset must be a finite integer");
  }
  if (bar.value < 0 || bar.value > static_cast<double>(maximum)) {
    return common::Fail(common::Errorf("offset must be between 0 and %d", maximum));
  }
  return std::optional<int64_t>(static_cast<int64_t>(bar.value));
}

Out evalAppendLogicalWindow(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                            std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const Bar periodBar = TR_TRY(c.ArgBar(1));
  // The bar is counted before the period is checked, so it enters the prefixes even when nothing
  // is shown or the period is absent.
  const logicalWindowAppendState entry = pushLogicalPrefix(call, x, maxPeriod, state);
  if (!periodBar.valid) return absent();
  if (!std::isfinite(periodBar.value) || std::trunc(periodBar.value) != periodBar.value) {
    return common::Fail(common::Errorf("%s period must be a finite integer", call.Name));
  }
  // One step serves COUNT, EVERY and, through the last return, any other name as an any-true test.
  const bool count = call.Name == "COUNT";
  const logicalPrefix& newest = entry.prefixes.FromNewest(0);
  // COUNT with a period of 0 or less counts trues since the node's first bar; this case tests only
  // the flag of x.
  if (count && periodBar.value <= 0) return x.valid ? output(static_cast<double>(newest.trueCount)) : absent();
  if (periodBar.value < 1 || periodBar.value > static_cast<double>(maxPeriod)) {
    return common::Fail(common::Errorf("%s period must be between 1 and %d", call.Name, maxPeriod));
  }
  const auto p = static_cast<int64_t>(periodBar.value);
  // This needs p counted bars; base is the prefix just before the window. Example: p=3 after 5
  // bars compares prefix 5 with prefix 2.
  if (entry.bars < p) return absent();
  const logicalPrefix& base = entry.prefixes.FromNewest(static_cast<size_t>(p));
  // An absent bar inside the window makes every form absent.
  if (newest.invalidCount != base.invalidCount) return absent();
  if (count) return output(static_cast<double>(newest.trueCount - base.trueCount));
  // EVERY is 1 when no bar in the window was false; absent bars were ruled out above.
  if (call.Name == "EVERY") return output(newest.falseCount == base.falseCount ? 1 : 0);
  return output(newest.trueCount - base.trueCount > 0 ? 1 : 0);
}

Out evalAppendLogicalRange(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                           std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 3));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const FloatSeries fromBar = TR_TRY(c.Arg(1));
  const FloatSeries toBar = TR_TRY(c.Arg(2));
  const logicalWindowAppendState entry = pushLogicalPrefix(call, x, maxPeriod, state);
  // The number of bars counted before this one.
  const int64_t seen = entry.bars - 1;
  auto from = appendIntegerValue(fromBar, maxPeriod);
  if (!from) return common::Fail(common::Errorf("%s argument 2: %w", call.Name, from.error()));
  auto to = appendIntegerValue(toBar, maxPeriod);
  if (!to) return common::Fail(common::Errorf("%s argument 3: %w", call.Name, to.error()));
  if (!*from || !*to) return absent();
  const int64_t a = **from;
  const int64_t b = **to;
  // a is the older offset and b the newer; both positive with a < b fails. A zero bound skips this
  // check.
  if (a > 0 && b > 0 && a < b) {
    return common::Fail(common::Errorf("%s argument 2 must not be less than argument 3", call.Name));
  }
  // A positive bound reaching further back than the bars seen gives absent.
  if ((a > 0 && a > seen) || (b > 0 && b > seen)) return absent();
  // The range covers the bars a back through b back. start is the prefix before bar a; a=0 uses
  // the zero record, so counts run from the node's first bar. Example: a=3, b=1 covers 3, 2 and 1
  // bars back and leaves out the current bar.
  const logicalPrefix start = a == 0 ? logicalPrefix{} : entry.prefixes.FromNewest(static_cast<size_t>(a) + 1);
  const logicalPrefix& end = entry.prefixes.FromNewest(static_cast<size_t>(b));
  if (end.invalidCount != start.invalidCount) return absent();
  const int64_t trues = end.trueCount - start.trueCount;
  // EXISTR is 1 when any bar in range is true; the other form is 1 when every bar in range is
  // true, i.e. trues equal the true-plus-false count.
  if (call.Name == "EXISTR") return output(trues > 0 ? 1 : 0);
  return output(trues == (end.trueCount + end.falseCount) - (start.trueCount + start.falseCount) ? 1 : 0);
}

namespace {

// clampTiny: a squared deviation this close below 0 is rounding noise, as in the whole series.
double clampTiny(double m) { return (m < 0 && m > -1e-12) ? 0 : m; }

// statisticWindow: the period of a rolling statistic read on the bar; nullopt when the bar has
// no period or the history is shorter than it.
template <class H>
common::Result<std::optional<int64_t>> statisticWindow(const ir::Expr& call, const FloatSeries& periods,
                                                       int64_t minimum, int64_t maxPeriod, const H& history) {
  const std::optional<int64_t> n = TR_TRY(namedInlinePeriod(call.Name, periods, minimum, maxPeriod));
  // nullopt when the bar has no period or fewer points are remembered than the period needs.
  if (!n || history.size() < static_cast<size_t>(*n)) return std::optional<int64_t>();
  return n;
}

// maxPeriod points, at least 1: a window of n reads only n points, with no leading prefix as in
// the averages.
size_t statisticCap(int64_t maxPeriod) { return static_cast<size_t>(std::max<int64_t>(maxPeriod, 1)); }

// The stored-point form of Bar::present.
bool present(const extremaAppendPoint& p) { return p.valid && std::isfinite(p.value); }

// PointWindow: a one-series statistic's history after the bar, and the bar's window over it.
struct PointWindow {
  // Points is the node's history after this bar; Size and Period are the window length as size_t
  // and int64_t.
  History<extremaAppendPoint> Points;
  size_t Size = 0;
  int64_t Period = 0;
};

// pointWindow evaluates X and N, remembers X, and gives the window when the bar has a period,
// enough history and no absent bar in it.
common::Result<std::optional<PointWindow>> pointWindow(const Context& c, int64_t minimum) {
  const Bar x = TR_TRY(c.ArgBar(0));
  const FloatSeries periods = TR_TRY(c.Arg(1));
  pointListAppendState entry = c.State.statistics.Get(c.Call);
  // The history is stored with the raw flag before the period is read, so every bar is remembered.
  entry.points.Push({x.value, x.valid}, statisticCap(c.MaxPeriod));
  c.State.statistics.Put(c.Call, entry);
  const std::optional<int64_t> N = TR_TRY(statisticWindow(c.Call, periods, minimum, c.MaxPeriod, entry.points));
  if (!N) return std::optional<PointWindow>();
  const auto n = static_cast<size_t>(*N);
  for (size_t k = 0; k < n; ++k) {
    // A non-finite or absent point among the newest n makes the statistic absent for this bar.
    if (!present(entry.points.FromNewest(k))) return std::optional<PointWindow>();
  }
  return std::optional<PointWindow>(PointWindow{std::move(entry.points), n, *N});
}

}  // namespace

template <Deviation Kind>
Out evalAppendVariance(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                       std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const std::optional<PointWindow> window = TR_TRY(pointWindow(c, 1));
  if (!window) return absent();
  const History<extremaAppendPoint>& points = window->Points;
  const size_t n = window->Size;
  const int64_t N = window->Period;
  double mean = 0;
  double m2 = 0;
  // Running mean and sum of squared deviations, taken oldest first. Example: 2, 4, 6 gives mean 4
  // and m2 8.
  for (size_t k = 1; k <= n; ++k) {
    const double v = points.FromNewest(n - k).value;
    const double d = v - mean;
    mean = mean + d / static_cast<double>(k);
    m2 = m2 + d * (v - mean);
  }
  m2 = clampTiny(m2);
  constexpr bool sample = Kind == Deviation::STD || Kind == Deviation::VAR;
  // The sample forms need two points; period 1 gives absent for them.
  if (sample && n < 2) return absent();
  const double count = static_cast<double>(N);
  // For 2, 4, 6: DEVSQ 8, VAR 4, VARP 8/3, STD 2, STDP sqrt(8/3).
  switch (Kind) {
    case Deviation::DEVSQ:
      return shown(m2);
    case Deviation::VAR:
      return shown(m2 / static_cast<double>(N - 1));
    case Deviation::VARP:
      return shown(m2 / count);
    case Deviation::STD:
      return shown(std::sqrt(m2 / static_cast<double>(N - 1)));
    case Deviation::STDP:
      return shown(std::sqrt(m2 / count));
    case Deviation::AVEDEV:
      break;
  }
  // Mean absolute deviation from the running mean. Example: 2, 4, 6 gives (2 + 0 + 2)/3.
  double sum = 0;
  for (size_t k = 0; k < n; ++k) sum += std::abs(points.FromNewest(n - 1 - k).value - mean);
  return shown(sum / count);
}

template <bool Forecast>
Out evalAppendRegression(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                         std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  // Minimum period 2, which keeps the slope's denominator nonzero.
  const std::optional<PointWindow> window = TR_TRY(pointWindow(c, 2));
  if (!window) return absent();
  const History<extremaAppendPoint>& points = window->Points;
  const size_t n = window->Size;
  const int64_t N = window->Period;
  double mean = 0;
  for (size_t k = 0; k < n; ++k) {
    mean = mean + (points.FromNewest(n - 1 - k).value - mean) / static_cast<double>(k + 1);
  }
  const double nd = static_cast<double>(N);
  // x runs 0..N−1 from oldest to newest, so its mean is (N−1)/2 and its squared deviations sum to
  // N(N²−1)/12.
  const double xMean = static_cast<double>(N - 1) * 0.5;
  double s = 0;
  for (size_t k = 0; k < n; ++k) {
    const double dx = static_cast<double>(k) - xMean;
    s = s + dx * (points.FromNewest(n - 1 - k).value - mean);
  }
  const double slope = s / (((nd * nd) - 1) * nd / 12);
  // The forecast is the fitted value at the newest bar. Example: N=3 and values 1, 3, 5 give s =
  // 4, denominator 2, slope 2 and forecast 2·1 + 3 = 5.
  return shown(Forecast ? slope * xMean + mean : slope);
}

template <bool Correlation>
Out evalAppendRelationship(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                           std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 3));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar a = TR_TRY(c.ArgBar(0));
  const Bar b = TR_TRY(c.ArgBar(1));
  const FloatSeries periods = TR_TRY(c.Arg(2));
  relationshipListAppendState entry = state.relationships.Get(call);
  // Both series are stored with their raw flags on every bar before the period is read.
  entry.points.Push({{a.value, a.valid}, {b.value, b.valid}}, statisticCap(maxPeriod));
  state.relationships.Put(call, entry);

  const std::optional<int64_t> N = TR_TRY(statisticWindow(call, periods, 1, maxPeriod, entry.points));
  if (!N) return absent();
  const auto n = static_cast<size_t>(*N);
  for (size_t k = 0; k < n; ++k) {
    const relationshipAppendPoint& p = entry.points.FromNewest(k);
    // Both sides must be present on every bar of the window.
    if (!present(p.left) || !present(p.right)) return absent();
  }
  double meanA = 0, meanB = 0, mA = 0, mB = 0, co = 0;
  // One-pass co-moment: each term uses B's updated mean and A's previous mean.
  for (size_t k = 1; k <= n; ++k) {
    const relationshipAppendPoint& p = entry.points.FromNewest(n - k);
    const double va = p.left.value;
    const double vb = p.right.value;
    const auto kd = static_cast<double>(k);
    const double newB = meanB + (vb - meanB) / kd;
    const double newA = meanA + (va - meanA) / kd;
    mB = mB + (vb - newB) * (vb - meanB);
    mA = mA + (va - newA) * (va - meanA);
    co = co + (vb - newB) * (va - meanA);
    meanA = newA;
    meanB = newB;
  }
  // The covariance divides by N. Example: A = 1, 2, 3 and B = 2, 4, 6 give co 4 and covariance
  // 4/3, and a correlation of 4/sqrt(2·8) = 1.
  if (!Correlation) return shown(co / static_cast<double>(*N));
  const double d = std::sqrt(clampTiny(mA) * clampTiny(mB));
  // Zero spread in either series gives absent instead of dividing by zero.
  return d == 0 ? absent() : shown(co / d);
}


Out evalAppendUpDown(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                     AppendState& state, const ExecutionContext& execution) {
  if (call.Args.size() != 1) return common::Fail("UPDOWN expects 1 argument");
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  directionalAppendState entry = state.directional.Get(call);
  FloatSeries out = absent();
  // This needs a present previous value and a present current value. Example: 5 then 7 gives 1,
  // and equal values give 0.
  if (entry.bars > 0 && entry.previous.valid && x.present()) {
    out = output(x.value > entry.previous.value ? 1 : (x.value < entry.previous.value ? -1 : 0));
  }
  entry.bars += 1;
  // The previous point is replaced on every bar, absent included, so a gap leaves the next bar
  // with no comparison.
  entry.previous = {x.value, x.present()};
  state.directional.Put(call, entry);
  return out;
}

Out evalAppendCross(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                    AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar a = TR_TRY(c.ArgBar(0));
  const Bar b = TR_TRY(c.ArgBar(1));
  crossAppendState entry = state.crosses.Get(call);
  FloatSeries out = absent();
  // Only the flags count here, as in the whole series.
  if (entry.seeded && entry.left.valid && entry.right.valid && a.valid && b.valid) {
    // 1 when A is now above B and was at or below B on the last bar. Example: A going 1 → 3 over a
    // steady B of 2 gives 1.
    out = output(a.value > b.value && entry.left.value <= entry.right.value ? 1 : 0);
  }
  // Every bar replaces the remembered pair, so only the bar just before counts.
  state.crosses.Put(call, {true, {a.value, a.valid}, {b.value, b.valid}});
  return out;
}

namespace {

// fixedPeriod reads the last argument as the node's period, fixed on its first bar.
common::Result<int64_t> fixedPeriod(const Context& c, std::string_view name, int64_t stored) {
  // The period is always the last argument and must be at least 1; a period error is wrapped with
  // the function's name.
  auto n = c.Period(c.Call.Args.size() - 1, 1);
  if (!n) return common::Fail(common::Wrap(name, std::move(n.error())));
  TR_TRY(samePeriod(name, stored, *n));
  return *n;
}

}  // namespace

Out evalAppendNDAY(const ir::Expr& call, const Environment& env, int64_t maxPeriod, std::span<const int64_t> times,
                   AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 3));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const Bar y = TR_TRY(c.ArgBar(1));
  extremaAppendState entry = state.positionWindows.Get(call);
  const int64_t n = TR_TRY(fixedPeriod(c, "NDAY", entry.period));
  const bool valid = x.present() && y.present();
  // Each point is 1 when X > Y on a bar where both are present, and 0 otherwise.
  entry.window.Push({valid && x.value > y.value ? 1.0 : 0.0, valid}, static_cast<size_t>(n));
  entry.period = n;
  state.positionWindows.Put(call, entry);
  if (entry.window.size() < static_cast<size_t>(n)) return absent();
  bool clean = true;
  bool every = true;
  entry.window.ForEach([&](const extremaAppendPoint& p) {
    clean = clean && p.valid;
    every = every && p.value == 1;
  });
  // 1 only when every one of the last n bars held X > Y.
  return clean ? output(every ? 1 : 0) : absent();
}

template <Direction Kind>
Out evalAppendDirectionalSignal(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                                std::span<const int64_t> times, AppendState& state,
                                const ExecutionContext& execution) {
  // UPNDAY and DOWNNDAY read X and N; LONGCROSS reads A, B and N.
  constexpr bool cross = Kind == Direction::LONGCROSS;
  TR_TRY(expectCount(call, cross ? 3 : 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar a = TR_TRY(c.ArgBar(0));
  const Bar b = cross ? TR_TRY(c.ArgBar(1)) : Bar{};
  directionalAppendState entry = state.directional.Get(call);
  const int64_t n = TR_TRY(fixedPeriod(c, call.Name, entry.period));
  entry.period = n;
  // warm means at least n bars came before this one.
  const bool warm = entry.bars >= n;
  entry.bars += 1;
  FloatSeries out = absent();
  if constexpr (!cross) {
    const bool moved = entry.previous.valid && a.present() &&
                       (Kind == Direction::UPNDAY ? a.value > entry.previous.value : a.value < entry.previous.value);
    // streak counts consecutive moves in the chosen direction; a flat, reversed or absent bar
    // resets it.
    entry.streak = moved ? entry.streak + 1 : 0;
    entry.previous = {a.value, a.present()};
    // Example: UPNDAY with n=2 and bars 1, 2, 3: bar 3 is warm with a streak of 2, giving 1.
    if (warm) out = output(entry.streak >= n ? 1 : 0);
  } else if (a.present() && b.present()) {
    if (a.value > b.value) {
      // A cross upward reports whether A stayed below B for at least n bars before it, even before
      // warm-up, and then resets.
      out = output(entry.streak >= n ? 1 : 0);
      entry.streak = 0;
    } else {
      // Equal values reset the streak.
      entry.streak = a.value < b.value ? entry.streak + 1 : 0;
      if (warm) out = output(0);
    }
  } else {
    // A non-present input resets the streak and shows nothing.
    entry.streak = 0;
  }
  state.directional.Put(call, entry);
  return out;
}

template <Position Kind>
Out evalAppendPositionWindow(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                             std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  extremaAppendState entry = state.positionWindows.Get(call);
  const int64_t n = TR_TRY(fixedPeriod(c, call.Name, entry.period));
  // The flag stored is present(), so a non-finite value blocks output until it leaves the window.
  entry.window.Push({x.value, x.present()}, static_cast<size_t>(n));
  entry.period = n;
  state.positionWindows.Put(call, entry);

  const size_t size = entry.window.size();
  bool clean = true;
  // Any absent point in the window, of any size up to n, gives absent.
  entry.window.ForEach([&](const extremaAppendPoint& p) { clean = clean && p.valid; });
  if (!clean) return absent();
  const double current = entry.window.FromNewest(0).value;
  size_t i = 0;
  size_t selected = 0;
  int64_t rank = 1;
  bool found = false;
  entry.window.ForEach([&](const extremaAppendPoint& p) {
    switch (Kind) {
      case Position::BARSSINCEN:
        // The first nonzero point from the oldest end is selected, giving its distance in bars
        // from now.
        if (!found && p.value != 0) {
          found = true;
          selected = i;
        }
        break;
      case Position::HHVBARS:
        // selected counts from the oldest point; a tie moves it to the newer bar.
        if (i > 0 && p.value >= entry.window.FromNewest(size - 1 - selected).value) selected = i;
        break;
      case Position::LLVBARS:
        if (i > 0 && p.value <= entry.window.FromNewest(size - 1 - selected).value) selected = i;
        break;
      case Position::HOD:
        // The rank is 1 plus the number of window values beyond the current one. Example: window
        // 3, 5, 4 with current value 4 gives HOD 2.
        rank += p.value > current ? 1 : 0;
        break;
      case Position::LOD:
        rank += p.value < current ? 1 : 0;
        break;
    }
    ++i;
  });
  if (Kind == Position::HOD || Kind == Position::LOD) return output(static_cast<double>(rank));
  if (Kind == Position::BARSSINCEN && !found) return absent();
  // Turns the oldest-first index into bars ago. Example: HHVBARS over 5, 7, 7 selects index 2,
  // giving 0.
  return output(static_cast<double>(size - 1 - selected));
}

template <Since Kind>
Out evalAppendBarPosition(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                          std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  if (call.Args.size() != 1) return common::Fail(common::Errorf("%s expects 1 argument", call.Name));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  NodeMap<barPositionAppendState>& map =
      Kind == Since::BARSLAST ? state.barsLast : (Kind == Since::BARSCOUNT ? state.barsCounts : state.barsSince);
  barPositionAppendState entry = map.Get(call);
  // BARSCOUNT starts at 1 on the first present bar and then grows on every bar, present or not.
  if (Kind == Since::BARSCOUNT) {
    if (entry.seeded) {
      entry.distance += 1;
    } else if (x.present()) {
      entry = {true, 1};
    }
  } else if (!x.present()) {
    // For BARSLAST and BARSSINCE an absent bar clears the record, so the next output waits for a
    // new true bar.
    entry = {};
  } else if (Kind == Since::BARSLAST && x.value != 0) {
    // BARSLAST restarts at 0 on every true bar.
    entry = {true, 0};
  } else if (entry.seeded) {
    // BARSSINCE counts from its first true bar; later true bars do not reset it.
    entry.distance += 1;
  } else if (x.value != 0) {
    entry = {true, 0};
  }
  map.Put(call, entry);
  return entry.seeded ? output(static_cast<double>(entry.distance)) : absent();
}

Out evalAppendBarsLastS(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                        std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  const FloatSeries rank = TR_TRY(c.Arg(1));
  // The list keeps the bar number of each remembered true bar, so that ageing costs nothing.
  integerListAppendState entry = state.barsLastS.Get(call);
  if (!x.present()) {
    // An absent bar clears both the list and the bar counter.
    state.barsLastS.Put(call, {});
    return absent();
  }
  entry.bars += 1;
  // A true bar records its number among present bars, keeping at most maxPeriod of them (at least
  // 1).
  if (x.value != 0) entry.values.Push(entry.bars, static_cast<size_t>(std::max<int64_t>(maxPeriod, 1)));
  state.barsLastS.Put(call, entry);
  // The state is already stored, so a bar without a rank still counts.
  if (rank.Valid.empty() || rank.Valid[0] == 0) return absent();
  auto n = integerArg(rank, 1, maxPeriod, false);
  if (!n) return common::Fail(common::Wrap("BARSLASTS", std::move(n.error())));
  if (entry.values.size() < static_cast<size_t>(*n)) return absent();
  // The distance to the n-th most recent true bar. Example: true bars 2 and 5, now bar 7, n=2
  // gives 7 − 2 = 5.
  return output(static_cast<double>(entry.bars - entry.values.FromNewest(static_cast<size_t>(*n) - 1)));
}

Out evalAppendBarsLastCount(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                            std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  if (call.Args.size() != 1) return common::Fail("BARSLASTCOUNT expects 1 argument");
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar x = TR_TRY(c.ArgBar(0));
  if (!x.present()) {
    // An absent bar resets the count to 0 and shows nothing.
    state.barsLastCounts.Put(call, {0});
    return absent();
  }
  integerAppendState entry = state.barsLastCounts.Get(call);
  // Counts consecutive nonzero bars; a 0 resets. Example: 1, 1, 0, 1 gives 1, 2, 0, 1.
  entry.value = x.value == 0 ? 0 : entry.value + 1;
  state.barsLastCounts.Put(call, entry);
  return output(static_cast<double>(entry.value));
}

Out evalAppendValueWhen(const ir::Expr& call, const Environment& env, int64_t maxPeriod,
                        std::span<const int64_t> times, AppendState& state, const ExecutionContext& execution) {
  TR_TRY(expectCount(call, 2));
  const Context c{call, env, maxPeriod, times, state, execution};
  const Bar condition = TR_TRY(c.ArgBar(0));
  const Bar x = TR_TRY(c.ArgBar(1));
  // X is recorded only when the condition is true and X is present; otherwise the last recorded X
  // repeats.
  if (condition.present() && condition.value != 0 && x.present()) {
    state.valueWhens.Put(call, {true, x.value});
    return output(x.value);
  }
  const emaAppendState entry = state.valueWhens.Get(call);
  // Nothing is shown until a value has been recorded.
  return entry.seeded ? output(entry.previous) : absent();
}

// The steps in the catalog's order: an entry's Position is its row here.
#define STEP(f) f
// Each catalog row becomes one AppendStep from its trailing arguments. A row with none gives
// AppendStep{}, which evalAppend's test treats as having no step.
#define BUILTIN(NAME, FORM, KERNEL, COUNT, BOUNDS, TDX, THS, ...) AppendStep{__VA_ARGS__},
constexpr AppendStep kSteps[] = {
#include "formula/functions/catalog/builtins.inc"
};
#undef BUILTIN
#undef STEP

// entry.Position must be a row of kSteps; the table is indexed directly by it.
AppendStep appendStepOf(const catalog::Entry& entry) { return kSteps[entry.Position]; }

}  // namespace runtime
