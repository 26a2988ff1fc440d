// Table-driven kernel tests: a row runs one kernel call and states its series or its error text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "formula/functions/common/elementwise_testing.h"
#include "model/value/series.h"

namespace functions::testing {

// na: an absent bar in S(...) and in expected series.
inline constexpr double na = kAbsent;

using Run = std::function<common::Result<value::FloatSeries>()>;

struct Case {
  std::string label;
  Run run;
  std::vector<double> want;  // ExpectSeries notation
};

struct FailureCase {
  std::string label;
  Run run;
  std::string text;
};

inline void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto got = c.run();
    if (!got) {
      ADD_FAILURE() << c.label << ": " << got.error().Message();
      continue;
    }
    ExpectSeries(*got, c.want, c.label);
  }
}

inline void RunFailures(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    auto got = c.run();
    if (got) {
      ADD_FAILURE() << c.label << ": no error";
      continue;
    }
    EXPECT_EQ(got.error().Message(), c.text) << c.label;
  }
}

// Constant: the series form of a constant argument over `like`'s bars.
inline value::FloatSeries ConstantLike(const value::FloatSeries& like, double v) { return value::Constant(like.Len(), v); }

}  // namespace functions::testing
