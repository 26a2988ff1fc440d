/*
 * Checks the RFC 3339 text of Instant for the zero value, UTC, positive and negative offsets,
 * fractional seconds and a pre-epoch time. It also checks that a SecurityEventObservation writes
 * each of its instants as that text in JSON.
 */
#include "model/datacapability/instant.h"

#include <gtest/gtest.h>

#include "model/datacapability/capability.h"

namespace datacapability {
namespace {

TEST(Instant, RFC3339) {
  using namespace std::chrono;
  struct Case {
    Instant t;
    std::string want;
  };
  // at builds an Instant from whole seconds plus nanoseconds, with an offset in seconds east of
  // UTC.
  const auto at = [](int64_t secs, int64_t nanos, int32_t offset) {
    return Instant{sys_time<nanoseconds>(seconds(secs) + nanoseconds(nanos)), offset};
  };
  // In the -05:30 case the local date moves back a day: 01:30 UTC minus 5 h 30 min is 20:00 on the
  // 14th.
  const Case cases[] = {
      {Instant{}, "1970-01-01T00:00:00Z"},
      {FromUnix(1710466200), "2024-03-15T01:30:00Z"},
      {at(1710466200, 0, 8 * 3600), "2024-03-15T09:30:00+08:00"},
      {at(1710466200, 500000000, 8 * 3600), "2024-03-15T09:30:00.5+08:00"},
      {at(1710466200, 123456789, -(5 * 3600 + 30 * 60)), "2024-03-14T20:00:00.123456789-05:30"},
      {at(-1, 0, 0), "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRFC3339(c.t), c.want);
  EXPECT_TRUE(Instant{}.IsZero());
  // One second after the epoch with offset 0 is not zero, so IsZero looks at the time as well as
  // the offset.
  EXPECT_FALSE(FromUnix(1).IsZero());
}

TEST(Instant, ObservationJson) {
  SecurityEventObservation o{
      "sh600000",           "share-repurchase-plan",     FromUnix(1710460800), FromUnix(1710460800),
      FromUnix(1710460800), "https://example.invalid/a", FromUnix(1710464400), "e-1"};
  EXPECT_EQ(common::json::Encode(o).value(),
            R"({"security":"sh600000","eventType":"share-repurchase-plan","eventDate":"2024-03-15T00:00:00Z",)"
            R"("visibleAt":"2024-03-15T00:00:00Z","effectiveAt":"2024-03-15T00:00:00Z",)"
            R"("sourceUrl":"https://example.invalid/a","collectedAt":"2024-03-15T01:00:00Z","eventId":"e-1"})");
}

}  // namespace
}  // namespace datacapability
