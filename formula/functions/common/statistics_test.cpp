/*
 * Checks the rolling statistics and running totals in three ways. Hand-worked tables cover the
 * edge cases. An identity check confirms that a series' covariance with itself is its population
 * variance and its correlation with itself is 1. Plain per-window transcriptions are compared on
 * random data under both the baseline and the AVX2 window driver. A marks an absent input bar or
 * an invalid expected bar.
 */
#include "formula/functions/common/statistics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/functions/common/elementwise_testing.h"
#include "formula/functions/common/kernels_testing.h"
#include "formula/functions/common/moving.h"
#include "formula/functions/common/window_lanes.h"
#include "formula/functions/common/periods.h"
#include "formula/functions/common/random_series_testing.h"

namespace functions {
namespace {

using namespace functions::testing;
using value::FloatSeries;

using Statistic = std::function<common::Result<FloatSeries>(const FloatSeries&, const FloatSeries&, int64_t)>;

// These adapters bind the flag and the name so that the variance and regression forms fit the
// common Statistic signature.
Statistic variance(bool sample, const char* name) {
  return [=](const FloatSeries& x, const FloatSeries& p, int64_t m) { return rollingVariance(x, p, m, sample, name); };
}
Statistic regression(bool forecast, const char* name) {
  return [=](const FloatSeries& x, const FloatSeries& p, int64_t m) {
    return rollingRegression(x, p, m, forecast, name);
  };
}

struct Row {
  std::string name;
  Statistic fn;
  FloatSeries input, periods;
  std::vector<double> want;  // compared within 1e-12
};

// Beyond the validity flag, an invalid bar must also hold exactly 0, so no stale result leaks into
// Values.
void expectNear(const FloatSeries& got, const std::vector<double>& want, const std::string& label) {
  ASSERT_EQ(got.Values.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == A) {
      EXPECT_EQ(got.Valid[i], 0) << label << " bar " << i << " holds " << got.Values[i];
      EXPECT_EQ(got.Values[i], 0) << label << " bar " << i;
    } else {
      EXPECT_EQ(got.Valid[i], 1) << label << " bar " << i;
      EXPECT_NEAR(got.Values[i], want[i], 1e-12) << label << " bar " << i;
    }
  }
}

// With window 3, bar 2 sees 1, 2, 3 (VAR 1). Bars 3 to 5 include the absent bar. Bar 6 sees 4, 6,
// 8: DEVSQ 8, VAR 4, VARP 8/3.
TEST(RollingStatistics, Windows) {
  const double s23 = std::sqrt(2.0 / 3);
  const std::vector<Row> rows = {
      // Window of 3 over 1, 2, 3, absent, 4, 6, 8: short windows, a hole, recovery.
      {"VAR", variance(true, "VAR"), S({1, 2, 3, A, 4, 6, 8, 10}), periodsOf(8, 3), {A, A, 1, A, A, A, 4, 4}},
      {"VARP", variance(false, "VARP"), S({1, 2, 3, A, 4, 6, 8, 10}), periodsOf(8, 3),
       {A, A, 2.0 / 3, A, A, A, 8.0 / 3, 8.0 / 3}},
      {"STD", STD, S({1, 2, 3, A, 4, 6, 8, 10}), periodsOf(8, 3), {A, A, 1, A, A, A, 2, 2}},
      {"STDP", STDP, S({1, 2, 3, A, 4, 6, 8, 10}), periodsOf(8, 3), {A, A, s23, A, A, A, 2 * s23, 2 * s23}},
      {"DEVSQ", DEVSQ, S({1, 2, 3, A, 4, 6, 8, 10}), periodsOf(8, 3), {A, A, 2, A, A, A, 8, 8}},
      {"AVEDEV", AVEDEV, S({1, 2, 3, A, 4, 6, 8, 10}), periodsOf(8, 3), {A, A, 2.0 / 3, A, A, A, 4.0 / 3, 4.0 / 3}},
      // Period 1: the sample forms are never valid, the others are 0 on present bars.
      {"VAR1", variance(true, "VAR"), S({1, 5, A, kNaN}), periodsOf(4, 1), {A, A, A, A}},
      {"STD1", STD, S({1, 5, A}), periodsOf(3, 1), {A, A, A}},
      {"VARP1", variance(false, "VARP"), S({1, 5, A, kInf}), periodsOf(4, 1), {0, 0, A, A}},
      {"STDP1", STDP, S({1, 5, A}), periodsOf(3, 1), {0, 0, A}},
      {"DEVSQ1", DEVSQ, S({1, 5, A}), periodsOf(3, 1), {0, 0, A}},
      {"AVEDEV1", AVEDEV, S({1, 5, A}), periodsOf(3, 1), {0, 0, A}},
      // A constant window is exactly 0, never invalid or negative.
      {"STDconst", STD, S({0.1, 0.1, 0.1, 0.1}), periodsOf(4, 3), {A, A, 0, 0}},
      // Periods bar by bar: an absent period bar only loses its own output.
      {"VARPperBar", variance(false, "VARP"), S({1, 3, 5, 7, 9}), S({1, 2, A, 3, 2}), {0, 1, A, 8.0 / 3, 1}},
      // SLOPE(X,2) is the difference, FORCAST(X,2) the current value.
      {"SLOPE2", regression(false, "SLOPE"), S({1, 4, 2, A, 5, 5}), periodsOf(6, 2), {A, 3, -2, A, A, 0}},
      {"FORCAST2", regression(true, "FORCAST"), S({1, 4, 2, A, 5, 5}), periodsOf(6, 2), {A, 4, 2, A, A, 5}},
      {"SLOPE3", regression(false, "SLOPE"), S({1, 2, 4}), periodsOf(3, 3), {A, A, 1.5}},
      {"FORCAST3", regression(true, "FORCAST"), S({1, 2, 4}), periodsOf(3, 3), {A, A, 7.0 / 3 + 1.5}},
      // A straight line: slope b, forecast the line's value at the current bar.
      {"SLOPEline", regression(false, "SLOPE"), S({3, 5, 7, 9, 11}), periodsOf(5, 4), {A, A, A, 2, 2}},
      {"FORCASTline", regression(true, "FORCAST"), S({3, 5, 7, 9, 11}), periodsOf(5, 4), {A, A, A, 9, 11}},
  };
  for (const Row& row : rows) {
    // Every row uses a period limit of 100.
    auto got = row.fn(row.input, row.periods, 100);
    ASSERT_TRUE(got.has_value()) << row.name << ": " << got.error().Message();
    expectNear(*got, row.want, row.name);
  }
}

TEST(RollingStatistics, Relationship) {
  // For COVAR with period 2: bar 2 pairs x 2, 4 with y 1, 8, giving 2 * 7 / 4 = 3.5. Bars 6 and 7
  // have x constant at 5, so COVAR is 0 there and RELATE is invalid.
  const FloatSeries x = S({1, 2, 4, A, 3, 5, 5, 5});
  const FloatSeries y = S({2, 1, 8, 1, 6, 10, 7, 7});
  auto covar = rollingRelationship(x, y, periodsOf(8, 2), 100, false, "COVAR");
  ASSERT_TRUE(covar.has_value());
  // Population covariance of two pairs: (dx * dy) / 4.
  expectNear(*covar, {A, -0.25, 3.5, A, A, 2, 0, 0}, "COVAR");
  auto relate = rollingRelationship(x, y, periodsOf(8, 2), 100, true, "RELATE");
  ASSERT_TRUE(relate.has_value());
  // Constant left or right in the window: no correlation.
  expectNear(*relate, {A, -1, 1, A, A, 1, A, A}, "RELATE");

  // Absent on the right only also breaks the window.
  auto oneSided = rollingRelationship(S({1, 2, 3}), S({1, A, 3}), periodsOf(3, 2), 100, false, "COVAR");
  ASSERT_TRUE(oneSided.has_value());
  expectNear(*oneSided, {A, A, A}, "one-sided");
}

// With the same series on both sides, the co-moment update matches the squared-deviation update
// term for term. COVAR must therefore agree with VARP bar for bar, including validity. The fixed
// seed makes the data reproducible.
TEST(RollingStatistics, RelationshipOfASeriesWithItself) {
  std::mt19937_64 rng(7);
  const FloatSeries x = RandomSeries(rng, 300, 40, 25);
  const FloatSeries p = RunsOfPeriods(rng, 300, 1, 9);
  auto covar = rollingRelationship(x, x, p, 100, false, "COVAR");
  auto varp = rollingVariance(x, p, 100, false, "VARP");
  auto relate = rollingRelationship(x, x, p, 100, true, "RELATE");
  ASSERT_TRUE(covar && varp && relate);
  for (size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(covar->Valid[i], varp->Valid[i]) << i;
    EXPECT_NEAR(covar->Values[i], varp->Values[i], 1e-12) << i;
    if (relate->Valid[i]) {
      EXPECT_NEAR(relate->Values[i], 1, 1e-12) << i;
    }
  }
}

// The period check scans bars in order and reports the first bad one. In the VAR row, the absent
// period at bar 1 is accepted, bar 2's 2.5 fails, and bar 3's 0 is never reached. The value 1e300
// is reported as exceeding the limit.
TEST(RollingStatistics, Errors) {
  const FloatSeries x = S({1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::vector<FailureCase> rows = {
      {"STD zero at bar 7", [&] { return STD(x, S({3, 3, 3, 3, 3, 3, 3, 0, 3}), 100); },
       "STD: period at bar 7 must be at least 1"},
      {"VAR fraction", [&] { return rollingVariance(x, S({3, A, 2.5, 0, 3, 3, 3, 3, 3}), 100, true, "VAR"); },
       "VAR: period at bar 2 must be a finite integer"},
      {"AVEDEV above limit", [&] { return AVEDEV(x, periodsOf(9, 101), 100); },
       "AVEDEV: period at bar 0 exceeds limit 100"},
      {"DEVSQ infinite", [&] { return DEVSQ(x, S({kInf, 1, 1, 1, 1, 1, 1, 1, 1}), 100); },
       "DEVSQ: period at bar 0 must be a finite integer"},
      {"STDP negative", [&] { return STDP(x, periodsOf(9, -2), 100); }, "STDP: period at bar 0 must be at least 1"},
      {"SLOPE one", [&] { return rollingRegression(x, periodsOf(9, 1), 100, false, "SLOPE"); },
       "SLOPE: period at bar 0 must be at least 2"},
      {"RELATE huge", [&] { return rollingRelationship(x, x, periodsOf(9, 1e300), 100, true, "RELATE"); },
       "RELATE: period at bar 0 exceeds limit 100"},
      {"length", [&] { return STD(x, periodsOf(8, 3), 100); }, "series length mismatch"},
      {"length pair", [&] { return rollingRelationship(x, S({1}), periodsOf(9, 3), 100, false, "COVAR"); },
       "series length mismatch"},
      {"length pair periods", [&] { return rollingRelationship(x, x, periodsOf(8, 3), 100, false, "COVAR"); },
       "series length mismatch"},
      {"length regression", [&] { return rollingRegression(x, periodsOf(8, 3), 100, true, "FORCAST"); },
       "series length mismatch"},
  };
  RunFailures(rows);
  // The period check's text stays reachable behind the name.
  auto wrapped = STD(x, periodsOf(9, 0), 100);
  ASSERT_FALSE(wrapped.has_value());
  ASSERT_NE(wrapped.error().Cause(), nullptr);
  EXPECT_EQ(wrapped.error().Cause()->Message(), "period at bar 0 must be at least 1");
  // The length error is matched by identity through common::Is, not by its text.
  EXPECT_TRUE(common::Is(STD(x, S({1}), 100).error(), ErrSeriesLengthMismatch));
}

TEST(RollingStatistics, ZeroBars) {
  // Zero bars succeed and give an empty series.
  auto got = STD(S({}), S({}), 100);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Len(), 0);
}

// Plain transcriptions: every window computed on its own, one bar at a time.
double welford(const double* w, int64_t N, double& m2) {
  // Returns the mean and writes m2 through the reference, with the same near-zero clamp as the
  // code under test.
  double mean = 0;
  m2 = 0;
  for (int64_t k = 1; k <= N; ++k) {
    const double x = w[k - 1];
    const double d = x - mean;
    mean = mean + d / static_cast<double>(k);
    m2 = m2 + d * (x - mean);
  }
  if (m2 < 0 && m2 > -1e-12) m2 = 0;
  return mean;
}

// Reference driver: a bar is computed only when its period is valid, the window fits, every window
// bar is present on both x and y, and the result is finite. Single-series statistics pass `none`,
// an all-zero constant series, as y.
FloatSeries plainWindows(const FloatSeries& x, const FloatSeries& y, const FloatSeries& periods,
                         const std::function<double(const double*, const double*, int64_t)>& calc) {
  const size_t n = x.Values.size();
  FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) {
    if (!periods.Valid[i]) continue;
    const auto N = static_cast<int64_t>(periods.Values[i]);
    const int64_t s = static_cast<int64_t>(i) - N + 1;
    if (s < 0) continue;
    bool clean = true;
    for (auto j = static_cast<size_t>(s); j <= i; ++j) clean = clean && x.Present(j) && y.Present(j);
    if (!clean) continue;
    const double r = calc(x.Values.data() + s, y.Values.data() + s, N);
    if (std::isfinite(r)) out.Set(i, r);
  }
  return out;
}

// Both variants of the window driver run here (the AVX2 one where the processor has it).
class SideBySideWindows : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The AVX2 parameter is skipped where the processor lacks it. Otherwise the global switch
    // selects the variant under test.
    if (GetParam() && !kProcessorHasAvx2) GTEST_SKIP() << "no AVX2 here";
    windowKernelsUseAvx2 = GetParam();
  }
  // This restores the processor default, so later tests do not run on a forced variant.
  void TearDown() override { windowKernelsUseAvx2 = kProcessorHasAvx2; }
};
INSTANTIATE_TEST_SUITE_P(Variants, SideBySideWindows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Avx2" : "Baseline"; });

TEST_P(SideBySideWindows, MatchPlainWindows) {
  std::mt19937_64 rng(20240315);
  // round % 3 picks the period shape. Constant periods are 2 + 3 * round, giving 8, 17 and 26 in
  // rounds 2, 5 and 8.
  for (int round = 0; round < 9; ++round) {
    const size_t n = 400;
    // Constant periods come with few absent bars, so that whole groups of lanes form.
    const FloatSeries x = RandomSeries(rng, n, round < 3 ? 5 : 200, round % 3 == 2 ? 300 : 30);
    const FloatSeries y = RandomSeries(rng, n, 50, 40);
    // Runs, bar-by-bar periods, and constant ones, which fill every lane of a group.
    const FloatSeries p = round % 3 == 0   ? RunsOfPeriods(rng, n, 2, 24)
                          : round % 3 == 1 ? RandomPeriods(rng, n, 2, 24)
                                           : value::Constant(static_cast<int64_t>(n), 2 + 3 * round);
    const FloatSeries none = value::Constant(static_cast<int64_t>(n), 0);
    const std::string label = "round " + std::to_string(round);

    // which = 0..4 give DEVSQ, VAR, VARP, STD and STDP, and any other value gives AVEDEV, in the
    // same order as the checks below.
    auto dev = [](int which) {
      return [which](const double* w, const double*, int64_t N) {
        double m2 = 0;
        const double mean = welford(w, N, m2);
        switch (which) {
          case 0: return m2;
          case 1: return N < 2 ? NAN : m2 / static_cast<double>(N - 1);
          case 2: return m2 / static_cast<double>(N);
          case 3: return std::sqrt(N < 2 ? NAN : m2 / static_cast<double>(N - 1));
          case 4: return std::sqrt(m2 / static_cast<double>(N));
          default: {
            double sum = 0;
            for (int64_t k = 0; k < N; ++k) sum += std::abs(w[k] - mean);
            return sum / static_cast<double>(N);
          }
        }
      };
    };
    ExpectSeries(*DEVSQ(x, p, 100), Expected(plainWindows(x, none, p, dev(0))), label + " DEVSQ");
    ExpectSeries(*rollingVariance(x, p, 100, true, "VAR"), Expected(plainWindows(x, none, p, dev(1))), label + " VAR");
    ExpectSeries(*rollingVariance(x, p, 100, false, "VARP"), Expected(plainWindows(x, none, p, dev(2))),
                 label + " VARP");
    const FloatSeries std = *STD(x, p, 100);
    ExpectSeries(std, Expected(plainWindows(x, none, p, dev(3))), label + " STD");
    // The comparison means something only when many windows are complete.
    EXPECT_GT(std::count(std.Valid.begin(), std.Valid.end(), 1), 100) << label;
    ExpectSeries(*STDP(x, p, 100), Expected(plainWindows(x, none, p, dev(4))), label + " STDP");
    ExpectSeries(*AVEDEV(x, p, 100), Expected(plainWindows(x, none, p, dev(5))), label + " AVEDEV");

    // The regression keeps the same operation order as rollingRegression, so the two compare
    // closely.
    auto regress = [](bool forecast) {
      return [forecast](const double* w, const double*, int64_t N) {
        double mean = 0;
        for (int64_t k = 0; k < N; ++k) mean = mean + (w[k] - mean) / static_cast<double>(k + 1);
        const double xMean = static_cast<double>(N - 1) * 0.5;
        double S = 0;
        for (int64_t k = 0; k < N; ++k) S = S + (static_cast<double>(k) - xMean) * (w[k] - mean);
        const auto nd = static_cast<double>(N);
        const double slope = S / (((nd * nd) - 1) * nd / 12);
        return forecast ? slope * xMean + mean : slope;
      };
    };
    ExpectSeries(*rollingRegression(x, p, 100, false, "SLOPE"), Expected(plainWindows(x, none, p, regress(false))),
                 label + " SLOPE");
    ExpectSeries(*rollingRegression(x, p, 100, true, "FORCAST"), Expected(plainWindows(x, none, p, regress(true))),
                 label + " FORCAST");

    auto relation = [](bool correlation) {
      // Moments are clamped only for the correlation, as in the code under test. The covariance
      // uses the raw co-moment.
      return [correlation](const double* a, const double* b, int64_t N) {
        double meanA = 0, meanB = 0, mA = 0, mB = 0, co = 0;
        for (int64_t k = 1; k <= N; ++k) {
          const double l = a[k - 1], r = b[k - 1];
          const double newB = meanB + (r - meanB) / static_cast<double>(k);
          const double newA = meanA + (l - meanA) / static_cast<double>(k);
          mB = mB + (r - newB) * (r - meanB);
          mA = mA + (l - newA) * (l - meanA);
          co = co + (r - newB) * (l - meanA);
          meanA = newA;
          meanB = newB;
        }
        if (!correlation) return co / static_cast<double>(N);
        if (mA < 0 && mA > -1e-12) mA = 0;
        if (mB < 0 && mB > -1e-12) mB = 0;
        const double d = std::sqrt(mA * mB);
        return d == 0 ? NAN : co / d;
      };
    };
    ExpectSeries(*rollingRelationship(x, y, p, 100, false, "COVAR"), Expected(plainWindows(x, y, p, relation(false))),
                 label + " COVAR");
    ExpectSeries(*rollingRelationship(x, y, p, 100, true, "RELATE"), Expected(plainWindows(x, y, p, relation(true))),
                 label + " RELATE");

    // WMA runs on the same driver, with one period for all bars.
    if (round % 3 == 2) {
      const auto period = static_cast<int64_t>(p.Values[0]);
      auto weighted = [period](const double* w, const double*, int64_t N) {
        double sum = 0;
        for (int64_t k = 1; k <= N; ++k) sum += static_cast<double>(k) * w[k - 1];
        return sum / static_cast<double>(period * (period + 1) / 2);
      };
      ExpectSeries(*WMA(x, period), Expected(plainWindows(x, none, p, weighted)), label + " WMA");
    }
  }
}

TEST(RunningTotals, SumAndCount) {
  // The NaN bar is invalid and adds nothing, so bar 4 is 3.5 - 1 = 2.5.
  ExpectSeries(cumulativeSum(S({1, A, 2.5, kNaN, -1})), {1, A, 3.5, A, 2.5});
  // An overflowed sum stays overflowed: every later bar is invalid.
  ExpectSeries(cumulativeSum(S({1e308, 1e308, -1e308, 1})), {1e308, A, A, A});
  ExpectSeries(cumulativeCount(S({1, 0, A, 5})), {1, 1, A, 2});
  // Stale and infinite bars come out invalid and are not counted. The -2 counts as non-zero.
  ExpectSeries(cumulativeCount(S({0, kStale, -2, kInf})), {0, A, 1, A});
}

}  // namespace
}  // namespace functions
