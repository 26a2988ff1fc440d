/*
 * Tests integerPeriods, ISVALID, ISNULL and absentCounts on small series written out by hand. The
 * series helper sets every flag unless a flag list is given, so only the flags a test spells out
 * mark bars absent.
 */
#include "formula/functions/common/periods.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace functions {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

value::FloatSeries series(std::vector<double> values, std::vector<uint8_t> valid = {}) {
  if (valid.empty()) valid.assign(values.size(), 1);
  return value::FloatSeries{std::move(values), std::move(valid)};
}

TEST(IntegerPeriods, AcceptsIntegersAndSkipsAbsentBars) {
  // Bar 1 holds NaN behind a cleared flag, so it is skipped and keeps period 0. The value 5 equals
  // the maximum and passes.
  auto got = integerPeriods(series({3, kNaN, 5, 1}, {1, 0, 1, 1}), 1, 5, false);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Values, (std::vector<int64_t>{3, 0, 5, 1}));
  EXPECT_EQ(got->Valid, (std::vector<uint8_t>{1, 0, 1, 1}));
}

TEST(IntegerPeriods, FailsOnFirstBadBar) {
  struct Row {
    double value;
    int64_t minimum;
    bool all;
    const char* text;  // empty: passes
  };
  // Each row puts its value at bar 2, with maximum 100. -inf fails as not an integer even when
  // non-positive values mean all. 2^63 fails the range test before any cast. -1e300 fails the
  // minimum unless non-positive values mean all.
  const Row rows[] = {
      {2.5, 1, false, "period at bar 2 must be a finite integer"},
      {kNaN, 1, false, "period at bar 2 must be a finite integer"},
      {kInf, 1, false, "period at bar 2 must be a finite integer"},
      {-kInf, 1, true, "period at bar 2 must be a finite integer"},
      {0, 1, false, "period at bar 2 must be at least 1"},
      {-3, 1, false, "period at bar 2 must be at least 1"},
      {1, 2, false, "period at bar 2 must be at least 2"},
      {101, 1, false, "period at bar 2 exceeds limit 100"},
      {1e300, 1, false, "period at bar 2 exceeds limit 100"},
      {9223372036854775808.0, 0, false, "period at bar 2 exceeds limit 100"},
      {-1e300, 1, false, "period at bar 2 must be at least 1"},
      {0, 1, true, ""},
      {-7, 1, true, ""},
      {-1e300, 1, true, ""},
      {100, 1, false, ""},
      {0, 0, false, ""},
  };
  for (const Row& r : rows) {
    // Bar 3 also fails, so the call must stop at bar 2.
    auto got = integerPeriods(series({5, 5, r.value, 0.5}, {1, 0, 1, 0}), r.minimum, 100, r.all);
    std::string want = r.text;
    if (want.empty()) {
      ASSERT_TRUE(got.has_value()) << r.value << ": " << got.error().Message();
      EXPECT_EQ(got->Valid[2], 1);
      // Mirrors checkPeriod's clamp: a value below -2^63, such as -1e300, comes back as INT64_MIN.
      EXPECT_EQ(got->Values[2], r.value < -9e18 ? INT64_MIN : static_cast<int64_t>(r.value));
    } else {
      ASSERT_FALSE(got.has_value()) << r.value;
      EXPECT_EQ(got.error().Message(), want);
    }
  }
}

TEST(IntegerPeriods, NaNBehindAClearedFlagIsNotTested) {
  // Both flags are cleared, so neither NaN nor 2.5 is checked and the call succeeds.
  auto got = integerPeriods(series({kNaN, 2.5}, {0, 0}), 1, 10, false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Valid, (std::vector<uint8_t>{0, 0}));
}

TEST(Presence, IsValidAndIsNull) {
  // Bar 1 (NaN) and bar 4 (infinity) are flagged, yet they are expected as not present, like the
  // cleared bar 3. Presence here is therefore more than the flag.
  auto in = series({1, kNaN, 0, 3, kInf}, {1, 1, 1, 0, 1});
  auto valid = ISVALID(in);
  auto null = ISNULL(in);
  EXPECT_EQ(valid.Values, (std::vector<double>{1, 0, 1, 0, 0}));
  EXPECT_EQ(null.Values, (std::vector<double>{0, 1, 0, 1, 1}));
  EXPECT_EQ(valid.Valid, (std::vector<uint8_t>(5, 1)));
  EXPECT_EQ(null.Valid, (std::vector<uint8_t>(5, 1)));
}

TEST(AbsentCounts, CountsBarsThatAreNotPresent) {
  // Bar 1 (a flagged NaN) and bar 2 (cleared) are absent, so the entries step up at 2 and 3,
  // giving {0, 0, 1, 2, 2}.
  auto counts = absentCounts(series({1, kNaN, 2, 3}, {1, 1, 0, 1}));
  EXPECT_EQ(counts, (std::vector<int64_t>{0, 0, 1, 2, 2}));
}

}  // namespace
}  // namespace functions
