// Test notation for series: one double per bar, with sentinels for the absent forms.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/value/series.h"

namespace functions::testing {

// kAbsent: flag cleared, value 0. kStale: flag cleared over a non-zero value, which must be
// ignored like any absent bar. Infinities and NaN written directly keep their flag set.
inline constexpr double kAbsent = -1.2345e301;
inline constexpr double kStale = -2.3456e301;
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline const double kNaN = std::nan("");
// A: kAbsent in the tables, where a short name keeps a row on one line.
inline constexpr double A = kAbsent;

// periodsOf: n bars of the period N.
inline value::FloatSeries periodsOf(size_t n, double N) { return value::Constant(static_cast<int64_t>(n), N); }

inline value::FloatSeries S(std::initializer_list<double> bars) {
  value::FloatSeries s = value::NewSeries(static_cast<int64_t>(bars.size()));
  size_t i = 0;
  for (double v : bars) {
    if (v == kStale) {
      s.Values[i] = 7;
    } else if (v != kAbsent) {
      s.Values[i] = v;
      s.Valid[i] = 1;
    }
    ++i;
  }
  return s;
}

// ExpectSeries: every bar of `got` matches `want` (kAbsent: invalid with value 0; otherwise
// valid with the same bits, so -0 and +0 differ).
inline void ExpectSeries(const value::FloatSeries& got, const std::vector<double>& want,
                         const std::string& label = "") {
  ASSERT_EQ(got.Values.size(), want.size()) << label;
  ASSERT_EQ(got.Valid.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == kAbsent) {
      EXPECT_EQ(got.Valid[i], 0) << label << " bar " << i << " holds " << got.Values[i];
      EXPECT_EQ(std::bit_cast<uint64_t>(got.Values[i]), 0u) << label << " bar " << i << " value " << got.Values[i];
    } else {
      EXPECT_EQ(got.Valid[i], 1) << label << " bar " << i;
      EXPECT_EQ(std::bit_cast<uint64_t>(got.Values[i]), std::bit_cast<uint64_t>(want[i]))
          << label << " bar " << i << ": got " << got.Values[i] << ", want " << want[i];
    }
  }
}

}  // namespace functions::testing
