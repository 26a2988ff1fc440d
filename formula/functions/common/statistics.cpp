/*
 * Computes rolling statistics whose window length is read bar by bar from a periods series, plus
 * all-history running sums and counts. Each rolling function checks lengths and periods, builds a
 * prefix count of absent bars, and passes forEachWindow a kernel templated on a lane count L. The
 * kernel receives a start, a length N and L output slots, where lane j is the window beginning at
 * start + j. rollingDeviation shares one mean and squared-deviation pass among AVEDEV, DEVSQ, the
 * variances and the standard deviations, each of which supplies only its final formula.
 */
#include "formula/functions/common/statistics.h"

#include <cmath>
#include <cstring>

#include "common/format.h"
#include "formula/functions/common/periods.h"
#include "formula/functions/common/window_lanes.h"

namespace functions {

namespace {

// A squared deviation this close below 0 is rounding noise; clamping keeps a constant window
// from giving a negative variance.
double clampTiny(double m) { return (m < 0 && m > -1e-12) ? 0 : m; }

// The name is prefixed with %w, so the period check's own error stays reachable as the cause, and
// callers can still read the message without the name.
common::Result<Periods> checkedPeriods(const value::FloatSeries& periods, int64_t minimum, int64_t maxPeriod,
                                       std::string_view name) {
  auto checked = integerPeriods(periods, minimum, maxPeriod, false);
  if (!checked) return common::Fail(common::Errorf("%s: %w", name, checked.error()));
  return checked;
}

// calculate(mean, squaredDeviation, N, window) gives the statistic of one window.
template <class Calculate>
common::Result<value::FloatSeries> rollingDeviation(const value::FloatSeries& input,
                                                    const value::FloatSeries& periods, int64_t maxPeriod,
                                                    std::string_view name, const Calculate& calculate) {
  TR_TRY(sameLength(input, periods));
  const Periods checked = TR_TRY(checkedPeriods(periods, 1, maxPeriod, name));
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  const std::vector<int64_t> absent = absentCounts(input);
  const double* x = input.Values.data();
  // All L lanes share the same N, so every lane advances through its window in lockstep.
  auto kernel = [&]<int L>(int64_t start, int64_t N, double* r) WINDOW_KERNEL {
    const double* w = x + start;
    double mean[L] = {};
    double m2[L] = {};
    // Welford's one-pass update. For the window 1, 2, 3: k=1 gives mean 1, m2 0; k=2 gives d=1,
    // mean 1.5, m2 0.5; k=3 gives d=1.5, mean 2, m2 0.5 + 1.5 * 1 = 2, which is DEVSQ.
    if constexpr (L == 1) {
      for (int64_t k = 1; k <= N; ++k) {
        const double d = w[k - 1] - mean[0];
        mean[0] = mean[0] + d / static_cast<double>(k);
        m2[0] = m2[0] + d * (w[k - 1] - mean[0]);
      }
    } else {
      using Vec = LanesOf<L>;
      // W is the number of doubles in one vector, so L/W vectors cover the L lanes.
      constexpr int W = sizeof(Vec) / sizeof(double);
      Vec vmean[L / W] = {};
      Vec vm2[L / W] = {};
      for (int64_t k = 1; k <= N; ++k) {
        // Adding the count to a zero vector broadcasts it into every element.
        const Vec kd = Vec{} + static_cast<double>(k);
        const double* v = w + (k - 1);
#pragma GCC unroll 8
        for (int j = 0; j < L / W; ++j) {
          Vec value;
          // Neighbouring lanes' windows are offset by one bar, so the k-th value of lanes W*j ..
          // W*j+W-1 lies in adjacent memory. memcpy loads them without needing aligned or
          // vector-typed storage.
          std::memcpy(&value, v + W * j, sizeof value);
          const Vec d = value - vmean[j];
          vmean[j] = vmean[j] + d / kd;
          vm2[j] = vm2[j] + d * (value - vmean[j]);
        }
      }
      // The vector accumulators occupy exactly the L doubles of the per-lane arrays, so they are
      // copied back before the per-lane formula runs.
      std::memcpy(mean, vmean, sizeof mean);
      std::memcpy(m2, vm2, sizeof m2);
    }
    // The lane's own window start is passed so that a formula such as AVEDEV can make a second
    // pass over the values.
    for (int j = 0; j < L; ++j) r[j] = calculate(mean[j], clampTiny(m2[j]), N, w + j);
  };
  forEachWindow(n, perBar(checked), absent, kernel, out);
  return out;
}

double sampleVariance(double, double m2, int64_t N, const double*) {
  // N = 1 gives NaN, which is not finite, so a period-1 sample variance or STD is never a valid
  // bar.
  return N < 2 ? NAN : m2 / static_cast<double>(N - 1);
}
double populationVariance(double, double m2, int64_t N, const double*) { return m2 / static_cast<double>(N); }

}  // namespace

common::Result<value::FloatSeries> AVEDEV(const value::FloatSeries& input, const value::FloatSeries& periods,
                                          int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "AVEDEV",
                          [](double mean, double, int64_t N, const double* w) {
                            // Absolute deviations need the final mean, so this second pass cannot
                            // fold into the Welford loop. For 4, 6, 8 the mean is 6, giving (2 + 0
                            // + 2) / 3 = 4/3.
                            double sum = 0;
                            for (int64_t k = 0; k < N; ++k) sum += std::abs(w[k] - mean);
                            return sum / static_cast<double>(N);
                          });
}

common::Result<value::FloatSeries> DEVSQ(const value::FloatSeries& input, const value::FloatSeries& periods,
                                         int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "DEVSQ",
                          [](double, double m2, int64_t, const double*) { return m2; });
}

common::Result<value::FloatSeries> rollingVariance(const value::FloatSeries& input,
                                                   const value::FloatSeries& periods, int64_t maxPeriod,
                                                   bool sample, std::string_view name) {
  // The flag selects one of the two plain functions as the formula.
  return rollingDeviation(input, periods, maxPeriod, name, sample ? sampleVariance : populationVariance);
}

common::Result<value::FloatSeries> STD(const value::FloatSeries& input, const value::FloatSeries& periods,
                                       int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "STD", [](double mean, double m2, int64_t N, const double* w) {
    // The square root of the N = 1 NaN stays NaN, so STD follows VAR's invalid bars.
    return std::sqrt(sampleVariance(mean, m2, N, w));
  });
}

common::Result<value::FloatSeries> STDP(const value::FloatSeries& input, const value::FloatSeries& periods,
                                        int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "STDP",
                          [](double mean, double m2, int64_t N, const double* w) {
                            return std::sqrt(populationVariance(mean, m2, N, w));
                          });
}

common::Result<value::FloatSeries> rollingRegression(const value::FloatSeries& input,
                                                     const value::FloatSeries& periods, int64_t maxPeriod,
                                                     bool forecast, std::string_view name) {
  TR_TRY(sameLength(input, periods));
  // The minimum is 2 because N = 1 would make the denominator below zero.
  const Periods checked = TR_TRY(checkedPeriods(periods, 2, maxPeriod, name));
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  const std::vector<int64_t> absent = absentCounts(input);
  const double* y = input.Values.data();
  auto kernel = [&]<int L>(int64_t start, int64_t N, double* r) WINDOW_KERNEL {
    const double* w = y + start;
    double mean[L] = {};
    // The mean comes from a running update, then a second pass sums deviation products. Unlike
    // rollingDeviation, this path has only a scalar loop over lanes.
    for (int64_t k = 0; k < N; ++k) {
      const double count = static_cast<double>(k + 1);
      for (int j = 0; j < L; ++j) mean[j] = mean[j] + (w[k + j] - mean[j]) / count;
    }
    const double nd = static_cast<double>(N);
    // x runs 0..N-1, so the x mean is (N - 1) / 2.
    const double xMean = static_cast<double>(N - 1) * 0.5;
    double s[L] = {};
    for (int64_t k = 0; k < N; ++k) {
      const double dx = static_cast<double>(k) - xMean;
      for (int j = 0; j < L; ++j) s[j] = s[j] + dx * (w[k + j] - mean[j]);
    }
    // This is the sum of squared x deviations, N(N² - 1) / 12. For N = 3 it is 8 * 3 / 12 = 2.
    const double denominator = ((nd * nd) - 1) * nd / 12;
    for (int j = 0; j < L; ++j) {
      const double slope = s[j] / denominator;
      // The current bar sits at x = N - 1, which is xMean above the centre, so the forecast is
      // mean + slope * xMean. For 1, 2, 4: s = 3, the slope is 1.5, and the forecast is 7/3 + 1.5.
      r[j] = forecast ? slope * xMean + mean[j] : slope;
    }
  };
  forEachWindow(n, perBar(checked), absent, kernel, out);
  return out;
}

common::Result<value::FloatSeries> rollingRelationship(const value::FloatSeries& left,
                                                       const value::FloatSeries& right,
                                                       const value::FloatSeries& periods, int64_t maxPeriod,
                                                       bool correlation, std::string_view name) {
  TR_TRY(sameLength(left, right, periods));
  const Periods checked = TR_TRY(checkedPeriods(periods, 1, maxPeriod, name));
  const size_t n = left.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  // A pair counts only when both sides are present.
  std::vector<int64_t> absent(n + 1, 0);
  for (size_t i = 0; i < n; ++i) absent[i + 1] = absent[i] + ((left.Present(i) && right.Present(i)) ? 0 : 1);
  const double* a = left.Values.data();
  const double* b = right.Values.data();
  auto kernel = [&]<int L>(int64_t start, int64_t N, double* r) WINDOW_KERNEL {
    double meanA[L] = {}, meanB[L] = {}, mA[L] = {}, mB[L] = {}, co[L] = {};
    for (int64_t k = 1; k <= N; ++k) {
      const double kd = static_cast<double>(k);
      const double* va = a + start + (k - 1);
      const double* vb = b + start + (k - 1);
      for (int j = 0; j < L; ++j) {
        // Both new means are computed before any accumulator changes. The co-moment pairs the new
        // b deviation with the old a deviation, which is the one-pass covariance update.
        const double newB = meanB[j] + (vb[j] - meanB[j]) / kd;
        const double newA = meanA[j] + (va[j] - meanA[j]) / kd;
        mB[j] = mB[j] + (vb[j] - newB) * (vb[j] - meanB[j]);
        mA[j] = mA[j] + (va[j] - newA) * (va[j] - meanA[j]);
        co[j] = co[j] + (vb[j] - newB) * (va[j] - meanA[j]);
        meanA[j] = newA;
        meanB[j] = newB;
      }
    }
    for (int j = 0; j < L; ++j) {
      if (!correlation) {
        // The covariance divides by N, the population form. For the pairs (1,2) and (2,1) the
        // co-moment is -0.5, giving -0.25.
        r[j] = co[j] / static_cast<double>(N);
        continue;
      }
      const double d = std::sqrt(clampTiny(mA[j]) * clampTiny(mB[j]));
      // A constant side leaves its moment at 0 after clamping. The NaN that follows makes the bar
      // invalid rather than dividing by zero.
      r[j] = d == 0 ? NAN : co[j] / d;
    }
  };
  forEachWindow(n, perBar(checked), absent, kernel, out);
  return out;
}

value::FloatSeries cumulativeSum(const value::FloatSeries& input) {
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // An absent bar stays invalid and adds nothing to the sum.
    if (!input.Present(i)) continue;
    sum += input.Values[i];
    // Once the sum overflows to infinity it cannot return to finite values, so every later present
    // bar stays invalid. For example, 1e308 + 1e308 is infinite and remains so after adding
    // -1e308.
    if (std::isfinite(sum)) out.Set(i, sum);
  }
  return out;
}

value::FloatSeries cumulativeCount(const value::FloatSeries& input) {
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  double count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!input.Present(i)) continue;
    // Every present bar gets the count so far, including zero bars, which leave it unchanged.
    if (input.Values[i] != 0) count += 1;
    out.Set(i, count);
  }
  return out;
}

}  // namespace functions
