/*
 * Table tests of the numeric argument readers, checking both returned values and exact error
 * texts, including which check wins when a series breaks several rules. S, kAbsent and kTwo63 come
 * from runtime_testing.h; flaggedNaN adds NaN values whose valid flags are set.
 */
#include "formula/runtime/arguments.h"

#include <gtest/gtest.h>

#include "formula/runtime/runtime_testing.h"

namespace runtime {
namespace {

using testing::kAbsent;
using testing::S;

using testing::kTwo63;

// Both bars hold NaN with the flag set, so each reader must refuse it by its value, not its flag:
// integerArg and integerAt as not an integer, the constant readers with their usual message.
value::FloatSeries flaggedNaN() {
  value::FloatSeries s = value::NewSeries(2);
  s.Values = {std::nan(""), std::nan("")};
  s.Valid = {1, 1};
  return s;
}

TEST(IntegerArg, ChecksInOrder) {
  struct Row {
    value::FloatSeries series;
    int64_t minimum, maximum;
    bool nonPositiveMeansAll;
    int64_t want;      // when text is empty
    const char* text;  // the error
  };
  // Rows with empty text expect success; -1e30 with nonPositiveMeansAll shows a value below -2^63
  // reading as INT64_MIN, while kTwo63 fails even against a maximum of INT64_MAX.
  const Row rows[] = {
      {S({5, 5, 5, 5, 5, 5, 5, 5, 5, 5}), 1, 100, false, 5, ""},
      {S({5}), 1, 5, false, 5, ""},
      {S({0, 0}), 1, 100, true, 0, ""},
      {S({-3, -3}), 1, 100, true, -3, ""},
      {S({-1e30, -1e30}), 1, 100, true, INT64_MIN, ""},
      {S({}), 1, 100, false, 0, "period must be a constant integer"},
      {S({kAbsent, 5}), 1, 100, false, 0, "period must be a constant integer"},
      {S({5.5, 6}), 1, 100, false, 0, "period must be an integer"},
      {flaggedNaN(), 1, 100, false, 0, "period must be an integer"},
      {S({0, 0}), 1, 100, false, 0, "period must be at least 1"},
      {S({-2, 7}), 3, 100, false, 0, "period must be at least 3"},
      {S({101, 101}), 1, 100, false, 0, "period exceeds limit 100"},
      {S({kTwo63, kTwo63}), 1, INT64_MAX, false, 0, "period exceeds limit 9223372036854775807"},
      {S({1e300}), 1, 100, true, 0, "period exceeds limit 100"},
      {S({5, 5, kAbsent, 5}), 1, 100, false, 0, "dynamic periods are not supported yet"},
      {S({5, 6}), 1, 100, false, 0, "dynamic periods are not supported yet"},
      // The first bar is judged before the others.
      {S({5.5, 7}), 1, 100, false, 0, "period must be an integer"},
  };
  for (size_t k = 0; k < std::size(rows); ++k) {
    const Row& r = rows[k];
    auto got = integerArg(r.series, r.minimum, r.maximum, r.nonPositiveMeansAll);
    if (*r.text == 0) {
      ASSERT_TRUE(got.has_value()) << k << ": " << got.error().Message();
      EXPECT_EQ(*got, r.want) << k;
    } else {
      ASSERT_FALSE(got.has_value()) << k;
      EXPECT_EQ(got.error().Message(), r.text) << k;
    }
  }
}

TEST(ConstantArguments, IntegerAndNumber) {
  EXPECT_EQ(constantInteger(S({1240315, 1240315}), "REFDATE date").value(), 1240315);
  EXPECT_EQ(constantInteger(S({-4}), "X").value(), -4);
  // Covers an empty series, an absent bar at either end, a fraction, a change, and values just
  // past both ends of int64 range.
  for (const auto& bad : {S({}), S({3, kAbsent}), S({kAbsent, 3}), S({2.5, 2.5}), S({3, 4}), S({kTwo63}),
                          S({-1e19}), flaggedNaN()}) {
    auto got = constantInteger(bad, "TFILT start time");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "TFILT start time must be a constant integer");
  }

  EXPECT_EQ(constantNumber(S({0.02, 0.02, 0.02}), "NEWSAR step").value(), 0.02);
  // constantNumber accepts fractions, so its refusals come only from emptiness, absence, change or
  // NaN.
  for (const auto& bad : {S({}), S({kAbsent}), S({0.02, 0.03}), S({0.02, kAbsent}), flaggedNaN()}) {
    auto got = constantNumber(bad, "NEWSAR step");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "NEWSAR step must be a finite constant");
  }
}

TEST(IntegerAt, ReadsOneBar) {
  // Each bar probes one case: absent, fraction, 2^63, negative and zero.
  const auto s = S({3, kAbsent, 2.5, kTwo63, -1, 0});
  EXPECT_EQ(integerAt(s, 0, 0, INT64_MAX, false).value(), 3);
  EXPECT_EQ(integerAt(s, 5, 0, 2, false).value(), 0);
  // With nonPositiveMeansAll, -1 passes even though the minimum is 1.
  EXPECT_EQ(integerAt(s, 4, 1, 5, true).value(), -1);
  struct Row {
    int64_t index, minimum, maximum;
    const char* text;
  };
  // Out-of-range indexes on both sides and an absent bar give the missing message; every other
  // refusal names the limits.
  const Row rows[] = {
      {1, 0, 5, "integer argument is missing at bar 1"},
      {-1, 0, 5, "integer argument is missing at bar -1"},
      {6, 0, 5, "integer argument is missing at bar 6"},
      {2, 0, 5, "integer argument at bar 2 must be between 0 and 5"},
      {3, 0, INT64_MAX, "integer argument at bar 3 must be between 0 and 9223372036854775807"},
      {4, 0, 5, "integer argument at bar 4 must be between 0 and 5"},
      {0, 0, 2, "integer argument at bar 0 must be between 0 and 2"},
  };
  for (const Row& r : rows) {
    auto got = integerAt(s, r.index, r.minimum, r.maximum, false);
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_EQ(got.error().Message(), r.text);
  }
  // The flag on bar 0 is set, yet NaN is reported as out of range, not missing.
  EXPECT_EQ(integerAt(flaggedNaN(), 0, 0, 5, false).error().Message(),
            "integer argument at bar 0 must be between 0 and 5");
}

}  // namespace
}  // namespace runtime
