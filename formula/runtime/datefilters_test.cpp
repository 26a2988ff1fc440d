/*
 * Tests for refDate and timeFilter: bar times come from At, input series from S with kAbsent for
 * missing values, and results are compared through Dump, while error cases compare the exact
 * message text.
 */
#include "formula/runtime/datefilters.h"

#include <gtest/gtest.h>

#include "formula/runtime/runtime_testing.h"

namespace runtime {
namespace {

using testing::At;
using testing::Dump;
using testing::kAbsent;
using testing::S;

value::FloatSeries constant(size_t n, double v) { return value::Constant(static_cast<int64_t>(n), v); }

TEST(RefDate, TakesTheDaysLastPresentValue) {
  const std::vector<int64_t> daily = {At(2024, 3, 13, 15), At(2024, 3, 14, 15), At(2024, 3, 15, 15),
                                      At(2024, 3, 18, 15)};
  const auto close = S({10, 11, 12, 13});
  // Code 1240315 matches the third bar, so its close 12 fills all four bars, the earlier ones too.
  EXPECT_EQ(Dump(refDate(close, constant(4, 1240315), daily).value()), Dump({12, 12, 12, 12}));
  // No bar on that day, or no present value on it: every bar absent.
  EXPECT_EQ(Dump(refDate(close, constant(4, 1240316), daily).value()), Dump({kAbsent, kAbsent, kAbsent, kAbsent}));
  // The only bar on that day is absent, so nothing is present to pick.
  EXPECT_EQ(Dump(refDate(S({10, 11, kAbsent, 13}), constant(4, 1240315), daily).value()),
            Dump({kAbsent, kAbsent, kAbsent, kAbsent}));

  // Intraday: the last bar of the day with a present value, reached also by earlier bars.
  const std::vector<int64_t> minutes = {At(2024, 3, 15, 9, 31), At(2024, 3, 15, 14, 59), At(2024, 3, 15, 15),
                                        At(2024, 3, 16, 9, 31)};
  // The 15:00 bar is absent, so the 14:59 value 2 is the day's last present one; the next day's
  // bar does not count.
  EXPECT_EQ(Dump(refDate(S({1, 2, kAbsent, 4}), constant(4, 1240315), minutes).value()), Dump({2, 2, 2, 2}));
}

TEST(RefDate, Errors) {
  const std::vector<int64_t> times = {At(2024, 3, 15), At(2024, 3, 16)};
  const auto x = S({1, 2});
  // A series that changes from bar to bar is not a constant.
  EXPECT_EQ(refDate(x, S({1240315, 1240316}), times).error().Message(), "REFDATE date must be a constant integer");
  EXPECT_EQ(refDate(x, S({1240315.5, 1240315.5}), times).error().Message(),
            "REFDATE date must be a constant integer");
  // 1240230 converts as an integer but decodeTDXDate rejects it.
  EXPECT_EQ(refDate(x, constant(2, 1240230), times).error().Message(), "invalid TDX date 1240230");
  EXPECT_EQ(refDate(x, constant(2, 0), times).error().Message(), "invalid TDX date 0");
}

TEST(TimeFilter, Windows) {
  const std::vector<int64_t> fiveMinutes = {At(2024, 3, 15, 9, 30), At(2024, 3, 15, 9, 35), At(2024, 3, 15, 9, 40),
                                            At(2024, 3, 15, 10, 0, 59), At(2024, 3, 15, 10, 5),
                                            At(2024, 3, 18, 9, 35)};
  const size_t n = fiveMinutes.size();
  const auto x = S({1, 2, 3, 4, 5, 6});
  struct Row {
    const char* period;
    double startDate, startTime, endDate, endTime;
    std::vector<std::string> want;
  };
  // In the cross-day row the window runs from 10:00 on the 15th to 09:35 on the 18th, so bars 4 to
  // 6 stay. The week row keeps whole days though its times are reversed, and the month row starts
  // on the 16th, which has no bars, so only the 18th's bar survives.
  const Row rows[] = {
      {"5m", 1240315, 935, 1240315, 1000, Dump({kAbsent, 2, 3, 4, kAbsent, kAbsent})},
      {"5m", 1240315, 935, 1240315, 935, Dump({kAbsent, 2, kAbsent, kAbsent, kAbsent, kAbsent})},
      {"5m", 1240315, 1000, 1240318, 935, Dump({kAbsent, kAbsent, kAbsent, 4, 5, 6})},
      // Day periods ignore the times and keep whole days.
      {"day", 1240315, 935, 1240315, 1000, Dump({1, 2, 3, 4, 5, kAbsent})},
      {"week", 1240315, 2359, 1240315, 0, Dump({1, 2, 3, 4, 5, kAbsent})},
      {"month", 1240316, 0, 1240318, 0, Dump({kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, 6})},
  };
  for (const Row& r : rows) {
    auto got = timeFilter(x, constant(n, r.startDate), constant(n, r.startTime), constant(n, r.endDate),
                          constant(n, r.endTime), fiveMinutes, r.period);
    // ASSERT stops at a failing row, so *got below is only read on success.
    ASSERT_TRUE(got.has_value()) << r.period << ": " << got.error().Message();
    EXPECT_EQ(Dump(*got), r.want) << r.period << " " << r.startTime;
  }
  // An absent input bar inside the window stays absent.
  auto got = timeFilter(S({1, kAbsent, 3, 4, 5, 6}), constant(n, 1240315), constant(n, 935), constant(n, 1240315),
                        constant(n, 1000), fiveMinutes, "5m");
  // Bar 2 lies inside the window, but its absent input is not filled.
  EXPECT_EQ(Dump(got.value()), Dump({kAbsent, kAbsent, 3, 4, kAbsent, kAbsent}));
}

// Each row lets every check before the intended one pass, pinning the order: start date, start
// time, end date, end time, both dates, both times, the period, then the window order.
TEST(TimeFilter, ErrorsInOrder) {
  const std::vector<int64_t> times = {At(2024, 3, 15, 9, 30), At(2024, 3, 15, 9, 35)};
  const auto x = S({1, 2});
  const auto c = [](double v) { return value::Constant(2, v); };
  struct Row {
    value::FloatSeries sd, st, ed, et;
    const char* period;
    const char* text;
  };
  // The 1260 row uses a day period, so times are validated even where they would be ignored; the
  // empty and 2h periods fail only after all numbers pass; the last row fails on dates alone.
  const Row rows[] = {
      {S({1240315, kAbsent}), S({1, kAbsent}), c(1), c(1), "day", "TFILT start date must be a constant integer"},
      {c(1240315), S({930, 931}), S({1}), c(1), "day", "TFILT start time must be a constant integer"},
      {c(1240315), c(930), S({1240315, 0}), S({kAbsent, 1}), "day", "TFILT end date must be a constant integer"},
      {c(1240315), c(930), c(1240315), c(1000.5), "day", "TFILT end time must be a constant integer"},
      {c(1240230), c(930), c(0), c(1000), "day", "invalid TDX date 1240230"},
      {c(1240315), c(930), c(0), c(1000), "day", "invalid TDX date 0"},
      {c(1240315), c(1260), c(1240315), c(1000), "day", "TFILT time must be a valid HHMM value"},
      {c(1240315), c(930), c(1240315), c(2400), "5m", "TFILT time must be a valid HHMM value"},
      {c(1240315), c(-1), c(1240315), c(1000), "5m", "TFILT time must be a valid HHMM value"},
      {c(1240315), c(930), c(1240315), c(1000), "", "TFILT: TDX time fields require an execution period"},
      {c(1240315), c(930), c(1240315), c(1000), "2h", "TFILT: unsupported TDX execution period \"2h\""},
      {c(1240315), c(1000), c(1240315), c(935), "5m", "TFILT start must not be after end"},
      {c(1240316), c(0), c(1240315), c(0), "day", "TFILT start must not be after end"},
  };
  for (const Row& r : rows) {
    auto got = timeFilter(x, r.sd, r.st, r.ed, r.et, times, r.period);
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_EQ(got.error().Message(), r.text);
  }
  // With a day period the end time may lie before the start time on the same day.
  EXPECT_TRUE(timeFilter(x, c(1240315), c(1000), c(1240315), c(935), times, "day").has_value());
}

TEST(TimeFilter, FarFutureDatesDoNotOverflowTheKeys) {
  const std::vector<int64_t> times = {At(2024, 3, 15)};
  // The end date code, accepted by decodeTDXDate, times 10000 would exceed int64_t; the pair keys
  // compare it without that product, so the 2024 bar stays.
  auto got = timeFilter(S({1}), value::Constant(1, 1240315), value::Constant(1, 0),
                        value::Constant(1, 2000000000001231.0), value::Constant(1, 2359), times, "1m");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(Dump(*got), Dump({1}));
}

}  // namespace
}  // namespace runtime
