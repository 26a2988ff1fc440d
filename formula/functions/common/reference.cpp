#include "formula/functions/common/reference.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <type_traits>

#include "common/format.h"
#include "formula/functions/common/elementwise.h"
#include "formula/functions/common/periods.h"
#include "formula/functions/common/statistics.h"

namespace functions {

namespace {

// shifted reads input bar i-N (backwards) or i+N (forwards), N checked per bar.
common::Result<value::FloatSeries> shifted(const value::FloatSeries& input, const value::FloatSeries& periods,
                                           int64_t maxPeriod, const char* name, bool forward) {
  TR_TRY(sameLength(input, periods));
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  auto shiftBar = [&](int64_t i, int64_t p) {  // 0 <= p <= maxPeriod, so i + p cannot overflow
    const int64_t j = forward ? i + p : i - p;
    if (j >= 0 && j < n && input.Present(j)) out.Set(i, input.Values[j]);
  };
  // A constant period is checked once: the answer, and on failure the text (bar 0 fails first),
  // are those of the per-bar check, without building its lists.
  if (SameOnEveryBar(periods)) {
    auto checked = integerPeriods(value::Constant(1, periods.Values[0]), 0, maxPeriod, false);
    if (!checked) return common::Fail(common::Errorf("%s: %w", name, checked.error()));
    for (int64_t i = 0; i < n; ++i) shiftBar(i, checked->Values[0]);
    return out;
  }
  auto checked = integerPeriods(periods, 0, maxPeriod, false);
  if (!checked) return common::Fail(common::Errorf("%s: %w", name, checked.error()));
  for (int64_t i = 0; i < n; ++i) {
    if (checked->Valid[i] != 0) shiftBar(i, checked->Values[i]);
  }
  return out;
}

// runningTotal sums the present bars over windows of `period` >= 1 bars. The
// total is only ever added to and subtracted from, never recomputed, so every output is the
// exact result of that sequence of operations; a non-finite total leaves its bar invalid.
//
// An absent bar contributes 0 on entering and on leaving, which leaves the total's bits as they
// are: a total that starts at +0 never becomes -0 (x + y is -0 only when both are -0, x - y
// only when x is -0 and y +0). So the loop adds and subtracts on every bar, and tests presence
// only once per bar, when the bar enters.
value::FloatSeries runningTotal(const value::FloatSeries& input, int64_t period) {
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  if (period > n) return out;  // no window fits
  const double* x = input.Values.data();
  const uint8_t* flag = input.Valid.data();
  double* values = out.Values.data();
  uint8_t* valid = out.Valid.data();
  // What each bar added, taken back when it leaves.
  const auto added = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(n));
  double total = 0;
  int64_t cleanFrom = period - 1;  // the first bar whose window is complete and holds no absent bar
  auto enter = [&](int64_t i) {
    double c = 0;
    if ((flag[i] != 0) & std::isfinite(x[i])) [[likely]] {
      c = x[i];
    } else {
      cleanFrom = i + period;
    }
    added[i] = c;
    total = total + c;
  };
  auto emit = [&](int64_t i) {
    if (i < cleanFrom) return;
    values[i] = total;
    valid[i] = 1;
  };
  int64_t i = 0;
  for (; i < period; ++i) {
    enter(i);
    emit(i);
  }
  for (; i < n; ++i) {
    enter(i);
    total = total - added[i - period];
    emit(i);
  }
  // Every contribution is finite, so a total that overflowed stays non-finite from then on: the
  // last total tells whether any bar needs clearing.
  if (!std::isfinite(total)) {
    for (i = 0; i < n; ++i) {
      if (!std::isfinite(values[i])) out.Clear(static_cast<size_t>(i));
    }
  }
  return out;
}

// windowCount: the true present bars among the last `period` >= 1, counted in integers, so each
// count is the difference of two running counts and the doubles are those of a running total.
// The window ending at bar e is clean from `cleanFrom` on, `period` bars after the latest absent
// one.
//
// Between two unflagged bars (found by the C library's buffer search) every bar is taken as
// present and the loop tests nothing per bar but gathers whether some value is not finite; if
// one is, that stretch is done again bar by bar, testing each value.
value::FloatSeries windowCount(const value::FloatSeries& input, int64_t period) {
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  if (period > n) return out;  // no window fits
  const double* x = input.Values.data();
  const uint8_t* flag = input.Valid.data();
  double* values = out.Values.data();
  uint8_t* valid = out.Valid.data();
  // counts[k]: the true present bars among 0..k-1.
  const auto counts = std::make_unique_for_overwrite<int64_t[]>(static_cast<size_t>(n) + 1);
  counts[0] = 0;
  int64_t count = 0;
  int64_t cleanFrom = period - 1;
  auto store = [&](int64_t e) {
    values[e] = static_cast<double>(count - counts[e + 1 - period]);
    valid[e] = 1;
  };
  auto careful = [&](int64_t from, int64_t to) {
    for (int64_t e = from; e < to; ++e) {
      if ((flag[e] != 0) & std::isfinite(x[e])) {
        count += truthy(x[e]) ? 1 : 0;
      } else {
        cleanFrom = e + period;
      }
      counts[e + 1] = count;
      if (e >= cleanFrom) store(e);
    }
  };
  // Set when the value's exponent bits are all ones: an infinity or a NaN.
  auto notFinite = [](double v) {
    constexpr uint64_t kExponent = 0x7ff0000000000000;
    return (std::bit_cast<uint64_t>(v) & kExponent) == kExponent;
  };
  int64_t e = 0;
  while (e < n) {
    const auto stop = static_cast<int64_t>(nextUnflagged(flag, static_cast<size_t>(e), static_cast<size_t>(n)));
    // A local count: a flag byte stored may alias anything whose address the closures hold.
    int64_t c = count;
    int64_t* running = counts.get();
    bool spoilt = false;
    const int64_t ramp = std::clamp(cleanFrom, e, stop);
    for (int64_t k = e; k < ramp; ++k) {
      c += truthy(x[k]) ? 1 : 0;
      running[k + 1] = c;
      spoilt |= notFinite(x[k]);
    }
    for (int64_t k = ramp; k < stop; ++k) {
      c += truthy(x[k]) ? 1 : 0;
      running[k + 1] = c;
      values[k] = static_cast<double>(c - running[k + 1 - period]);
      valid[k] = 1;
      spoilt |= notFinite(x[k]);
    }
    if (!spoilt) [[likely]] {
      count = c;
    } else {
      for (int64_t k = ramp; k < stop; ++k) out.Clear(static_cast<size_t>(k));
      careful(e, stop);
    }
    careful(stop, std::min(stop + 1, n));  // the unflagged bar itself
    e = stop + 1;
  }
  return out;
}

}  // namespace

common::Result<value::FloatSeries> DynamicREF(const value::FloatSeries& input, const value::FloatSeries& periods,
                                              int64_t maxPeriod) {
  return shifted(input, periods, maxPeriod, "REF", false);
}

common::Result<value::FloatSeries> DynamicREFX(const value::FloatSeries& input, const value::FloatSeries& offsets,
                                               int64_t maxOffset) {
  return shifted(input, offsets, maxOffset, "REFX", true);
}

common::Result<value::FloatSeries> SUM(const value::FloatSeries& input, int64_t period) {
  if (period < 0) return common::Fail("SUM period must be non-negative");
  if (period == 0) return cumulativeSum(input);
  return runningTotal(input, period);
}

value::FloatSeries COUNT(const value::FloatSeries& input, int64_t period) {
  if (period <= 0) return cumulativeCount(input);
  return windowCount(input, period);
}

common::Result<value::FloatSeries> VALUEWHEN(const value::FloatSeries& condition, const value::FloatSeries& input) {
  TR_TRY(sameLength(condition, input));
  const size_t n = condition.Values.size();
  auto out = value::NewSeries(static_cast<int64_t>(n));
  bool holding = false;
  double held = 0;
  for (size_t i = 0; i < n; ++i) {
    if (condition.Present(i) && truthy(condition.Values[i]) && input.Present(i)) {
      held = input.Values[i];
      holding = true;
    }
    if (holding) out.Set(i, held);
  }
  return out;
}

value::FloatSeries CONST(const value::FloatSeries& input) {
  const size_t n = input.Values.size();
  if (n == 0 || !input.Present(n - 1)) return value::NewSeries(static_cast<int64_t>(n));
  return value::Constant(static_cast<int64_t>(n), input.Values[n - 1]);
}

value::FloatSeries ALIGNRIGHT(const value::FloatSeries& input) {
  const size_t n = input.Values.size();
  auto out = value::NewSeries(static_cast<int64_t>(n));
  size_t present = 0;
  for (size_t i = 0; i < n; ++i) present += input.Present(i) ? 1 : 0;
  size_t at = n - present;
  for (size_t i = 0; i < n; ++i) {
    if (input.Present(i)) out.Set(at++, input.Values[i]);
  }
  return out;
}

}  // namespace functions
