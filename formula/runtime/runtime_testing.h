// Test helpers: series literals with absent bars, series comparison and UTC+8 timestamps.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "formula/runtime/calendar.h"
#include "model/value/series.h"

namespace runtime::testing {

// kAbsent marks an absent bar in a series literal.
inline const double kAbsent = std::nan("");
// _: kAbsent in the tables, where a short name keeps a row on one line.
inline const double _ = kAbsent;

inline value::FloatSeries S(std::initializer_list<double> values) {
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(values.size()));
  size_t i = 0;
  for (double v : values) {
    if (!std::isnan(v)) out.Set(i, v);
    ++i;
  }
  return out;
}

// Values of a series with absent bars as NaN, for EXPECT comparisons that print well.
inline std::vector<std::string> Dump(const value::FloatSeries& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.Values.size(); ++i) {
    if (s.Valid[i] == 0) {
      out.push_back(s.Values[i] == 0 ? "-" : "-(dirty)");
    } else {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", s.Values[i]);
      out.push_back(buf);
    }
  }
  return out;
}

inline std::vector<std::string> Dump(std::initializer_list<double> values) { return Dump(S(values)); }

// At: the Unix second of a wall-clock reading in UTC+8.
inline int64_t At(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return common::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - 8 * 3600;
}

// InstantAt: the same reading as an instant shown in UTC+8.
inline Instant InstantAt(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return Instant::Unix(At(year, month, day, hour, minute, second)).In(8 * 3600);
}

// kTimes: four daily bars, 11 to 14 March 2024 at 15:00 UTC+8.
inline const std::vector<int64_t> kTimes = {At(2024, 3, 11, 15), At(2024, 3, 12, 15), At(2024, 3, 13, 15),
                                            At(2024, 3, 14, 15)};

// kTwo63: 2^63, the first double beyond int64_t.
inline constexpr double kTwo63 = 9223372036854775808.0;

}  // namespace runtime::testing
