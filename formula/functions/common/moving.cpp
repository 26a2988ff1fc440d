#include "formula/functions/common/moving.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "formula/functions/common/periods.h"
#include "formula/functions/common/window_lanes.h"

namespace functions {

namespace {

// Running totals from bar 0: P[k] sums the present bars among 0..k-1 in bar order, Q[k] counts
// the absent ones. The append evaluator keeps the same totals, so the bits must match.
// Every entry is written before it is read, so the arrays are not zeroed first.
struct RunningTotals {
  explicit RunningTotals(size_t bars)
      : n(bars), P(std::make_unique_for_overwrite<double[]>(bars + 1)),
        Q(std::make_unique_for_overwrite<int64_t[]>(bars + 1)) {
    P[0] = 0;
    Q[0] = 0;
  }
  size_t n;
  std::unique_ptr<double[]> P;
  std::unique_ptr<int64_t[]> Q;
};

RunningTotals runningTotals(const value::FloatSeries& input) {
  const size_t n = input.Values.size();
  RunningTotals t(n);
  double sum = 0;
  int64_t absent = 0;
  for (size_t k = 0; k < n; ++k) {
    if (input.Present(k)) {
      sum = sum + input.Values[k];
    } else {
      absent += 1;
    }
    t.P[k + 1] = sum;
    t.Q[k + 1] = absent;
  }
  return t;
}

// periodFailure: the error of a bad period bar, behind the function's name.
common::Error periodFailure(std::string_view name, PeriodStatus status, size_t bar, int64_t maxPeriod) {
  return common::Errorf("%s: %w", name, periodError(status, bar, 1, maxPeriod));
}

// Mean of the window [start, end] of running totals, stored at bar i when the window is inside
// the data and clean.
void storeWindowMean(const RunningTotals& t, int64_t start, int64_t end, int64_t N, size_t i,
                     value::FloatSeries& out) {
  const auto n = static_cast<int64_t>(t.n);
  if (start < 0 || end >= n) return;
  const auto s = static_cast<size_t>(start);
  const auto e = static_cast<size_t>(end) + 1;
  if (t.Q[e] != t.Q[s]) return;
  const double mean = (t.P[e] - t.P[s]) / static_cast<double>(N);
  if (std::isfinite(mean)) out.Set(i, mean);
}

// constantWindowMeans: windowMeans for one period N on every bar. The running total is the same
// sum as in RunningTotals, each entry kept as it is produced; the window ending at bar e is
// clean from `cleanFrom` on, the bar N after the latest absent one, and its mean goes to bar
// e - shift.
//
// Between two unflagged bars (found by the C library's buffer search) every bar is taken as
// present and the loop tests nothing per bar; a value or mean that is not finite turns `poison`
// into NaN, and then that stretch is done again bar by bar, testing each value.
void constantWindowMeans(const value::FloatSeries& input, int64_t N, int64_t shift, value::FloatSeries& out) {
  const auto n = static_cast<int64_t>(input.Values.size());
  if (N > n) return;  // no window fits
  const double* x = input.Values.data();
  const uint8_t* flag = input.Valid.data();
  double* values = out.Values.data();
  uint8_t* valid = out.Valid.data();
  const auto totals = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(n) + 1);
  totals[0] = 0;
  double sum = 0;
  int64_t cleanFrom = N - 1;
  const auto divisor = static_cast<double>(N);
  auto store = [&](int64_t e) {
    const double mean = (sum - totals[e + 1 - N]) / divisor;
    values[e - shift] = mean;
    valid[e - shift] = 1;
    return mean;
  };
  auto careful = [&](int64_t from, int64_t to) {
    for (int64_t e = from; e < to; ++e) {
      if ((flag[e] != 0) & std::isfinite(x[e])) {
        sum = sum + x[e];
      } else {
        cleanFrom = e + N;
      }
      totals[e + 1] = sum;
      if (e >= cleanFrom && !std::isfinite(store(e))) out.Clear(static_cast<size_t>(e - shift));
    }
  };
  int64_t e = 0;
  while (e < n) {
    const auto stop = static_cast<int64_t>(nextUnflagged(flag, static_cast<size_t>(e), static_cast<size_t>(n)));
    const double sumBefore = sum;
    double poison = 0;
    const int64_t ramp = std::clamp(cleanFrom, e, stop);
    for (int64_t k = e; k < ramp; ++k) {
      sum = sum + x[k];
      totals[k + 1] = sum;
      poison = poison + x[k] * 0.0;
    }
    int64_t k = ramp;
    // Two bars at a time, so that one instruction divides both where the target has one.
    for (; k + 1 < stop; k += 2) {
      const double first = sum + x[k];
      totals[k + 1] = first;
      sum = first + x[k + 1];
      totals[k + 2] = sum;
      const Lanes2 difference = {first - totals[k + 1 - N], sum - totals[k + 2 - N]};
      const Lanes2 mean = difference / Lanes2{divisor, divisor};
      values[k - shift] = mean[0];
      values[k + 1 - shift] = mean[1];
      valid[k - shift] = 1;
      valid[k + 1 - shift] = 1;
      // NaN when a sum or a difference of sums is not finite.
      poison = poison + mean[0] * 0.0;
      poison = poison + mean[1] * 0.0;
    }
    for (; k < stop; ++k) {
      sum = sum + x[k];
      totals[k + 1] = sum;
      poison = poison + store(k) * 0.0;
    }
    if (!std::isfinite(poison)) [[unlikely]] {
      for (int64_t k = std::max(ramp, e); k < stop; ++k) out.Clear(static_cast<size_t>(k - shift));
      sum = sumBefore;
      careful(e, stop);
    }
    careful(stop, std::min(stop + 1, n));  // the unflagged bar itself
    e = stop + 1;
  }
}

// windowMeans: the shared body of MA and XMA. Each bar's window of N bars ends at the bar, or
// for a centred window (XMA, which looks ahead) N/2 bars after it; the totals are built first.
common::Result<value::FloatSeries> windowMeans(const value::FloatSeries& input, const value::FloatSeries& periods,
                                               int64_t maxPeriod, std::string_view name, bool centred) {
  TR_TRY(sameLength(input, periods));
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  if (SameOnEveryBar(periods)) {
    int64_t N = 0;
    const PeriodStatus status = checkPeriod(periods, 0, 1, maxPeriod, false, N);
    if (status != PeriodStatus::kValid) return common::Fail(periodFailure(name, status, 0, maxPeriod));
    constantWindowMeans(input, N, centred ? N / 2 : 0, out);
    return out;
  }
  const RunningTotals t = runningTotals(input);
  for (size_t i = 0; i < n; ++i) {
    int64_t N = 0;
    const PeriodStatus status = checkPeriod(periods, i, 1, maxPeriod, false, N);
    if (status == PeriodStatus::kAbsent) continue;
    if (status != PeriodStatus::kValid) return common::Fail(periodFailure(name, status, i, maxPeriod));
    const int64_t end = static_cast<int64_t>(i) + (centred ? N / 2 : 0);
    storeWindowMean(t, end - N + 1, end, N, i, out);
  }
  return out;
}

// recursion: calls seed(i) on the first bar that takes(i) accepts and step(i) on every later
// one; either returns false to stop the walk there. The recursion's state lives in the callers'
// closures, and no "seeded" flag sits on its chain of operations.
template <class Takes, class Seed, class Step>
void recursion(size_t n, const Takes& takes, const Seed& seed, const Step& step) {
  size_t i = 0;
  while (i < n && !takes(i)) ++i;
  if (i == n || !seed(i)) return;
  for (++i; i < n; ++i) {
    if (takes(i) && !step(i)) return;
  }
}

// The columns of a series as pointers held in locals: a flag byte stored through the vectors
// may alias anything, which makes every later access reload the vectors' pointers.
struct Reading {
  explicit Reading(const value::FloatSeries& s) : x(s.Values.data()), flag(s.Valid.data()) {}
  bool Present(size_t i) const { return flag[i] != 0 && std::isfinite(x[i]); }
  const double* x;
  const uint8_t* flag;
};
struct Writing {
  explicit Writing(value::FloatSeries& s) : values(s.Values.data()), valid(s.Valid.data()) {}
  void Set(size_t i, double v) const {
    values[i] = v;
    valid[i] = 1;
  }
  double* values;
  uint8_t* valid;
};

// coefficientAverage: the shared body of DMA and AMA.
template <class Allowed>
common::Result<value::FloatSeries> coefficientAverage(const value::FloatSeries& input,
                                                      const value::FloatSeries& coefficient,
                                                      std::string_view name, const Allowed& allowed) {
  TR_TRY(sameLength(input, coefficient));
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  const Reading in(input);
  const Reading A(coefficient);
  const Writing result(out);
  double y = 0;
  std::optional<common::Error> failure;
  auto visit = [&](size_t i, const auto& value) {
    const auto bar = static_cast<int64_t>(i);
    const double a = A.x[i];
    if (!allowed(a)) {
      failure = common::Errorf("%s coefficient at bar %d is outside its documented bounds", name, bar);
      return false;
    }
    const double v = value(in.x[i], a);
    if (!std::isfinite(v)) {
      failure = common::Errorf("%s produced a non-finite result at bar %d", name, bar);
      return false;
    }
    result.Set(i, v);
    y = v;
    return true;
  };
  recursion(
      n, [&](size_t i) { return in.Present(i) && A.Present(i); },
      [&](size_t i) { return visit(i, [](double x, double) { return x; }); },
      [&](size_t i) { return visit(i, [&](double x, double a) { return (x - y) * a + y; }); });
  if (failure) return common::Fail(*failure);
  return out;
}

}  // namespace

common::Result<value::FloatSeries> DynamicMA(const value::FloatSeries& input, const value::FloatSeries& periods,
                                             int64_t maxPeriod) {
  return windowMeans(input, periods, maxPeriod, "MA", false);
}

common::Result<value::FloatSeries> DynamicXMA(const value::FloatSeries& input, const value::FloatSeries& periods,
                                              int64_t maxPeriod) {
  return windowMeans(input, periods, maxPeriod, "XMA", true);
}

common::Result<value::FloatSeries> DynamicEMA(const value::FloatSeries& input, const value::FloatSeries& periods,
                                              int64_t maxPeriod) {
  TR_TRY(sameLength(input, periods));
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  const Reading in(input);
  const Writing result(out);
  double y = 0;
  auto store = [&](size_t i) {
    if (std::isfinite(y)) result.Set(i, y);
    return true;
  };
  auto seed = [&](size_t i) {
    y = in.x[i];
    return store(i);
  };
  if (SameOnEveryBar(periods)) {
    // One period, checked once: p - 1 and p + 1 are the same doubles on every bar.
    int64_t N = 0;
    const PeriodStatus status = checkPeriod(periods, 0, 1, maxPeriod, false, N);
    if (status != PeriodStatus::kValid) return common::Fail(periodFailure("EMA", status, 0, maxPeriod));
    const auto p = static_cast<double>(N);
    const double below = p - 1;
    const double above = p + 1;
    recursion(
        n, [&](size_t i) { return in.Present(i); }, seed,
        [&](size_t i) {
          const double x = in.x[i];
          y = ((x + x) + below * y) / above;
          return store(i);
        });
    return out;
  }
  bool seeded = false;
  for (size_t i = 0; i < n; ++i) {
    int64_t N = 0;
    const PeriodStatus status = checkPeriod(periods, i, 1, maxPeriod, false, N);
    if (status == PeriodStatus::kAbsent) continue;
    if (status != PeriodStatus::kValid) return common::Fail(periodFailure("EMA", status, i, maxPeriod));
    if (!in.Present(i)) continue;
    const double x = in.x[i];
    if (seeded) {
      const auto p = static_cast<double>(N);
      y = ((x + x) + (p - 1) * y) / (p + 1);
    } else {
      y = x;
      seeded = true;
    }
    store(i);
  }
  return out;
}

common::Result<value::FloatSeries> EXPMEMA(const value::FloatSeries& input, int64_t period) {
  if (period <= 0) return common::Fail("EXPMEMA period must be positive");
  // The integer sum period+1 cannot overflow in unsigned form.
  const double alpha = 2.0 / static_cast<double>(static_cast<uint64_t>(period) + 1);
  const double keep = 1 - alpha;
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  const Reading in(input);
  const Writing result(out);
  double y = 0;
  int64_t counted = 0;
  auto store = [&](size_t i) {
    counted += 1;
    if (counted >= period) result.Set(i, y);
    return true;
  };
  recursion(
      n, [&](size_t i) { return in.Present(i); },
      [&](size_t i) {
        y = in.x[i];
        return store(i);
      },
      [&](size_t i) {
        y = in.x[i] * alpha + y * keep;
        return store(i);
      });
  // The seed is finite and x * alpha always is, so a result that is not finite stays so (keep
  // is at least 0): the last one tells whether any bar must be cleared.
  if (!std::isfinite(y)) {
    for (size_t i = 0; i < n; ++i) {
      if (!std::isfinite(result.values[i])) out.Clear(i);
    }
  }
  return out;
}

common::Result<value::FloatSeries> WMA(const value::FloatSeries& input, int64_t period) {
  if (period <= 0) return common::Fail("WMA period must be positive");
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  // period*(period+1)/2 exactly, whatever the period, then converted once.
  const auto wide = static_cast<unsigned __int128>(period);
  const auto D = static_cast<double>(wide * (wide + 1) / 2);
  const double* x = input.Values.data();
  auto kernel = [&]<int L>(int64_t start, int64_t N, double* r) WINDOW_KERNEL {
    double sum[L] = {};
    for (int64_t k = 1; k <= N; ++k) {
      const double weight = static_cast<double>(k);
      const double* v = x + start + (k - 1);
      for (int j = 0; j < L; ++j) sum[j] += weight * v[j];
    }
    for (int j = 0; j < L; ++j) r[j] = sum[j] / D;
  };
  auto constantPeriod = [period](size_t, int64_t& N) {
    N = period;
    return true;
  };
  forEachWindow(n, constantPeriod, absentCounts(input), kernel, out);
  return out;
}

common::Result<value::FloatSeries> SMA(const value::FloatSeries& input, int64_t period, int64_t weight) {
  if (period <= 0) return common::Fail("SMA period must be positive");
  if (weight <= 0 || weight > period) return common::Fail("SMA weight must be between 1 and period");
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  const auto M = static_cast<double>(weight);
  const auto N = static_cast<double>(period);
  const auto rest = static_cast<double>(period - weight);
  const Reading in(input);
  const Writing result(out);
  double y = 0;
  auto store = [&](size_t i) {
    if (std::isfinite(y)) result.Set(i, y);
    return true;
  };
  // The flag alone decides: this average does not test the value for finiteness.
  recursion(
      n, [&](size_t i) { return in.flag[i] != 0; },
      [&](size_t i) {
        y = in.x[i];
        return store(i);
      },
      [&](size_t i) {
        y = (in.x[i] * M + y * rest) / N;
        return store(i);
      });
  return out;
}

common::Result<value::FloatSeries> DMA(const value::FloatSeries& input, const value::FloatSeries& coefficient) {
  return coefficientAverage(input, coefficient, "DMA", [](double a) { return a > 0 && a < 1; });
}

common::Result<value::FloatSeries> AMA(const value::FloatSeries& input, const value::FloatSeries& coefficient) {
  return coefficientAverage(input, coefficient, "AMA", [](double a) { return a < 1; });
}

common::Result<value::FloatSeries> TMA(const value::FloatSeries& input, const value::FloatSeries& previousWeight,
                                       const value::FloatSeries& inputWeight) {
  TR_TRY(sameLength(input, previousWeight, inputWeight));
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  const Reading in(input);
  const Reading A(previousWeight);
  const Reading B(inputWeight);
  const Writing result(out);
  double y = 0;
  bool seeded = false;
  std::optional<common::Error> failure;
  // Bar by bar over [from, to), testing every column; false once a bar fails.
  auto careful = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      if (!(in.Present(k) && A.Present(k) && B.Present(k))) continue;
      const auto bar = static_cast<int64_t>(k);
      const double a = A.x[k];
      const double b = B.x[k];
      if (a >= 1 || b >= 1) {
        failure = common::Errorf("TMA coefficients at bar %d must be less than 1", bar);
        return false;
      }
      const double v = seeded ? in.x[k] * b + y * a : in.x[k];
      if (!std::isfinite(v)) {
        failure = common::Errorf("TMA produced a non-finite result at bar %d", bar);
        return false;
      }
      result.Set(k, v);
      y = v;
      seeded = true;
    }
    return true;
  };
  // After the seed, between two unflagged inputs every bar is taken with no test: what would
  // make a bar skipped or failed is gathered instead. A weight flag cleared or a weight not below
  // 1 sets `odd`; so does a result that is not finite, which an input or weight that is not finite
  // makes. Then the stretch is cleared and done again bar by bar. The tests are bit operations, so
  // none of them waits on the chain of results or takes a branch per bar.
  size_t e = 0;
  while (e < n) {
    if (!seeded) {
      if (!careful(e, e + 1)) return common::Fail(*failure);
      ++e;
      continue;
    }
    const size_t stop = nextUnflagged(in.flag, e, n);
    // Locals only: a flag byte stored may alias anything whose address the closures hold.
    const double* x = in.x;
    const double* ax = A.x;
    const double* bx = B.x;
    const uint8_t* af = A.flag;
    const uint8_t* bf = B.flag;
    double* values = result.values;
    uint8_t* valid = result.valid;
    double z = y;
    bool odd = false;
    for (size_t k = e; k < stop; ++k) {
      const double a = ax[k];
      const double b = bx[k];
      odd |= (af[k] == 0) | (bf[k] == 0) | !(a < 1) | !(b < 1);
      z = x[k] * b + z * a;
      values[k] = z;
      valid[k] = 1;
    }
    // A result that is not finite makes every later one so (times any weight it stays infinite or
    // becomes NaN, and adding to it cannot bring it back): the last result tells for the stretch.
    odd |= !std::isfinite(z);
    if (!odd) [[likely]] {
      y = z;
    } else {
      for (size_t k = e; k < stop; ++k) out.Clear(k);
      if (!careful(e, stop)) return common::Fail(*failure);
    }
    e = stop + 1;  // the unflagged input is not taken
  }
  return out;
}

}  // namespace functions
