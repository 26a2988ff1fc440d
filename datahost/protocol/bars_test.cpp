#include "datahost/protocol/bars.h"

#include <gtest/gtest.h>

#include <string>

#include "datahost/protocol/testbytes.h"

namespace dhproto {
namespace {

using testing::Err;
using testing::H;
using testing::N;

TEST(BarsTest, EveryBarField) {
  // time 100, open 1, close 2, low 3, high 4, volume 5, money 6, open interest 0 (field 11),
  // settlement 7 (field 15), and an unlisted field 9.
  auto bar = decodeBar(H("08 64 10 01 18 02 20 03 28 04 30 05 38 06 58 00 78 07 48 2a"));
  ASSERT_TRUE(bar) << Err(bar);
  EXPECT_EQ(*bar, (Bar{100, 1, 2, 3, 4, 5, 6, 0, true, 7, true}));

  // Ten-byte varints are signed prices; a listed number as a length-delimited value is skipped
  // and reading goes on; a repeated field keeps its last value.
  bar = decodeBar(H("08 01 10 fbffffffffffffffff01 1a 01 00 20 03 20 09"));
  ASSERT_TRUE(bar) << Err(bar);
  EXPECT_EQ(bar->Open, -5);
  EXPECT_EQ(bar->Close, 0);
  EXPECT_EQ(bar->Low, 9);
  EXPECT_FALSE(bar->HasOpenInterest);
  EXPECT_FALSE(bar->HasSettlePrice);
}

TEST(BarsTest, Replies) {
  EXPECT_EQ(*DecodeKlineResponse("", nullptr, BarsBudget(1024)), KlineResponse{});

  const std::string bar1 = H("08 01 10 0a");
  const std::string bar2 = H("08 02 10 0b");
  auto k = DecodeKlineResponse(N("0a", bar1) + N("0a", bar2) + H("10 02") + N("1a", bar2) + H("20 00") + H("28 01"), nullptr, BarsBudget(1024));
  ASSERT_TRUE(k) << Err(k);
  EXPECT_EQ(k->Historical.size(), 2u);
  EXPECT_EQ(k->Historical[1].Time, 2u);
  EXPECT_EQ(k->HistoricalScale, 2u);
  EXPECT_TRUE(k->HasHistoricalScale);
  EXPECT_EQ(k->Live.size(), 1u);
  EXPECT_EQ(k->LiveScale, 0u);
  EXPECT_TRUE(k->HasLiveScale);

  // A part without bars needs no precision, and an implausible one passes there.
  k = DecodeKlineResponse(N("0a", bar1) + H("10 03 20 09"), nullptr, BarsBudget(1024));
  ASSERT_TRUE(k) << Err(k);
  EXPECT_EQ(k->LiveScale, 9u);
  EXPECT_FALSE(DecodeKlineResponse("", nullptr, BarsBudget(1024))->HasLiveScale);
}

TEST(BarsTest, Errors) {
  const std::string bar = H("08 01 10 0a");
  const std::pair<std::string, std::string> cases[] = {
      // Bars whose list carries no precision cannot be scaled.
      {N("0a", bar), "bar history carries 1 rows but no price precision; refusing to assume 0"},
      {N("1a", bar) + N("1a", bar) + H("10 02"),
       "bar live carries 2 rows but no price precision; refusing to assume 0"},
      // The precision as a length-delimited field is skipped, so it is missing.
      {N("0a", bar) + N("12", H("02")), "bar history carries 1 rows but no price precision; refusing to assume 0"},
      {N("1a", bar) + H("20 09"), "bar live reports an implausible price precision 9"},
      // A bar cut inside a value names the field, also inside the reply; a cut tag does not.
      {N("0a", H("08")), "bar field 1: protobuf buffer ended mid-field"},
      {N("0a", H("08 01 12 05 00")), "bar field 2: protobuf buffer ended mid-field"},
      {N("0a", H("08 01 1d 00")), "bar field 3: protobuf buffer ended mid-field"},
      {N("0a", H("08 01 80")), "protobuf buffer ended mid-field"},
      {N("0a", H("08 01 0f")), "unsupported protobuf wire type: 7"},
      {H("0a 05 08"), "protobuf buffer ended mid-field"},
      // Every real bar has its time.
      {N("0a", H("10 0a")) + H("10 02"), "bar carries no time"},
      {N("0a", H("08 00 10 0a")) + H("10 02"), "bar carries no time"},
      // Times past the year 9999; the field is unsigned, so its top bit makes a late time.
      {N("0a", H("08 80b8ff90fdce39")) + H("10 00"), "bar time 253402300800000 lies past the year 9999"},
      {N("0a", H("08 ffffffffffffffffff01")) + H("10 00"), "bar time 18446744073709551615 lies past the year 9999"},
  };
  for (const auto& [body, err] : cases) EXPECT_EQ(Err(DecodeKlineResponse(body, nullptr, BarsBudget(1024))), err) << err;
  // The last millisecond of 9999 is still a time.
  EXPECT_TRUE(DecodeKlineResponse(N("0a", H("08 ffb7ff90fdce39")) + H("10 00"), nullptr, BarsBudget(1024)));
}

}  // namespace
}  // namespace dhproto
