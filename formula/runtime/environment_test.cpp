/*
 * Checks the built-in environments against bars built with market::FromBars and timestamps from
 * the At fixture. It covers which names each dialect gets, and that market names point at the
 * data's own columns. It also covers the true range rule, the calendar and bar-position fields,
 * the zstjj running average and its errors, and day counts to a fixed now. The last tests cover
 * trading-minute sums and validation, a single clock reading, and the period fields for each
 * accepted period name.
 */
#include "formula/runtime/environment.h"

#include <gtest/gtest.h>

#include <set>

#include "formula/runtime/runtime_testing.h"
#include "model/market/market.h"

namespace runtime {
namespace {

using testing::At;
using testing::Dump;
using testing::InstantAt;
using testing::kAbsent;
using testing::S;

market::MarketData bars(std::vector<market::Bar> list) { return market::FromBars(list); }

// Keeps only the keys, so the dialect test compares name sets regardless of values.
std::set<std::string> names(const Environment& env) {
  std::set<std::string> out;
  for (const auto& [name, series] : env) out.insert(name);
  return out;
}

TEST(MarketEnvironment, NamesPerDialect) {
  const auto data = bars({{At(2024, 3, 15, 9, 31), 10, 11, 9, 10.5, 100, 1000}});
  const std::set<std::string> common = {"OPEN", "O", "HIGH", "H", "LOW", "L", "CLOSE", "C", "VOL", "VOLUME", "V",
                                        "AMOUNT", "TR"};
  // A dialect without extended variables gets exactly the thirteen common names.
  EXPECT_EQ(names(marketEnvironment(data, "ths")), common);
  EXPECT_EQ(names(marketEnvironment(data, "TDX")), common);  // matched exactly

  std::set<std::string> tdx = common;
  tdx.insert({"AMO", "DRAWNULL", "DATE", "YEAR", "MONTH", "WEEKOFYEAR", "WEEKDAY", "DAY", "BARSTATUS",
              "CURRBARSCOUNT", "TOTALBARSCOUNT", "ISLASTBAR"});
  // The extended dialect adds twelve names on top of the common ones.
  EXPECT_EQ(names(marketEnvironment(data, "tdx")), tdx);
}

TEST(MarketEnvironment, MarketNamesAreTheDataItself) {
  const auto data = bars({{At(2024, 3, 15), 10, 11, 9, 10.5, 100, 1000}, {At(2024, 3, 16), 1, 2, 0.5, 1.5, 7, 8}});
  const auto env = marketEnvironment(data, "tdx");
  const std::pair<const char*, const value::FloatSeries*> rows[] = {
      {"OPEN", &data.Open},     {"O", &data.Open},     {"HIGH", &data.High},     {"H", &data.High},
      {"LOW", &data.Low},       {"L", &data.Low},      {"CLOSE", &data.Close},   {"C", &data.Close},
      {"VOL", &data.Volume},    {"VOLUME", &data.Volume}, {"V", &data.Volume},  {"AMOUNT", &data.Amount},
      {"AMO", &data.Amount}};
  // Pointer equality shows that each entry borrows the data's own column.
  for (const auto& [name, series] : rows) EXPECT_EQ(env.at(name).get(), series) << name;
  // DRAWNULL has one absent value per bar.
  EXPECT_EQ(Dump(*env.at("DRAWNULL")), Dump({kAbsent, kAbsent}));
}

TEST(MarketEnvironment, TrueRange) {
  market::MarketData data = bars({{1, 10, 12, 9, 11, 1, 1},    // first bar: high - low
                                  {2, 11, 13, 12, 12, 1, 1},   // |high - previous close 11| = 2 > 1
                                  {3, 12, 12.5, 7, 8, 1, 1},   // |low - 12| = 5
                                  {4, 8, 9, 8.5, 9, 1, 1},     // previous close absent below: 0.5
                                  {5, 9, 10, 9, 9, 1, 1},      // high absent below
                                  {6, 9, 10, 8, 9, 1, 1}});
  // Clearing close at bar 2 removes bar 3's widening, leaving 9 - 8.5 = 0.5, and clearing high at
  // bar 4 makes bar 4 absent. Bar 5 widens with bar 4's close 9 to 2. Bar 2 keeps 12.5 - 7 = 5.5,
  // larger than 0.5 and 5.
  data.Close.Clear(2);
  data.High.Clear(4);
  EXPECT_EQ(Dump(trueRange(data)), Dump({3, 2, 5.5, 0.5, kAbsent, 2}));
  // A single bar has no previous close, so its range is 12 - 9 = 3.
  EXPECT_EQ(Dump(trueRange(bars({{1, 10, 12, 9, 11, 1, 1}}))), Dump({3}));
}

TEST(MarketEnvironment, CalendarFields) {
  struct Row {
    int64_t time;
    double date, year, month, week, weekday, day;
  };
  // WEEKOFYEAR follows ISO weeks: 2000-01-01 and 2021-01-01 fall in the prior year's last week (52
  // and 53), and 2024-12-30 is already week 1.
  const Row rows[] = {
      {At(2000, 1, 1, 12), 1000101, 2000, 1, 52, 6, 1},
      {At(2021, 1, 1, 9, 30), 1210101, 2021, 1, 53, 5, 1},
      {At(2024, 3, 16, 23, 59, 59), 1240316, 2024, 3, 11, 6, 16},
      // 16:00 UTC of the 16th is already Sunday the 17th in UTC+8.
      {At(2024, 3, 17), 1240317, 2024, 3, 11, 0, 17},
      {At(2024, 12, 30, 15), 1241230, 2024, 12, 1, 1, 30},
  };
  std::vector<int64_t> times;
  for (const Row& r : rows) times.push_back(r.time);
  const Fields f = calendarEnvironment(times);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(f.at("DATE").Values[i], r.date) << i;
    EXPECT_EQ(f.at("YEAR").Values[i], r.year) << i;
    EXPECT_EQ(f.at("MONTH").Values[i], r.month) << i;
    EXPECT_EQ(f.at("WEEKOFYEAR").Values[i], r.week) << i;
    EXPECT_EQ(f.at("WEEKDAY").Values[i], r.weekday) << i;
    EXPECT_EQ(f.at("DAY").Values[i], r.day) << i;
    // Every calendar field is present on every bar.
    for (const auto& [name, s] : f) EXPECT_EQ(s.Valid[i], 1) << name << i;
  }
  EXPECT_EQ(At(2024, 3, 17), 1710604800);  // the fixture itself: 2024-03-16T16:00:00Z
}

TEST(MarketEnvironment, BarPositions) {
  struct Row {
    int64_t length;
    std::vector<std::string> status, current, last;
  };
  // Length 1 shows the last-bar rule winning over the first-bar rule; length 0 gives empty series.
  const Row rows[] = {
      {0, {}, {}, {}},
      {1, Dump({2}), Dump({1}), Dump({1})},
      {2, Dump({1, 2}), Dump({2, 1}), Dump({0, 1})},
      {4, Dump({1, 0, 0, 2}), Dump({4, 3, 2, 1}), Dump({0, 0, 0, 1})},
  };
  for (const Row& r : rows) {
    const Fields f = barPositionEnvironment(r.length);
    EXPECT_EQ(Dump(f.at("BARSTATUS")), r.status) << r.length;
    EXPECT_EQ(Dump(f.at("CURRBARSCOUNT")), r.current) << r.length;
    EXPECT_EQ(Dump(f.at("ISLASTBAR")), r.last) << r.length;
    EXPECT_EQ(f.at("TOTALBARSCOUNT").Len(), r.length);
    // TOTALBARSCOUNT holds the bar count on every bar.
    for (int64_t i = 0; i < r.length; ++i) EXPECT_EQ(f.at("TOTALBARSCOUNT").Values[i], r.length);
  }
}

TEST(MarketEnvironment, ZeroBars) {
  const market::MarketData none;
  const auto env = marketEnvironment(none, "tdx");
  // Even with no bars, every entry, borrowed or built, has length 0.
  for (const auto& [name, series] : env) EXPECT_EQ(series->Len(), 0) << name;
  EXPECT_EQ(daysToToday({}, InstantAt(2024, 1, 1)).Len(), 0);
  EXPECT_EQ(periodEnvironment({}, "day").value().at("PERIOD").Len(), 0);
}

TEST(Zstjj, RunningAveragePerLocalDay) {
  // Day one: volumes 0, 100, 200 and amounts 0, 1000, 2000; day two starts at 16:00 UTC.
  const auto data = bars({{At(2024, 3, 15, 9, 31), 1, 1, 1, 1, 0, 0},
                          {At(2024, 3, 15, 9, 32), 1, 1, 1, 1, 100, 1000},
                          {At(2024, 3, 15, 9, 33), 1, 1, 1, 1, 200, 2000},
                          {At(2024, 3, 16, 0, 0), 1, 1, 1, 1, 10, 50}});
  // With unit 1: bar 0 has zero volume and stays absent, then 1000/100 = 10 and 3000/300 = 10, and
  // the new day starts fresh at 50/10 = 5. The second call shows that period names are trimmed and
  // case-insensitive, and that unit 100 divides each price by 100.
  EXPECT_EQ(Dump(zstjj(data, "1m", 1).value()), Dump({kAbsent, 10, 10, 5}));
  EXPECT_EQ(Dump(zstjj(data, " 5M ", 100).value()), Dump({kAbsent, 0.1, 0.1, 0.05}));

  // An absent amount spoils the rest of its day only.
  auto gap = data;
  gap.Amount.Clear(1);
  // With bar 1's amount cleared, bar 2 is absent too despite its own data, while the next day
  // recovers.
  EXPECT_EQ(Dump(zstjj(gap, "1m", 1).value()), Dump({kAbsent, kAbsent, kAbsent, 5}));
}

TEST(Zstjj, Errors) {
  const auto data = bars({{At(2024, 3, 15, 9, 31), 1, 1, 1, 1, 10, 10}});
  struct Row {
    const char* period;
    double unit;
    const char* text;
  };
  // The period is checked first, so "month" with unit 0 reports the period; kAbsent and infinity
  // fail the unit check like 0 and -1.
  const Row rows[] = {
      {"", 1, "ZSTJJ: TDX time fields require an execution period"},
      {"2h", 1, "ZSTJJ: unsupported TDX execution period \"2h\""},
      {"day", 1, "ZSTJJ requires an intraday execution period"},
      {"month", 0, "ZSTJJ requires an intraday execution period"},
      {"1m", 0, "ZSTJJ requires a positive finite instrument volume unit in execution options"},
      {"1m", -1, "ZSTJJ requires a positive finite instrument volume unit in execution options"},
      {"1m", kAbsent, "ZSTJJ requires a positive finite instrument volume unit in execution options"},
      {"1m", INFINITY, "ZSTJJ requires a positive finite instrument volume unit in execution options"},
  };
  for (const Row& r : rows) {
    auto got = zstjj(data, r.period, r.unit);
    ASSERT_FALSE(got.has_value()) << r.period;
    EXPECT_EQ(got.error().Message(), r.text);
  }
  // Zero bars still check the period and the unit.
  EXPECT_FALSE(zstjj(market::MarketData{}, "day", 1).has_value());
}

TEST(DaysToToday, CountsLocalCalendarDays) {
  const Instant now = InstantAt(2024, 3, 15, 0, 5);
  const std::vector<int64_t> times = {At(2024, 3, 14, 23, 59), At(2024, 3, 15), At(2024, 3, 15, 23, 59),
                                      At(2024, 3, 16), At(2023, 3, 15, 12)};
  // Counts are local days: 23:59 on the 14th is one day back though only minutes before now. A bar
  // on the 16th gives -1, and a year earlier gives 366 because the span includes 29 February 2024.
  EXPECT_EQ(Dump(daysToToday(times, now)), Dump({1, 0, 0, -1, 366}));
}

TEST(TradingMinutes, ElapsedAndTotal) {
  const std::vector<TradingSession> sessions = {{570, 690}, {780, 900}};
  struct Row {
    int64_t minute, elapsed;
  };
  // Minutes 540 (before the first session) and 570 (its start) give 0, and 600 gives 30. 720 gives
  // the first session in full, 120; 810 adds 30 of the second, and 930 covers both, 240.
  const Row rows[] = {{9 * 60, 0}, {570, 0}, {10 * 60, 30}, {12 * 60, 120}, {13 * 60 + 30, 150}, {15 * 60 + 30, 240}};
  for (const Row& r : rows) {
    auto got = tradingMinutes(sessions, r.minute);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Elapsed, r.elapsed) << r.minute;
    EXPECT_EQ(got->Total, 240);
  }
}

TEST(TradingMinutes, Errors) {
  struct Row {
    std::vector<TradingSession> sessions;
    const char* text;  // empty: accepted
  };
  // Touching sessions and the whole day pass; 1441 lies past the day's end, and {600, 590} ends
  // before it starts.
  const Row rows[] = {
      {{{540, 600}, {600, 660}}, ""},
      {{{0, 1440}}, ""},
      {{{600, 660}, {540, 600}}, "trading sessions must be sorted and non-overlapping at index 1"},
      {{{0, 0}}, "trading session 0 must be a non-empty interval within one local-market day"},
      {{{540, 600}, {1440, 1441}}, "trading session 1 must be a non-empty interval within one local-market day"},
      {{{-1, 10}}, "trading session 0 must be a non-empty interval within one local-market day"},
      {{{600, 590}}, "trading session 0 must be a non-empty interval within one local-market day"},
      // The interval test of a session comes before its order test.
      {{{600, 660}, {500, 400}}, "trading session 1 must be a non-empty interval within one local-market day"},
  };
  for (const Row& r : rows) {
    // Minute 600 affects only Elapsed; these rows test validation alone.
    auto got = tradingMinutes(r.sessions, 600);
    if (*r.text == 0) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << r.text;
      EXPECT_EQ(got.error().Message(), r.text);
    }
  }
}

TEST(ExecutionEnvironment, FieldsFromOneClockReading) {
  ExecutionContext execution;
  int calls = 0;
  // Counting calls shows that all fields come from one reading.
  execution.Clock = [&] {
    ++calls;
    return InstantAt(2024, 3, 17, 10, 0, 42);  // a Sunday
  };
  auto f = executionEnvironment(3, execution);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Dump(f->at("MACHINEDATE")), Dump({1240317, 1240317, 1240317}));
  EXPECT_EQ(Dump(f->at("MACHINETIME")), Dump({100042, 100042, 100042}));
  EXPECT_EQ(Dump(f->at("MACHINEWEEK")), Dump({0, 0, 0}));
  // Without sessions the two trading fields are left out entirely, not set absent.
  EXPECT_FALSE(f->contains("FROMOPEN"));
  EXPECT_FALSE(f->contains("TOTALFZNUM"));

  execution.TradingSessions = {{570, 690}, {780, 900}};
  f = executionEnvironment(2, execution);
  ASSERT_TRUE(f.has_value());
  // At 10:00, minute 600 is 30 minutes into 570-690, and the two sessions total 240.
  EXPECT_EQ(Dump(f->at("FROMOPEN")), Dump({30, 30}));
  EXPECT_EQ(Dump(f->at("TOTALFZNUM")), Dump({240, 240}));

  // Sessions are validated whenever the fields are built.
  execution.TradingSessions = {{0, 0}};
  EXPECT_EQ(executionEnvironment(2, execution).error().Message(),
            "trading session 0 must be a non-empty interval within one local-market day");
}

TEST(PeriodEnvironment, FieldsPerPeriod) {
  const std::vector<int64_t> times = {At(2024, 3, 15, 9, 35, 12), At(2024, 3, 15, 14, 5)};
  struct Row {
    const char* period;
    double code;
    std::vector<std::string> time, time2, hour, minute;
  };
  const auto intraday = [](const char* p, double code) {
    return Row{p, code, Dump({935, 1405}), Dump({93512, 140500}), Dump({9, 14}), Dump({35, 5})};
  };
  const auto daily = [](const char* p, double code) {
    return Row{p, code, Dump({kAbsent, kAbsent}), Dump({kAbsent, kAbsent}), Dump({0, 0}), Dump({0, 0})};
  };
  // Period names are trimmed and matched case-insensitively, as " Day " and "MONTH" show; 120m is
  // intraday like the other minute periods.
  const Row rows[] = {intraday("1m", 0),  intraday("5m", 1),    intraday("15m", 2), intraday("30m", 3),
                      intraday("60m", 4), intraday("120m", 8),  daily("day", 5),    daily(" Day ", 5),
                      daily("week", 6),   daily("MONTH", 7)};
  for (const Row& r : rows) {
    auto f = periodEnvironment(times, r.period);
    ASSERT_TRUE(f.has_value()) << r.period;
    EXPECT_EQ(Dump(f->at("PERIOD")), Dump({r.code, r.code})) << r.period;
    EXPECT_EQ(Dump(f->at("TIME")), r.time) << r.period;
    EXPECT_EQ(Dump(f->at("TIME2")), r.time2) << r.period;
    EXPECT_EQ(Dump(f->at("HOUR")), r.hour) << r.period;
    EXPECT_EQ(Dump(f->at("MINUTE")), r.minute) << r.period;
  }
  // A blank and an unsupported period fail with the bare messages that zstjj prefixes with "ZSTJJ:
  // ".
  EXPECT_EQ(periodEnvironment(times, " ").error().Message(), "TDX time fields require an execution period");
  EXPECT_EQ(periodEnvironment(times, "2h").error().Message(), "unsupported TDX execution period \"2h\"");
}

}  // namespace
}  // namespace runtime
