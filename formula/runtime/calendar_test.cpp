/*
 * Table tests pin down the UTC+8 calendar. They check civil fields and weekdays around local
 * midnight and in far-off years, ISO weeks at year edges, and TDX date codes in both directions,
 * including impossible dates and int64 extremes. They also check period lookup with its two
 * messages, day differences on local dates, and bar instants that keep their exact second.
 */
#include "formula/runtime/calendar.h"

#include <gtest/gtest.h>

#include "formula/runtime/runtime_testing.h"

namespace runtime {
namespace {

using testing::At;
using testing::InstantAt;

TEST(Calendar, CivilTimeInUTC8) {
  struct Row {
    int64_t at;
    int64_t year;
    int month, day, hour, minute, second, weekday;
  };
  // Second 0 reads 08:00 local; -28801 is one second before local midnight of 1970-01-01, so it
  // falls on Wednesday the 31st (weekday 3, with 0 as Sunday).
  const Row rows[] = {
      {0, 1970, 1, 1, 8, 0, 0, 4},
      {-1, 1970, 1, 1, 7, 59, 59, 4},
      {-28801, 1969, 12, 31, 23, 59, 59, 3},
      // 16:00 UTC already belongs to the next local day.
      {At(2024, 3, 17) - 1, 2024, 3, 16, 23, 59, 59, 6},
      {At(2024, 3, 17), 2024, 3, 17, 0, 0, 0, 0},
      {At(2024, 2, 29, 9, 35, 7), 2024, 2, 29, 9, 35, 7, 4},
      {At(1900, 1, 1), 1900, 1, 1, 0, 0, 0, 1},
  };
  for (const Row& r : rows) {
    const CivilTime t = civilTime(r.at);
    EXPECT_EQ(t.Year, r.year) << r.at;
    EXPECT_EQ(t.Month, r.month) << r.at;
    EXPECT_EQ(t.Day, r.day) << r.at;
    EXPECT_EQ(t.Hour, r.hour) << r.at;
    EXPECT_EQ(t.Minute, r.minute) << r.at;
    EXPECT_EQ(t.Second, r.second) << r.at;
    EXPECT_EQ(t.Weekday, r.weekday) << r.at;
  }
}

// The int64 extremes must give astronomically distant years and a weekday of zero or more, so the
// conversion neither overflows nor yields a negative remainder.
TEST(Calendar, ExtremeSecondsDoNotOverflow) {
  const CivilTime hi = civilTime(INT64_MAX);
  const CivilTime lo = civilTime(INT64_MIN);
  EXPECT_GT(hi.Year, 200'000'000'000);
  EXPECT_LT(lo.Year, -200'000'000'000);
  EXPECT_GE(hi.Weekday, 0);
  EXPECT_GE(lo.Weekday, 0);
}

TEST(Calendar, ISOWeek) {
  struct Row {
    int64_t year;
    int month, day, week;
  };
  // 2021-01-01 is in week 53 because its Thursday falls in 2020; 2024-12-30 is in week 1 because
  // its Thursday is 2025-01-02.
  const Row rows[] = {
      {2021, 1, 1, 53}, {2024, 12, 30, 1}, {2024, 1, 1, 1},   {2023, 1, 1, 52},
      {2020, 12, 31, 53}, {2026, 12, 14, 51}, {2015, 12, 28, 53}, {2016, 1, 4, 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(isoWeek(common::DaysFromCivil(r.year, r.month, r.day)), r.week) << r.year << "-" << r.month << "-" << r.day;
  }
}

TEST(Calendar, DateCodes) {
  EXPECT_EQ(tdxDateCode(At(2000, 1, 1)), 1000101);
  EXPECT_EQ(tdxDateCode(At(1999, 12, 31, 23, 59, 59)), 991231);
  EXPECT_EQ(tdxDateCode(At(1900, 1, 1)), 101);

  struct Row {
    int64_t code;
    bool valid;
  };
  // 1240229 is 2024-02-29 in a leap year, while 1230229 has no 29th; month 13, day 0 and day 32
  // are refused instead of rolling into a neighbouring date.
  const Row rows[] = {{1240229, true}, {1240230, false}, {1230229, false}, {1000101, true}, {101, true},
                      {0, false},      {-1, false},      {-10101, false},  {1241301, false}, {1240100, false},
                      {1240132, false}, {INT64_MAX, false}, {INT64_MIN, false}};
  for (const Row& r : rows) {
    auto got = decodeTDXDate(r.code);
    EXPECT_EQ(got.has_value(), r.valid) << r.code;
    if (!r.valid) {
      // The message prints the code in decimal exactly as given, negative and extreme codes
      // included.
      EXPECT_EQ(got.error().Message(), "invalid TDX date " + std::to_string(r.code));
    }
  }
  EXPECT_EQ(decodeTDXDate(1240315).value(), At(2024, 3, 15));
}

TEST(Calendar, PeriodCodes) {
  struct Row {
    const char* text;
    int64_t code;
    bool intraday;
  };
  const Row rows[] = {{"1m", 0, true},   {"5m", 1, true},     {"15m", 2, true},   {"30m", 3, true},
                      {"60m", 4, true},  {"day", 5, false},   {"week", 6, false}, {"month", 7, false},
                      {"120m", 8, true}, {" Day\t", 5, false}, {"60M", 4, true}};
  for (const Row& r : rows) {
    auto got = tdxPeriodCode(r.text);
    ASSERT_TRUE(got.has_value()) << r.text;
    EXPECT_EQ(got->Code, r.code) << r.text;
    EXPECT_EQ(got->Intraday, r.intraday) << r.text;
  }
  EXPECT_EQ(tdxPeriodCode("  ").error().Message(), "TDX time fields require an execution period");
  EXPECT_EQ(tdxPeriodCode("").error().Message(), "TDX time fields require an execution period");
  EXPECT_EQ(tdxPeriodCode("2h").error().Message(), "unsupported TDX execution period \"2h\"");
  // The quoted text keeps its spaces and escaped newline, and "1d" is no alias of "day".
  EXPECT_EQ(tdxPeriodCode(" 1D\n").error().Message(), "unsupported TDX execution period \" 1D\\n\"");
}

TEST(Calendar, DayDifferenceUsesUTC8Dates) {
  // 23:59 and 00:01 local are one day apart though two minutes apart.
  EXPECT_EQ(calendarDayDifference(InstantAt(2024, 3, 18, 0, 1), InstantAt(2024, 3, 17, 23, 59)), 1);
  EXPECT_EQ(calendarDayDifference(InstantAt(2024, 3, 17, 23, 59), InstantAt(2024, 3, 17, 0, 0)), 0);
  EXPECT_EQ(calendarDayDifference(InstantAt(2024, 3, 1), InstantAt(2024, 2, 1)), 29);
  EXPECT_EQ(calendarDayDifference(InstantAt(2024, 2, 1), InstantAt(2024, 3, 1)), -29);
  // The instant's own display offset does not matter: the date is always taken in UTC+8.
  EXPECT_EQ(calendarDayDifference(Instant::Unix(At(2024, 3, 18, 0, 30)), Instant::Unix(At(2024, 3, 17, 23, 30))), 1);
  // Far apart instants are counted exactly, not through a bounded count of nanoseconds.
  EXPECT_EQ(calendarDayDifference(InstantAt(9999, 12, 31), InstantAt(1, 1, 1)), 3652058);
  // 1677 and 2263 lie just outside the years that a signed 64-bit count of nanoseconds from 1970
  // can reach.
  EXPECT_EQ(calendarDayDifference(InstantAt(2263, 1, 1), InstantAt(1677, 12, 31)), 213667);
}

TEST(Calendar, BarInstantKeepsTheSecond) {
  const Instant t = barInstant(1'700'000'000);
  EXPECT_EQ(t.Seconds, 1'700'000'000);
  // Every bar second is handed on exactly, the years past 2262 and before 1678 included.
  for (int64_t second : {int64_t{-5}, At(1, 1, 1), At(1677, 1, 1), At(2263, 1, 1), At(9999, 12, 31), INT64_MAX,
                         INT64_MIN}) {
    EXPECT_EQ(barInstant(second).Seconds, second);
    // Bar instants carry whole seconds only, so the nanosecond part is always zero.
    EXPECT_EQ(barInstant(second).Nanos, 0);
  }
}

}  // namespace
}  // namespace runtime
