/*
 * Exercises the trading-calendar code: the dashed and compact date parsers and the formatter, the
 * weekend test, the reading of a generation's notrade_day.txt, and the TradingDay and
 * TradingCalendar queries built on that file. Dates are counted in days from 1970-01-01, so
 * 2024-02-29 is 54 years of 365 days, plus 13 leap days, plus 31 and 28 days, which gives 19782.
 * The fixture publishes generation g1 in a temporary directory. Each helper opens a new FileStore
 * from the generations on disk, so a test can rewrite the calendar between queries and the next
 * query reads the new contents. Errors are checked by kind through common::Is and by their full
 * message text.
 */
#include "reference/reference/calendar.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "reference/reference/reference.h"
#include "reference/testing/fixture.h"

namespace reference {
namespace {

class CalendarTest : public ::testing::Test {
 protected:
  CalendarTest() : gen_(tmp_.Path(), "g1") { gen_.Publish(); }

  FileStore Store() { return *NewFileStore(*OpenGenerations(tmp_.Path())); }
  common::Result<reference::TradingDay> Day(std::string_view date) { return Store().TradingDay(ctx_, date); }
  common::Result<reference::TradingCalendar> Window(std::string anchor, int64_t days) {
    // The anchor is a dashed date and days is the width on each side of it, so the window spans
    // twice the width plus the anchor day.
    return Store().TradingCalendar(ctx_, CalendarQuery{std::move(anchor), days});
  }

  // tmp_ is declared before gen_, and members are built in declaration order, so the directory
  // exists when gen_ is built from tmp_.Path().
  reftest::TempDir tmp_;
  reftest::Generation gen_;
  common::Context ctx_ = common::Context::Background();
};

TEST(CalendarDates, ParseAndFormat) {
  EXPECT_EQ(ParseDashedDate("1970-01-01"), 0);
  EXPECT_EQ(ParseDashedDate("2024-02-29"), 19782);
  // The compact form yields the same day number as the dashed form of the same date.
  EXPECT_EQ(ParseCompactText("20240229"), 19782);
  // The refused inputs are a leap day in a non-leap year, an unpadded month, other separators, a
  // two-digit year, trailing text, a sign, month 13, month 0 and day 0.
  for (const char* bad : {"2023-02-29", "2024-2-01", "2024/02/01", "24-02-01", "2024-02-01x", "+024-02-01",
                          "2024-13-01", "2024-00-10", "2024-01-00"}) {
    EXPECT_FALSE(ParseDashedDate(bad).has_value()) << bad;
  }
  // Compact text must be exactly eight digits naming a real date, so 20240230, seven or nine
  // digits, a dash or a sign all fail.
  for (const char* bad : {"20240230", "2024021", "202402011", "2024-0201", "-2024021"}) {
    EXPECT_FALSE(ParseCompactText(bad).has_value()) << bad;
  }
  EXPECT_EQ(FormatDashedDate(19782), "2024-02-29");
  EXPECT_TRUE(Weekend(*ParseDashedDate("2024-06-01")));   // Saturday
  EXPECT_TRUE(Weekend(*ParseDashedDate("2024-06-02")));   // Sunday
  EXPECT_FALSE(Weekend(*ParseDashedDate("2024-06-03")));  // Monday
  // Dates within 30,000 years either side of the year 0 only.
  EXPECT_EQ(DaysFromDate(-30000, 1, 1), -11676803);
  EXPECT_EQ(DaysFromDate(30000, 12, 31), 10238112);
  // Years outside the range, including the int64 extremes, give no value rather than an overflowed
  // day count.
  for (int64_t year : {int64_t{-30001}, int64_t{30001}, INT64_MIN, INT64_MAX}) {
    EXPECT_FALSE(DaysFromDate(year, 1, 1).has_value()) << year;
  }
}

TEST_F(CalendarTest, ReadsTolerantFileLayout) {
  // The file mixes a byte-order mark, CRLF endings, padding, a blank line, a comment line, a tab
  // and a second mark before a date, a duplicate, and a last line without a line feed, all of
  // which must be accepted.
  gen_.WriteFile("notrade_day.txt",
                 "\xEF\xBB\xBF"
                 "20240101\r\n"
                 "   20240212  \r\n"
                 "\n"
                 "# Spring festival\n"
                 "\t\xEF\xBB\xBF"
                 "20240213\n"
                 "20240213\n"
                 "20240601");  // a listed Saturday, no final line feed
  auto cal = Window("2024-03-01", 100);
  ASSERT_TRUE(cal.has_value()) << cal.error().Message();
  // 2024-03-01 is day 19783; 100 days before it is day 19683, 2023-11-22, and 100 days after is
  // day 19883, 2024-06-09.
  EXPECT_EQ(cal->From, "2023-11-22");
  EXPECT_EQ(cal->To, "2024-06-09");
  // The repeated 20240213 appears once, the dates come out in ascending order, and the listed
  // Saturday is kept even though weekends close anyway.
  EXPECT_EQ(cal->NonTradingDates, (std::vector<std::string>{"2024-01-01", "2024-02-12", "2024-02-13", "2024-06-01"}));
  // The JSON gives its fields in a fixed order and always names the timezone.
  EXPECT_EQ(*common::json::Encode(*cal),
            R"({"generation":"g1","sourceFile":"notrade_day.txt","timezone":"Asia/Shanghai","from":"2023-11-22",)"
            R"("to":"2024-06-09","nonTradingDates":["2024-01-01","2024-02-12","2024-02-13","2024-06-01"]})");
}

TEST_F(CalendarTest, WindowBounds) {
  gen_.Calendar({"20240101", "20240105", "20240110"});
  // Both ends are included.
  auto cal = Window("2024-01-05", 4);
  ASSERT_TRUE(cal.has_value());
  // A width of 4 around 2024-01-05 covers 2024-01-01 through 2024-01-09, so 2024-01-10 falls
  // outside.
  EXPECT_EQ(cal->NonTradingDates, (std::vector<std::string>{"2024-01-01", "2024-01-05"}));
  // Zero and negative widths mean 370 days.
  for (int64_t days : {0, -5}) {
    // The anchor is trimmed first; 2024-01-05 is day 19727, and 370 days either side gives day
    // 19357, 2022-12-31, and day 20097, 2025-01-09.
    auto wide = Window(" 2024-01-05 ", days);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->From, "2022-12-31");
    EXPECT_EQ(wide->To, "2025-01-09");
    EXPECT_EQ(wide->NonTradingDates.size(), 3u);
  }
  // A window without listed days gives an empty list, written as [].
  auto none = Window("2020-06-01", 10);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->NonTradingDates.empty());
  EXPECT_NE(common::json::Encode(*none)->find(R"("nonTradingDates":[])"), std::string::npos);
  // Widths beyond every four-digit year stop at its ends instead of overflowing.
  for (int64_t days : {int64_t{5'000'000}, INT64_MAX}) {
    auto huge = Window("2024-01-05", days);
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->From, "0000-01-01");
    EXPECT_EQ(huge->To, "9999-12-31");
    EXPECT_EQ(huge->NonTradingDates.size(), 3u);
  }
}

TEST_F(CalendarTest, TradingDayAnswers) {
  gen_.Calendar({"20240101", "20240212", "20240213"});
  const struct {
    const char* date;
    bool trading;
    const char* previous;
    const char* next;
  } cases[] = {
      {"2024-01-01", false, "2023-12-29", "2024-01-02"},  // listed Monday holiday
      {"2024-01-08", true, "2024-01-05", "2024-01-09"},   // Monday after a weekend
      {"2024-01-06", false, "2024-01-05", "2024-01-08"},  // unlisted Saturday
      {"2024-02-12", false, "2024-02-09", "2024-02-14"},
      {" 2024-02-14\t", true, "2024-02-09", "2024-02-15"},
  };
  for (const auto& c : cases) {
    auto day = Day(c.date);
    ASSERT_TRUE(day.has_value()) << c.date << ": " << day.error().Message();
    EXPECT_EQ(day->IsTrading, c.trading) << c.date;
    EXPECT_EQ(day->Previous, c.previous) << c.date;
    EXPECT_EQ(day->Next, c.next) << c.date;
  }
  EXPECT_EQ(*common::json::Encode(*Day("2024-01-01")),
            R"({"generation":"g1","sourceFile":"notrade_day.txt","date":"2024-01-01","isTrading":false,)"
            R"("previous":"2023-12-29","next":"2024-01-02"})");
}

// An empty file still closes weekends, but the window lists only dates read from the file, so it
// stays empty.
TEST_F(CalendarTest, WeekendsCloseWithAnEmptyFile) {
  gen_.WriteFile("notrade_day.txt", "");
  auto sat = Day("2024-06-01");
  ASSERT_TRUE(sat.has_value());
  EXPECT_FALSE(sat->IsTrading);
  auto cal = Window("2024-06-01", 30);
  ASSERT_TRUE(cal.has_value());
  EXPECT_TRUE(cal->NonTradingDates.empty());
}

TEST_F(CalendarTest, NoNeighbourWithin370Days) {
  // Every weekday of the 370 days before 2025-01-10 is listed; later days trade.
  std::vector<std::string> days;
  const int64_t target = *ParseDashedDate("2025-01-10");
  // The loop lists every calendar day from target-370 to target-1, weekends included, and the
  // substr calls turn "2024-12-31" into "20241231".
  for (int64_t d = target - 370; d < target; ++d) {
    std::string s = FormatDashedDate(d);
    days.push_back(s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2));
  }
  gen_.Calendar(days);
  auto day = Day("2025-01-10");
  // The target is itself unlisted, yet the query fails as a whole with ErrNotFound because no
  // previous trading day lies within 370 days.
  ASSERT_FALSE(day.has_value());
  EXPECT_TRUE(common::Is(day.error(), ErrNotFound));
  EXPECT_EQ(day.error().Message(), "no such reference record: no trading day within 370 days of 2025-01-10");
}

TEST_F(CalendarTest, QueryErrors) {
  gen_.Calendar({});
  const struct {
    const char* date;
    const char* message;
  } cases[] = {
      {"", "invalid reference query: date is required"},
      {"  ", "invalid reference query: date is required"},
      {"2024-1-05", "invalid reference query: date must be a YYYY-MM-DD date, got \"2024-1-05\""},
      {" 2024/01/05 ", "invalid reference query: date must be a YYYY-MM-DD date, got \"2024/01/05\""},
      {"2023-02-29", "invalid reference query: date must be a YYYY-MM-DD date, got \"2023-02-29\""},
  };
  for (const auto& c : cases) {
    auto day = Day(c.date);
    ASSERT_FALSE(day.has_value()) << c.date;
    EXPECT_EQ(day.error().Message(), c.message);
    EXPECT_TRUE(common::Is(day.error(), ErrBadQuery));
  }
  auto cal = Window("", 5);
  ASSERT_FALSE(cal.has_value());
  EXPECT_EQ(cal.error().Message(), "invalid reference query: anchor is required");
}

TEST_F(CalendarTest, AnchorIsCheckedBeforeAnyFile) {
  // The pointer names a generation that does not exist, yet the error is ErrBadQuery, so the
  // anchor is validated before any generation is resolved.
  reftest::WritePointer(tmp_.Path(), "missing");
  auto cal = Window("x", 5);
  ASSERT_FALSE(cal.has_value());
  EXPECT_TRUE(common::Is(cal.error(), ErrBadQuery));
}

TEST_F(CalendarTest, FileErrors) {
  // No calendar file.
  auto missing = Day("2024-01-05");
  ASSERT_FALSE(missing.has_value());
  // A published generation without the calendar file is reported as ErrNoGeneration, with the open
  // failure appended.
  EXPECT_TRUE(common::Is(missing.error(), ErrNoGeneration));
  EXPECT_TRUE(missing.error().Message().starts_with(
      "no market file generation has been published: generation g1 carries no notrade_day.txt: open "))
      << missing.error().Message();

  const struct {
    const char* content;
    const char* message;
  } cases[] = {
      {"20240101\n\n# c\n20240230\n", "notrade_day.txt line 4: \"20240230\" is not a YYYYMMDD date"},
      {"2024-01-01\n", "notrade_day.txt line 1: \"2024-01-01\" is not a YYYYMMDD date"},
      {"\n20240101 # new year\n", "notrade_day.txt line 2: \"20240101 # new year\" is not a YYYYMMDD date"},
  };
  for (const auto& c : cases) {
    gen_.WriteFile("notrade_day.txt", c.content);
    auto day = Day("2024-01-05");
    ASSERT_FALSE(day.has_value()) << c.content;
    EXPECT_EQ(day.error().Message(), c.message);
    // A malformed line is a content error, not a missing-generation error.
    EXPECT_FALSE(common::Is(day.error(), ErrNoGeneration));
  }

  // A line padded with 70000 spaces fails as a read error of the file, not as a numbered bad line.
  gen_.WriteFile("notrade_day.txt", "20240101\n" + std::string(70000, ' ') + "20240102\n");
  auto longLine = Day("2024-01-05");
  ASSERT_FALSE(longLine.has_value());
  EXPECT_TRUE(longLine.error().Message().starts_with("read notrade_day.txt: ")) << longLine.error().Message();
}

TEST_F(CalendarTest, LongFilesReadAcrossReads) {
  // Lines that cross the boundaries of the reads, one day repeated throughout, and a bad line
  // far down still named by its number.
  std::string content;
  for (int i = 0; i < 30000; ++i) content += i % 2 == 0 ? "20240102\r\n" : "  # comment\n";
  gen_.WriteFile("notrade_day.txt", content + "20240103");
  auto day = Day("2024-01-02");
  ASSERT_TRUE(day.has_value()) << day.error().Message();
  EXPECT_FALSE(day->IsTrading);
  EXPECT_EQ(day->Next, "2024-01-04");
  auto window = Window("2024-01-02", 1);
  ASSERT_TRUE(window.has_value());
  // A width of 1 covers 2024-01-01 through 2024-01-03; the date repeated 15000 times appears once,
  // and the last line, which has no line feed, is still read.
  EXPECT_EQ(window->NonTradingDates, (std::vector<std::string>{"2024-01-02", "2024-01-03"}));

  gen_.WriteFile("notrade_day.txt", content + "2024013\n");
  auto bad = Day("2024-01-02");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "notrade_day.txt line 30001: \"2024013\" is not a YYYYMMDD date");
}

TEST_F(CalendarTest, ReadingStopsWithTheContext) {
  // A long list must not outlast the caller's time; an ended context stops it before it starts.
  gen_.Calendar({"20240101"});
  // The context is cancelled before either query runs, so both must return ErrCanceled instead of
  // an answer.
  auto [ended, cancel] = common::Context::WithCancel(common::Context::Background());
  cancel();
  auto day = Store().TradingDay(ended, "2024-01-05");
  ASSERT_FALSE(day.has_value());
  EXPECT_TRUE(common::Is(day.error(), common::ErrCanceled)) << day.error().Message();
  auto window = Store().TradingCalendar(ended, CalendarQuery{"2024-01-05", 3});
  ASSERT_FALSE(window.has_value());
  EXPECT_TRUE(common::Is(window.error(), common::ErrCanceled)) << window.error().Message();
}

}  // namespace
}  // namespace reference
