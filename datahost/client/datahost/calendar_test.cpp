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
      // Fewer than eight digits are padded on the left.
      {1010101, "0101-01-01T00:00:00Z"},
      {10101, "0001-01-01T00:00:00Z"},
      {101, "date 00000101 lies before the year 1"},
      {16770921, "1677-09-21T00:00:00Z"},
      {16780101, "1678-01-01T00:00:00Z"},
      {22620412, "2262-04-12T00:00:00Z"},
      {22630101, "2263-01-01T00:00:00Z"},
      {99991231, "9999-12-31T00:00:00Z"},
      {100000101, R"(parsing time "100000101" as "20060102": invalid date)"},
      {20230229, R"(parsing time "20230229" as "20060102": invalid date)"},
      {20241301, R"(parsing time "20241301" as "20060102": invalid date)"},
      {2024010, R"(parsing time "02024010" as "20060102": invalid date)"},
      {202401011, R"(parsing time "202401011" as "20060102": invalid date)"},
      {0, "date must be positive, got 0"},
      {-20240101, "date must be positive, got -20240101"},
  };
  for (const Row& row : rows) {
    auto got = compactDateToTime(row.value);
    const std::string text = got ? *common::FormatRFC3339(*got) : got.error().Message();
    EXPECT_EQ(text, row.want) << row.value;
  }
}

TEST(StationTimeTest, SecondsBelowTenBillionMillisFromThere) {
  struct Row {
    uint64_t stamp;
    int64_t seconds;
    int32_t nanos;
  };
  // Every stamp is read exactly, also those past what a 64-bit count of nanoseconds holds.
  const Row rows[] = {
      {1, 1, 0},
      {9'000'000'000, 9'000'000'000, 0},
      {9'999'999'999, 9'999'999'999, 0},
      {10'000'000'000, 10'000'000, 0},
      {1'700'000'000'123, 1'700'000'000, 123'000'000},
      {9'223'372'036'854'775'807, 9'223'372'036'854'775, 807'000'000},
      {18'446'744'073'709'551'615u, 18'446'744'073'709'551, 615'000'000},
  };
  for (const Row& r : rows) {
    const Instant t = stationStamp(r.stamp);
    EXPECT_EQ(t.Seconds, r.seconds) << r.stamp;
    EXPECT_EQ(t.Nanos, r.nanos) << r.stamp;
  }
}

TEST(ServerClockTest, ReadsMillisecondsAndKeepsAPositiveUncertainty) {
  testing::HttpStation station(testing::sampleBars(1), 2, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"timestamp":"1700000000250","markets":[]})", "application/json");
  });
  auto client = *Client::NewClient({station.Address()});
  auto clock = ServerClockOf(*client, Context::Background());
  ASSERT_TRUE(clock) << clock.error().Message();
  EXPECT_EQ(clock->Now, Instant::UnixMilli(1700000000250).Local());
  // Half the round trip, never below one millisecond even on loopback.
  EXPECT_GE(clock->UncertaintyMS, 1);
}

}  // namespace
}  // namespace datahost
