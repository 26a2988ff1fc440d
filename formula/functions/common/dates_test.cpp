/*
 * Table tests for the date and time conversions. decodeTDXDate is checked against expected
 * calendar dates, and each series function against the inputs it accepts and refuses. Round trips
 * cover every day number and every second of the day.
 */
#include "formula/functions/common/dates.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "formula/functions/common/elementwise_testing.h"

namespace functions {
namespace {

using namespace functions::testing;
using value::FloatSeries;
namespace chrono = std::chrono;
// 2^63, just past the int64 range, checks that out-of-range doubles are refused before any integer
// cast.
constexpr double kTwo63 = 9223372036854775808.0;

TEST(Dates, DecodeTDXDate) {
  struct Row {
    double raw;
    bool ok;
    int y = 0;
    unsigned m = 0, d = 0;
  };
  // Good rows cover both ends of the range and the leap days of 2024 and 2000. Bad rows cover
  // out-of-range codes, 29 February 2023, impossible months and days, fractions, negatives and
  // non-finite values.
  const std::vector<Row> rows = {
      {901219, true, 1990, 12, 19},   {1240315, true, 2024, 3, 15}, {991231, true, 1999, 12, 31},
      {1240229, true, 2024, 2, 29},   {1341231, true, 2034, 12, 31}, {1000229, true, 2000, 2, 29},
      {901218, false},  {1341232, false}, {1350101, false},  {1230229, false}, {1240230, false},
      {1240231, false}, {1241301, false}, {1240001, false},  {1240100, false}, {1240315.5, false},
      {-1240315, false}, {kTwo63, false}, {-kTwo63, false},  {1e300, false},   {kInf, false},
      {kNaN, false},
  };
  for (const auto& row : rows) {
    const auto got = decodeTDXDate(row.raw);
    ASSERT_EQ(got.has_value(), row.ok) << row.raw;
    if (!row.ok) continue;
    const chrono::year_month_day want{chrono::year{row.y}, chrono::month{row.m}, chrono::day{row.d}};
    EXPECT_EQ(*got, chrono::sys_seconds{chrono::sys_days{want}}) << row.raw;
  }
  // Day 0 is 19 December 1990, midnight UTC.
  EXPECT_EQ(chrono::sys_seconds{tdxDateEpoch}.time_since_epoch().count(), 661564800);
}

TEST(Dates, Conversions) {
  // 1341231 is day 16083, the last day number that DATETODAY can produce.
  ExpectSeries(DATETODAY(S({901219, 910101, 1341231, 1240229, 1230229, 1341232, 901218, A, kStale, 1e300})),
               {0, 13, 16083, 12125, A, A, A, A, A, A}, "DATETODAY");
  // DAYTODATE accepts 20000 even though its code 1450921 lies outside the range decodeTDXDate
  // takes.
  ExpectSeries(DAYTODATE(S({0, 13, 20000, 12125, 20001, -1, 2.5, A, kTwo63, kInf})),
               {901219, 910101, 1450921, 1240229, A, A, A, A, A, A}, "DAYTODATE");
  ExpectSeries(TIMETOSEC(S({235959, 0, 93000, 240000, -1, 126000, 95960, 93000.5, A, kTwo63})),
               {86399, 0, 34200, A, A, A, A, A, A, A}, "TIMETOSEC");
  ExpectSeries(SECTOTIME(S({3661, 0, 86399, 86400, -1, 1.5, A, -kTwo63})),
               {10101, 0, 235959, A, A, A, A, A}, "SECTOTIME");
}

// Every day number of the decodable range maps to a date code and back, and every second of
// the day to a time code and back.
TEST(Dates, RoundTrips) {
  struct Row {
    const char* name;
    FloatSeries (*forward)(const FloatSeries&);
    FloatSeries (*backward)(const FloatSeries&);
    int64_t count;
  };
  // 16084 day numbers are 0 to 16083, the whole decodable range, so every value must come back
  // unchanged.
  for (const Row& row : {Row{"days", DAYTODATE, DATETODAY, 16084}, Row{"seconds", SECTOTIME, TIMETOSEC, 86400}}) {
    FloatSeries input = value::NewSeries(row.count);
    for (size_t i = 0; i < input.Values.size(); ++i) input.Set(i, static_cast<double>(i));
    const FloatSeries back = row.backward(row.forward(input));
    // Comparing both columns exactly also checks that no bar became invalid on the way.
    EXPECT_EQ(back.Values, input.Values) << row.name;
    EXPECT_EQ(back.Valid, input.Valid) << row.name;
  }
  // 20000 days reach 1450921, a code beyond the decodable range.
  ExpectSeries(DATETODAY(DAYTODATE(S({20000}))), {A});
}

}  // namespace
}  // namespace functions
