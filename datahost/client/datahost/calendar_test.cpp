// Edge cases of station time that the calendar and clock actions only reach indirectly.
#include "datahost/client/datahost/calendar.h"

#include <gtest/gtest.h>

#include "datahost/client/datahost/testing/stations.h"

namespace datahost {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(CompactDateTest, PadsAndValidates) {
  struct Row {
    int64_t value;
    std::string want;  // RFC 3339 of the instant, or the error text
  };
  const Row rows[] = {
      {20240229, "2024-02-29T00:00:00Z"},
      // Fewer than eight digits are padded on the left, giving year 0101: a valid date, but one
      // the instant cannot hold without wrapping into another.
      {1010101, "date 1010101 is outside the supported range"},
      {22620101, "date 22620101 is outside the supported range"},
      {16780101, "1678-01-01T00:00:00Z"},
      {20230229, R"(parsing time "20230229" as "20060102": invalid date)"},
      {20241301, R"(parsing time "20241301" as "20060102": invalid date)"},
      {2024010, R"(parsing time "02024010" as "20060102": invalid date)"},
      {202401011, R"(parsing time "202401011" as "20060102": invalid date)"},
      {0, "date must be positive, got 0"},
      {-20240101, "date must be positive, got -20240101"},
  };
  for (const Row& row : rows) {
    auto got = compactDateToTime(row.value);
    const std::string text = got ? datacapability::FormatRFC3339(*got) : got.error().Message();
    EXPECT_EQ(text, row.want) << row.value;
  }
}

TEST(StationTimeTest, SecondsBelowTenBillionMillisFromThere) {
  EXPECT_EQ(*stationTime(9'000'000'000), sys_time<nanoseconds>(9'000'000'000s));
  EXPECT_EQ(*stationTime(10'000'000'000), sys_time<nanoseconds>(10'000'000s));
  EXPECT_EQ(*stationTime(1'700'000'000'123), sys_time<nanoseconds>(1'700'000'000'123ms));
  EXPECT_EQ(*stationTime(1), sys_time<nanoseconds>(1s));
  // Stamps whose nanoseconds do not fit in 64 bits are refused, on both sides of the boundary.
  for (uint64_t wide : {uint64_t{9'999'999'999}, uint64_t{18'000'000'000'000'000'000u}}) {
    EXPECT_FALSE(stationTime(wide).has_value()) << wide;
  }
}

TEST(ServerClockTest, ReadsMillisecondsAndKeepsAPositiveUncertainty) {
  testing::HttpStation station(testing::sampleBars(1), 2, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"timestamp":"1700000000250","markets":[]})", "application/json");
  });
  auto client = *Client::NewClient({station.Address()});
  auto clock = ServerClockOf(*client, Context::Background());
  ASSERT_TRUE(clock) << clock.error().Message();
  EXPECT_EQ(clock->Now, localInstant(sys_time<nanoseconds>(1700000000250ms)));
  // Half the round trip, never below one millisecond even on loopback.
  EXPECT_GE(clock->UncertaintyMS, 1);
}

}  // namespace
}  // namespace datahost
