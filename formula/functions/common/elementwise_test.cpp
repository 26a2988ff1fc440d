/*
 * Table tests for the element-wise kernels. They cover each operator's results and errors, reuse
 * and aliasing of the Into forms, and long inputs crossing block boundaries. They also cover the
 * conditionals, IFCCondition and the small functions, and the map helpers' presence rule and
 * transform call counts.
 */
#include "formula/functions/common/elementwise.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/functions/common/elementwise_testing.h"

namespace functions {
namespace {

using namespace functions::testing;
using value::FloatSeries;

struct BinaryRow {
  std::string op;
  FloatSeries left, right;
  std::vector<double> want;
};

TEST(Binary, Operators) {
  // Overflow to Inf (1e308 + 1e308, 1e200 * 1e200, 1e300 / 1e-300) and division or remainder by
  // zero give absent bars. Remainder keeps the dividend's sign: -7 % 3 is -1 and -6 % 3 is -0.
  // Equality is exact, so 0.1 + 0.2 = 0.3 is 0 while -0 = 0 is 1.
  const std::vector<BinaryRow> rows = {
      {"+", S({1, A, 3, kStale, kInf, kNaN, 1e308}), S({2, 2, A, 1, 1, 1, 1e308}), {3, A, A, A, A, A, A}},
      {"-", S({0, 5, -1e308}), S({0, 7, 1e308}), {0.0, -2, A}},
      {"*", S({1e200, 3, -2}), S({1e200, 4, 0}), {A, 12, -0.0}},
      {"/", S({5, 5, 0, 1e300, 6, -6}), S({0, -0.0, 0, 1e-300, 3, 4}), {A, A, A, A, 2, -1.5}},
      {"%", S({5, -7, 7, 7.5, -6, A}), S({0, 3, -3, 2, 3, 2}), {A, -1, 1, 1.5, -0.0, A}},
      {"=", S({0.1 + 0.2, 1, -0.0}), S({0.3, 1, 0}), {0, 1, 1}},
      {"==", S({0.1 + 0.2, 1}), S({0.3, 1}), {0, 1}},
      {"<>", S({0.1 + 0.2, 1}), S({0.3, 1}), {1, 0}},
      {"!=", S({0.1 + 0.2, 1}), S({0.3, 1}), {1, 0}},
      // All flags set over non-finite values: the flagless path must still refuse them.
      {"<", S({1, kInf, 3, 2}), S({2, 2, kNaN, 2}), {1, A, A, 0}},
      {">", S({1, 3, A}), S({2, 2, 0}), {0, 1, A}},
      {"<=", S({1, 2, 3}), S({2, 2, 2}), {1, 1, 0}},
      {">=", S({1, 2, 3}), S({2, 2, 2}), {0, 1, 1}},
      // No short-circuit: 1 OR absent and 0 AND absent are absent.
      {"OR", S({1, 0, 0, 2}), S({A, 0, -3, 0}), {A, 0, 1, 1}},
      {"AND", S({0, 2, 1, 0}), S({A, -1, 0, 0}), {A, 1, 0, 0}},
  };
  for (const auto& row : rows) {
    auto got = Binary(row.op, row.left, row.right);
    ASSERT_TRUE(got.has_value()) << row.op << ": " << got.error().Message();
    ExpectSeries(*got, row.want, row.op);
  }
}

TEST(Binary, Errors) {
  auto bad = Binary("^", S({1}), S({2}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "unsupported binary operator ^");

  auto mismatch = Binary("+", S({1, 2}), S({1}));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(common::Is(mismatch.error(), ErrSeriesLengthMismatch));
  EXPECT_EQ(mismatch.error().Message(), "series length mismatch");

  // Two empty series have the same length and give an empty result, not an error.
  auto empty = Binary("+", S({}), S({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Len(), 0);
}

TEST(Binary, IntoReusesAndMayAliasAnInput) {
  FloatSeries out = S({9, 9, 9, 9, 9});  // longer, stale content
  // out is shrunk from 5 bars to 3 and every bar is rewritten, including the absent one.
  ASSERT_TRUE(BinaryInto("*", S({2, A, 4}), S({3, 3, 0.5}), out).has_value());
  ExpectSeries(out, {6, A, 2});

  FloatSeries left = S({1, 2, A, 4});
  // left is both input and output, so BinaryInto takes its fresh-series path.
  ASSERT_TRUE(BinaryInto("+", left, S({10, A, 10, 10}), left).has_value());
  ExpectSeries(left, {11, A, A, 14});

  FloatSeries operand = S({0, A, 3});
  ASSERT_TRUE(UnaryInto(Operator::Minus, operand, operand).has_value());
  ExpectSeries(operand, {-0.0, A, -3});
}

// Long inputs cross the block boundaries of the operator loops; every bar must still follow
// the presence rule, in place or not.
TEST(Binary, LongSeriesMatchPerBarRule) {
  // 777 bars make three full blocks of 256 and a tail of 9.
  const size_t n = 777;
  FloatSeries left = value::NewSeries(n), right = value::NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    // Gaps fall on different bars in each input. right is 0 on every fourth bar and left is Inf on
    // every 101st, so division by zero and non-finite inputs are exercised too.
    if (i % 7 != 3) left.Set(i, static_cast<double>(i % 11) - 5);
    if (i % 13 != 5) right.Set(i, static_cast<double>(i % 4));
    if (i % 101 == 0) left.Values[i] = kInf;
  }
  for (bool inPlace : {false, true}) {
    FloatSeries out;
    // target is a copy, so left stays intact as the reference for the expected values.
    FloatSeries target = left;
    ASSERT_TRUE(BinaryInto("/", target, right, inPlace ? target : out).has_value());
    const FloatSeries& got = inPlace ? target : out;
    ASSERT_EQ(got.Len(), static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) {
      const bool ok = left.Present(i) && right.Present(i) && right.Values[i] != 0;
      ASSERT_EQ(got.Valid[i], ok ? 1 : 0) << i;
      // Invalid bars must hold exactly 0.0.
      ASSERT_EQ(got.Values[i], ok ? left.Values[i] / right.Values[i] : 0.0) << i;
    }
  }
}

struct UnaryRow {
  std::string op;
  FloatSeries input;
  std::vector<double> want;
};

TEST(Unary, Operators) {
  const std::vector<UnaryRow> rows = {
      {"+", S({1.5, A, kInf, kStale}), {1.5, A, A, A}},
      {"-", S({0, 2, A, kNaN}), {-0.0, -2, A, A}},
      {"NOT", S({0, 2, -0.5, A, kInf}), {1, 0, 0, A, A}},
  };
  for (const auto& row : rows) {
    auto got = Unary(row.op, row.input);
    ASSERT_TRUE(got.has_value()) << row.op;
    ExpectSeries(*got, row.want, row.op);
  }
  auto bad = Unary("!", S({1}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "unsupported unary operator !");
}

TEST(Conditional, ChosenBranchDecides) {
  // NaN makes the condition absent; -0.0 is present and false.
  const FloatSeries cond = S({1, 0, A, 2, 0, kNaN, -0.0});
  const FloatSeries whenTrue = S({10, 11, 12, A, 14, 15, 16});
  const FloatSeries whenFalse = S({20, 21, 22, 23, A, 25, 26});
  auto plain = IF(cond, whenTrue, whenFalse);
  ASSERT_TRUE(plain.has_value());
  // A present non-zero condition with an absent true branch is absent even though the false
  // branch is present there.
  ExpectSeries(*plain, {10, 21, A, A, A, A, 26}, "IF");
  auto inverse = IFN(cond, whenTrue, whenFalse);
  ASSERT_TRUE(inverse.has_value());
  // IFN swaps the branches: condition 2 now takes whenFalse 23, and -0.0 takes whenTrue 16.
  ExpectSeries(*inverse, {20, 11, A, 23, 14, A, 16}, "IFN");

  auto mismatch = conditional(cond, whenTrue, S({1}), false);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(common::Is(mismatch.error(), ErrSeriesLengthMismatch));
}

TEST(Conditional, IntoMayAliasABranch) {
  FloatSeries branch = S({1, 2, 3});
  // Bar 2 takes the true branch 3, so the absent false value there does not matter, even though
  // out is the true branch itself.
  ASSERT_TRUE(conditionalInto(S({1, 0, 1}), branch, S({7, 8, A}), false, branch).has_value());
  ExpectSeries(branch, {1, 8, 3});
}

TEST(IFCCondition, DecidesFromLastBar) {
  struct Row {
    FloatSeries cond;
    bool ok;
    bool want;
    std::string err;
  };
  // The last bar alone decides. An absent, NaN or stale last bar fails even after present bars,
  // and 0.5 counts as true.
  const std::vector<Row> rows = {
      {S({}), false, false, "IFC condition must not be empty"},
      {S({1, 1, A}), false, false, "IFC condition final value must be valid"},
      {S({1, kNaN}), false, false, "IFC condition final value must be valid"},
      {S({1, kStale}), false, false, "IFC condition final value must be valid"},
      {S({A, 0.5}), true, true, ""},
      {S({1, 0}), true, false, ""},
  };
  for (const auto& row : rows) {
    auto got = IFCCondition(row.cond);
    ASSERT_EQ(got.has_value(), row.ok) << row.err;
    if (row.ok) {
      EXPECT_EQ(*got, row.want);
    } else {
      EXPECT_EQ(got.error().Message(), row.err);
    }
  }
}

TEST(Elementwise, ReverseBetweenRange) {
  ExpectSeries(REVERSE(S({0, 1.5, A, kInf})), {-0.0, -1.5, A, A});

  const FloatSeries x = S({5, 10, 5, 0, A, 5});
  const FloatSeries lo = S({10, 1, 1, 1, 1, kNaN});
  const FloatSeries hi = S({1, 10, 10, 10, 10, 10});
  // Bar 0 lists the bounds high first, which BETWEEN accepts and RANGE does not. The NaN lower
  // bound on the last bar makes that bar absent.
  auto between = BETWEEN(x, lo, hi);
  ASSERT_TRUE(between.has_value());
  ExpectSeries(*between, {1, 1, 1, 0, A, A}, "BETWEEN");
  auto range = RANGE(x, lo, hi);
  ASSERT_TRUE(range.has_value());
  ExpectSeries(*range, {0, 0, 1, 0, A, A}, "RANGE");

  EXPECT_FALSE(BETWEEN(x, lo, S({1})).has_value());
  EXPECT_FALSE(RANGE(S({1}), lo, hi).has_value());
}

TEST(Elementwise, UpDown) {
  // A gap spoils both the absent bar and the one after it, and so does NaN.
  ExpectSeries(UPDOWN(S({3, 4, 4, 2, A, 5, 6, kNaN, 1})), {A, 1, 0, -1, A, A, 1, A, A});
  ExpectSeries(UPDOWN(S({})), {});
}

TEST(MapFinite, TransformRunsOnPresentBarsOnly) {
  int calls = 0;
  // Only 1, 4 and 0 are present, so the transform runs three times. 1/0 is infinite and leaves
  // that bar absent.
  auto got = mapFinite(S({1, A, kInf, kStale, 4, 0}), [&](double x) {
    ++calls;
    return 1 / x;  // 1/0 is infinite: absent
  });
  EXPECT_EQ(calls, 3);
  ExpectSeries(got, {1, A, A, A, 0.25, A});

  calls = 0;
  // Every flag is set here, so the finiteness-only path runs and must still skip NaN, giving two
  // calls.
  auto fast = mapFinite(S({1, 2, kNaN}), [&](double x) {
    ++calls;
    return x * 2;
  });
  EXPECT_EQ(calls, 2);
  ExpectSeries(fast, {2, 4, A});
}

TEST(MapBinaryFinite, PresenceAndLengths) {
  // Bar 3 is 4 / 0, which is infinite and so absent, as are the bars with an absent or infinite
  // input.
  auto got = mapBinaryFinite(S({1, A, 3, 4}), S({1, 2, kInf, 0}), [](double l, double r) { return l / r; });
  ASSERT_TRUE(got.has_value());
  ExpectSeries(*got, {1, A, A, A});
  auto mismatch = mapBinaryFinite(S({1}), S({}), [](double l, double r) { return l; });
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(common::Is(mismatch.error(), ErrSeriesLengthMismatch));
}

}  // namespace
}  // namespace functions
