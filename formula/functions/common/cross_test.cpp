#include "formula/functions/common/cross.h"

#include <gtest/gtest.h>

#include "formula/functions/common/elementwise_testing.h"
#include "formula/functions/common/periods.h"

namespace functions {
namespace {

using namespace functions::testing;

TEST(Cross, Values) {
  struct Row {
    const char* label;
    value::FloatSeries left, right;
    std::vector<double> want;
  };
  const Row rows[] = {
      // Equal on the bar before is not above: 2 -> 3 over 2 crosses.
      {"basic", S({1, 2, 3}), S({2, 2, 2}), {A, 0, 1}},
      {"stays above", S({3, 4, 5}), S({2, 2, 2}), {A, 0, 0}},
      // Any cleared flag at i or i-1 spoils bar i.
      {"holes", S({1, 3, A, 3, 1, 3}), S({2, 2, 2, 2, 2, A}), {A, 1, A, A, 0, A}},
      {"empty", S({}), S({}), {}},
  };
  for (const Row& row : rows) {
    auto got = CROSS(row.left, row.right);
    ASSERT_TRUE(got.has_value()) << row.label;
    ExpectSeries(*got, row.want, row.label);
  }
  auto mismatch = CROSS(S({1, 2}), S({1}));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().Message(), "series length mismatch");
  EXPECT_TRUE(common::Is(mismatch.error(), ErrSeriesLengthMismatch));
}

}  // namespace
}  // namespace functions
