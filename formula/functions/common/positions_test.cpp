/*
 * Checks the bar-position kernels in three ways: short fixed cases with their expected outputs
 * through RunCases, error texts through RunFailures, and a long random series compared bar by bar
 * against brute-force readings of the BARSSINCEN and BARSLASTS definitions. The random test
 * rescans each window or walks back from each bar. It costs far more than the kernels and serves
 * only as a reference.
 */
#include "formula/functions/common/positions.h"

#include <random>

#include "formula/functions/common/kernels_testing.h"

namespace functions {
namespace {

using namespace functions::testing;

TEST(Positions, Series) {
  // In "BARSLASTS at the occurrence limit" the ring holds two positions. At bar 4 it holds bars 2
  // and 4, so the second latest true bar is 2 and the output is 4 - 2 = 2.
  RunCases({
      {"BARSLASTCOUNT", [] { return BARSLASTCOUNT(S({1, 1, 0, 1})); }, {1, 2, 0, 1}},
      {"BARSLASTCOUNT restarts after an absent bar", [] { return BARSLASTCOUNT(S({1, na, 1, 1, kNaN, 2})); },
       {1, na, 1, 2, na, 1}},
      {"BARSCOUNT from the first present bar", [] { return BARSCOUNT(S({na, 5, na, 7})); }, {na, 1, 2, 3}},
      {"BARSCOUNT all absent", [] { return BARSCOUNT(S({na, kStale})); }, {na, na}},
      {"BARSLAST", [] { return BARSLAST(S({1, 0, na, 0, 1})); }, {0, 1, na, na, 0}},
      {"BARSLAST before any true bar", [] { return BARSLAST(S({0, 0, 2, 0})); }, {na, na, 0, 1}},
      {"BARSSINCE counts from the first true bar", [] { return BARSSINCE(S({0, 1, 0, 1})); }, {na, 0, 1, 2}},
      {"BARSSINCE starts again after an absent bar", [] { return BARSSINCE(S({1, 0, na, 0, 1, 0})); },
       {0, 1, na, na, 0, 1}},
      {"BARSNEXT", [] { return BARSNEXT(S({0, 0, 1, 0})); }, {2, 1, 0, na}},
      {"BARSNEXT does not see past an absent bar", [] { return BARSNEXT(S({0, 1, 0, na, 0, 1})); },
       {1, 0, na, na, 1, 0}},
      {"BARSLASTS 2", [] { return BARSLASTS(S({1, 0, 1, 0}), S({2, 2, 2, 2}), 10); }, {na, na, 2, 3}},
      {"BARSLASTS per bar, absent occurrence",
       [] { return BARSLASTS(S({1, 1, 0, 1, 0}), S({1, na, 2, 3, 1}), 10); }, {0, na, 2, 3, 1}},
      {"BARSLASTS forgets on an absent bar", [] { return BARSLASTS(S({1, 1, na, 1, 0}), S({2, 2, 2, 2, 1}), 10); },
       {na, 1, na, na, 1}},
      {"BARSLASTS at the occurrence limit", [] { return BARSLASTS(S({1, 1, 1, 0, 1}), S({2, 2, 2, 2, 2}), 2); },
       {na, 1, 1, 2, 2}},
      {"BARSSINCEN 3", [] { return BARSSINCEN(S({1, 0, 0, 1, 0}), 3); }, {0, 1, 2, 0, 1}},
      {"BARSSINCEN with an absent bar in the window", [] { return BARSSINCEN(S({1, 0, na, 0, 0, 1}), 2); },
       {0, 1, na, na, na, 0}},
      {"BARSSINCEN window longer than the data", [] { return BARSSINCEN(S({0, 1, 0}), 1000); }, {na, 0, 1}},
  });
}

TEST(Positions, Failures) {
  // Occurrence 0 at bar 1 is below the minimum of 1, because BARSLASTS checks without
  // nonPositiveMeansAll. Occurrence 3 at bar 0 is above a maxOccurrence of 2.
  RunFailures({
      {"BARSLASTS lengths", [] { return BARSLASTS(S({1, 0}), S({1}), 10); }, "series length mismatch"},
      {"BARSLASTS 0", [] { return BARSLASTS(S({1, 0}), S({1, 0}), 10); },
       "BARSLASTS: period at bar 1 must be at least 1"},
      {"BARSLASTS above the limit", [] { return BARSLASTS(S({1, 0}), S({3, 1}), 2); },
       "BARSLASTS: period at bar 0 exceeds limit 2"},
      {"BARSSINCEN 0", [] { return BARSSINCEN(S({1}), 0); }, "BARSSINCEN period must be positive"},
  });
}

// Long random series with sparse absent bars against the definitions read literally; long
// enough that the position queue of BARSSINCEN compacts many times.
TEST(Positions, LongSeriesMatchDefinitions) {
  // A fixed seed makes the series the same on every run. x skips about one bar in 500 and
  // occurrences one in 50, and the occurrence values stay in 1..40.
  std::mt19937_64 rng(11);
  const int64_t n = 6000;
  value::FloatSeries x = value::NewSeries(n);
  value::FloatSeries occurrences = value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    if (rng() % 500 != 0) x.Set(i, static_cast<double>(rng() % 3 == 0 ? 0 : 1));
    if (rng() % 50 != 0) occurrences.Set(i, static_cast<double>(1 + rng() % 40));
  }
  auto isTrue = [&](int64_t i) { return x.Valid[i] != 0 && x.Values[i] != 0; };

  // Periods up to 2500 over 6000 bars let many true positions leave the window, which drives the
  // compaction of the queue in BARSSINCEN.
  for (int64_t period : {1, 7, 300, 2500}) {
    auto got = BARSSINCEN(x, period);
    ASSERT_TRUE(got.has_value());
    for (int64_t i = 0; i < n; ++i) {
      const int64_t start = std::max<int64_t>(0, i - period + 1);
      bool anyAbsent = false;
      int64_t oldest = -1;
      for (int64_t k = start; k <= i; ++k) {
        anyAbsent = anyAbsent || x.Valid[k] == 0;
        if (oldest < 0 && isTrue(k)) oldest = k;
      }
      // A bar is valid only when its window holds no absent bar and at least one true bar. Its
      // value is then the distance to the oldest true bar.
      const bool valid = !anyAbsent && oldest >= 0;
      ASSERT_EQ(got->Valid[i], valid ? 1 : 0) << "N " << period << " bar " << i;
      if (valid) {
        ASSERT_EQ(got->Values[i], static_cast<double>(i - oldest)) << "N " << period << " bar " << i;
      }
    }
  }

  // maxOccurrence 40 equals the largest occurrence drawn, so no bar fails the period check.
  auto got = BARSLASTS(x, occurrences, 40);
  ASSERT_TRUE(got.has_value());
  for (int64_t i = 0; i < n; ++i) {
    int64_t found = -1;
    if (x.Valid[i] != 0 && occurrences.Valid[i] != 0) {
      int64_t left = static_cast<int64_t>(occurrences.Values[i]);
      // Walks back from bar i and stops at the first absent bar, as the kernel forgets true bars
      // there. It takes the N-th true bar it meets.
      for (int64_t k = i; k >= 0 && x.Valid[k] != 0; --k) {
        if (isTrue(k) && --left == 0) {
          found = k;
          break;
        }
      }
    }
    ASSERT_EQ(got->Valid[i], found >= 0 ? 1 : 0) << "bar " << i;
    if (found >= 0) {
      ASSERT_EQ(got->Values[i], static_cast<double>(i - found)) << "bar " << i;
    }
  }
}

}  // namespace
}  // namespace functions
