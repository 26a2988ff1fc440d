/*
 * Table-driven checks of the element-wise math functions: each row holds a function, its input
 * series built with S and the expected values, and ExpectSeries compares the output with them
 * under the row's name. One-argument functions return a series directly. Two-argument ones return
 * a Result, which must hold a value for equal lengths and must fail with ErrSeriesLengthMismatch
 * for unequal ones. A last test requires MOD and the "%" operator run through Binary to agree in
 * both values and flags.
 */
#include "formula/functions/common/math.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/functions/common/elementwise.h"
#include "formula/functions/common/elementwise_testing.h"

namespace functions {
namespace {

using namespace functions::testing;
using value::FloatSeries;

// One case for a one-argument function; fn fits only functions that take and return a FloatSeries.
struct UnaryMathRow {
  std::string name;
  FloatSeries (*fn)(const FloatSeries&);
  FloatSeries input;
  std::vector<double> want;
};

TEST(Math, ElementRules) {
  // ROUND takes halves away from zero (2.5 to 3, -2.5 to -3) and SIGN gives 0 for -0.0. EXP(1000)
  // overflows a double and expects A, as do inputs outside a function's domain such as LN(0),
  // SQRT(-1) or ASIN(2).
  const std::vector<UnaryMathRow> rows = {
      {"SIGN", SIGN, S({2.5, -0.1, 0, -0.0, A, kInf}), {1, -1, 0, 0, A, A}},
      {"FRACPART", FRACPART, S({-1.5, 2.75, 3, A, kNaN}), {-0.5, 0.75, 0, A, A}},
      {"INTPART", INTPART, S({-1.5, 2.75, A}), {-1, 2, A}},
      {"FLOOR", FLOOR, S({-1.5, 2.75}), {-2, 2}},
      {"CEILING", CEILING, S({-1.5, 2.25}), {-1, 3}},
      {"ROUND", ROUND, S({2.5, -2.5, 1.49, 0.5}), {3, -3, 1, 1}},
      {"LN", LN, S({0, -1, 1, std::exp(2.0)}), {A, A, 0, 2}},
      {"LOG", LOG, S({1000, 0, -10}), {3, A, A}},
      {"EXP", EXP, S({0, 1000, A}), {1, A, A}},
      {"SQRT", SQRT, S({-1, 9, 0}), {A, 3, 0}},
      {"SIN", SIN, S({0, kStale}), {0, A}},
      {"COS", COS, S({0}), {1}},
      {"TAN", TAN, S({0}), {0}},
      {"ASIN", ASIN, S({2, 1}), {A, std::asin(1.0)}},
      {"ACOS", ACOS, S({-2, 1}), {A, 0}},
      {"ATAN", ATAN, S({1}), {std::atan(1.0)}},
  };
  for (const auto& row : rows) ExpectSeries(row.fn(row.input), row.want, row.name);
}

struct BinaryMathRow {
  std::string name;
  common::Result<FloatSeries> (*fn)(const FloatSeries&, const FloatSeries&);
  FloatSeries left, right;
  std::vector<double> want;
};

TEST(Math, TwoArgumentRules) {
  // MOD keeps the dividend's sign: -7 mod 3 is -1 and 7 mod -3 is 1.
  const std::vector<BinaryMathRow> rows = {
      {"POW", POW, S({2, -8, 0, 4, A, 10}), S({10, 1.0 / 3, -1, 0.5, 2, 400}), {1024, A, A, 2, A, A}},
      {"MOD", MOD, S({5, -7, 7, 5.5, A}), S({0, 3, -3, 2, 1}), {A, -1, 1, 1.5, A}},
      // 1.005 * 100 lies just below 100.5; 400 digits overflow the scale; 1.5 is no integer.
      {"ROUND2", ROUND2, S({1.005, 2.5, -2.5, 1234.5, 1.25, 1.25, 3.14159, 5, A}),
       S({2, 0, 0, -2, 1.5, 400, 3, -400, 2}),
       {1, 3, -3, 1200, A, A, 3.142, A, A}},
      {"ROUND2 huge digits", ROUND2, S({1, 1, 1}), S({1e300, -1e300, kInf}), {A, A, A}},
  };
  for (const auto& row : rows) {
    auto got = row.fn(row.left, row.right);
    ASSERT_TRUE(got.has_value()) << row.name;
    ExpectSeries(*got, row.want, row.name);
  }
  for (auto fn : {POW, MOD, ROUND2}) {
    auto mismatch = fn(S({1, 2}), S({1}));
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_TRUE(common::Is(mismatch.error(), ErrSeriesLengthMismatch));
  }
}

TEST(Math, ModMatchesRemainderOperator) {
  const FloatSeries l = S({5, -7, 7, 0, -0.5, 1e300, A});
  const FloatSeries r = S({0, 3, -3, 4, 0.25, 7, 1});
  auto viaMod = MOD(l, r);
  auto viaOp = Binary("%", l, r);
  ASSERT_TRUE(viaMod.has_value() && viaOp.has_value());
  EXPECT_EQ(viaMod->Values, viaOp->Values);
  EXPECT_EQ(viaMod->Valid, viaOp->Valid);
}

}  // namespace
}  // namespace functions
