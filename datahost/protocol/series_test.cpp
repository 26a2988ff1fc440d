/*
 * Tests the series decoders against hand-written protobuf bytes whose tag bytes follow (field <<
 * 3) | wire type: 0a is field 1 as bytes, 10 field 2 as a varint, 2d field 5 as fixed32. The cases
 * check field-by-field decoding, that unlisted fields are skipped, and how 32-bit fields are cut.
 * They also check the precision rule shared through requireScale. A table then pins the exact
 * error text of each refusal, including the prefixes that name the failing field.
 */
#include "datahost/protocol/series.h"

#include <gtest/gtest.h>

#include <string>

#include "datahost/protocol/testbytes.h"
#include "datahost/protocol/wire.h"

namespace dhproto {
namespace {

using testing::Err;
using testing::H;
using testing::N;

// An empty body has no rows, so requireScale passes without a precision and each decoder returns
// its default struct.
TEST(SeriesTest, EmptyBodies) {
  EXPECT_EQ(*DecodeAuctionResponse(""), Auction{});
  EXPECT_EQ(*DecodeMinuteResponse("", nullptr, MinuteBudget(30)), Minutes{});
  EXPECT_EQ(*DecodeTradeDetailResponse(""), Trades{});
  EXPECT_EQ(*DecodePriceDistResponse(""), PriceDistribution{});
}

TEST(SeriesTest, AuctionAndPriceLevels) {
  // Every entry field, unlisted field 6 skipped; the second entry's price is the ten-byte -1 and
  // its volume keeps all 64 bits; a price past 32 bits keeps the low ones.
  const std::string body = N("0a", H("08 01 10 02 18 03 20 04 28 05 30 07")) +
                           N("0a", H("10 ffffffffffffffffff01 18 8080808010")) + N("0a", H("10 8580808010")) +
                           H("10 02");
  auto a = DecodeAuctionResponse(body);
  ASSERT_TRUE(a) << Err(a);
  ASSERT_EQ(a->Entries.size(), 3u);
  EXPECT_EQ(a->Entries[0], (AuctionEntry{1, 2, 3, 4, 5}));
  EXPECT_EQ(a->Entries[1].Price, -1);
  // Field 3 varint 80 80 80 80 10 is 2^32; Volume is uint64, so it is kept whole, unlike the
  // price.
  EXPECT_EQ(a->Entries[1].Volume, uint64_t{1} << 32);
  // 85 80 80 80 10 is 2^32 + 5; lowInt32 drops bit 32 and leaves 5.
  EXPECT_EQ(a->Entries[2].Price, 5);
  EXPECT_EQ(a->Scale, 2u);
  EXPECT_TRUE(a->HasScale);

  // 3d is field 7 as fixed32, unlisted for a price level and skipped; the trailing 10 00 is an
  // explicit precision 0.
  auto p = DecodePriceDistResponse(N("0a", H("08 01 10 02 18 03 20 04 28 05 30 06 3d 00000000")) + H("10 00"));
  ASSERT_TRUE(p) << Err(p);
  EXPECT_EQ(p->Levels.at(0), (PriceLevel{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(p->HasScale);

  // Without levels any precision passes and is kept.
  p = DecodePriceDistResponse(H("10 09"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Scale, 9u);
}

TEST(SeriesTest, Minutes) {
  // One entry with every field (average price 12.5 as a float, unlisted 10 skipped).
  const std::string entry = H("08 01 10 02 18 03 20 04 2d 00004841 30 06 38 07 40 08 48 09 50 0a 58 0b");
  // A day group: the entry in field 1, trading day 20240102 in field 2, previous close -2 in field
  // 4 (low 32 bits of 0xFFFFFFFE), and field 3, which the index skips.
  const std::string day = N("0a", entry) + H("10 e6add309 20 fe ff ff ff 0f 18 05");
  // The body holds a history day (field 1), history precision 2 (field 2), a live day with only
  // trading day 1 (field 3) and live precision 3 (field 4).
  auto m = DecodeMinuteResponse(N("0a", day) + H("10 02") + N("1a", H("10 01")) + H("20 03"), nullptr, MinuteBudget(30));
  ASSERT_TRUE(m) << Err(m);
  ASSERT_EQ(m->Historical.size(), 1u);
  const MinuteDay& d = m->Historical[0];
  EXPECT_EQ(d.TradingDay, 20240102u);
  EXPECT_EQ(d.PrevClose, -2);
  EXPECT_EQ(d.Entries.at(0), (MinuteEntry{1, 2, 3, 4, 12.5f, 6, 7, 8, 9, 11}));
  EXPECT_EQ(m->HistoricalScale, 2u);
  EXPECT_EQ(m->Live.size(), 1u);
  EXPECT_EQ(m->LiveScale, 3u);

  // One live day with its precision, neither historical days nor their precision.
  m = DecodeMinuteResponse(N("1a", day) + H("20 02"), nullptr, MinuteBudget(30));
  ASSERT_TRUE(m) << Err(m);
  EXPECT_FALSE(m->HasHistoricalScale);
  // A day group without entries needs no trading day.
  EXPECT_TRUE(DecodeMinuteResponse(N("0a", H("20 05")) + H("10 00"), nullptr, MinuteBudget(30)));
}

TEST(SeriesTest, Trades) {
  // Every entry field and a nested snapshot with precision 2; then an entry without one.
  const std::string full = H("08 01 10 02 18 03 20 04 28 05 30 06 38 07 40 08") + N("4a", H("70 02"));
  // The second entry holds only time 9; 10 02 is the precision and 18 e8 07 the previous close
  // 1000 (0x68 + 7 * 128).
  auto t = DecodeTradeDetailResponse(N("0a", full) + N("0a", H("08 09")) + H("10 02 18 e807"));
  ASSERT_TRUE(t) << Err(t);
  ASSERT_EQ(t->Entries.size(), 2u);
  Snapshot snapshot;
  snapshot.Scale = 2;
  snapshot.HasScale = true;
  EXPECT_EQ(t->Entries[0], (TradeEntry{1, 2, 3, 4, 5, 6, 7, 8, snapshot, true}));
  EXPECT_FALSE(t->Entries[1].HasSnapshot);
  EXPECT_FALSE(t->Entries[1].Snapshot.has_value());
  EXPECT_EQ(t->PrevClose, 1000u);

  // The previous close is kept without entries too.
  t = DecodeTradeDetailResponse(H("18 e807"));
  // With no entries requireScale returns early, so the missing precision does not fail the reply.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->PrevClose, 1000u);
}

// One refusal: the decoder to run, the body and the exact error text expected.
struct SeriesErrorCase {
  std::string name;
  char decoder;  // 'a', 'm', 't', 'p'
  std::string body;
  std::string err;
};

// Runs the chosen decoder and returns its error text through Err; any letter other than a, m or t
// goes to the price-distribution decoder, and the minute decoder gets a 30-day budget.
std::string decodeWith(char decoder, const std::string& body) {
  switch (decoder) {
    case 'a': return Err(DecodeAuctionResponse(body));
    case 'm': return Err(DecodeMinuteResponse(body, nullptr, MinuteBudget(30)));
    case 't': return Err(DecodeTradeDetailResponse(body));
    default: return Err(DecodePriceDistResponse(body));
  }
}

TEST(SeriesTest, Errors) {
  // One entry holding only field 1 = 1, which decodes under the auction, trade and price-level
  // decoders alike, so only the reply-level rules decide these cases.
  const std::string e = N("0a", H("08 01"));
  const std::string day = N("0a", N("0a", H("08 01")) + H("10 01"));
  // Each expected string fixes both the wrapping prefix, such as "auction entry field 2:", and the
  // cause beneath it.
  const SeriesErrorCase cases[] = {
      {"auction without precision", 'a', e + e + e,
       "auction carries 3 rows but no price precision; refusing to assume 0"},
      {"precision as fixed32 does not count", 'a', e + H("15 02000000"),
       "auction carries 1 rows but no price precision; refusing to assume 0"},
      {"levels with precision 9", 'p', e + H("10 09"), "price distribution reports an implausible price precision 9"},
      {"last precision wins", 'p', e + H("10 02 10 09"), "price distribution reports an implausible price precision 9"},
      {"trades without precision", 't', e, "trade detail carries 1 rows but no price precision; refusing to assume 0"},
      {"history day without entries needs precision", 'm', N("0a", ""),
       "minute history carries 1 rows but no price precision; refusing to assume 0"},
      {"live precision above 8", 'm', H("0a 00 10 00") + N("1a", "") + H("20 0a"),
       "minute live reports an implausible price precision 10"},
      {"day with entries and no trading day", 'm', N("0a", N("0a", H("08 01"))) + H("10 02"),
       "minute group carries data but no trading day"},
      {"trading day sent as 0", 'm', N("0a", N("0a", H("08 01")) + H("10 00")) + H("10 02"),
       "minute group carries data but no trading day"},
      {"broken nested snapshot", 't', N("0a", N("4a", H("18"))) + H("10 02"),
       "trade entry snapshot: snapshot field 3: protobuf buffer ended mid-field"},
      {"listed auction field as bytes", 'a', N("0a", N("12", H("05"))) + H("10 02"),
       "auction entry field 2: unsupported protobuf wire type: 2"},
      {"listed minute price as a varint", 'm', N("0a", N("0a", H("28 05")) + H("10 01")) + H("10 02"),
       "minute entry field 5: unsupported protobuf wire type: 0"},
      {"listed minute time as fixed32", 'm', N("0a", N("0a", H("0d 00000000")) + H("10 01")) + H("10 02"),
       "minute entry field 1: unsupported protobuf wire type: 5"},
      {"trade snapshot as a varint", 't', N("0a", H("48 01")) + H("10 02"),
       "trade entry field 9: unsupported protobuf wire type: 0"},
      {"listed level field as fixed64", 'p', N("0a", H("09 0000000000000000")) + H("10 02"),
       "price level field 1: unsupported protobuf wire type: 1"},
      {"entry cut short", 'p', N("0a", H("08 80")) + H("10 02"), "protobuf buffer ended mid-field"},
      {"entry longer than the body", 'a', H("0a 05 08"), "protobuf buffer ended mid-field"},
      {"unlisted field of wire type 3", 't', H("1b"), "unsupported protobuf wire type: 3"},
      {"auction time past 9999", 'a', N("0a", H("08 80b8ff90fdce39")) + H("10 02"),
       "auction time 253402300800000 lies past the year 9999"},
      {"trade time with its top bit set", 't', N("0a", H("08 ffffffffffffffffff01")) + H("10 02"),
       "trade time 18446744073709551615 lies past the year 9999"},
      // The history is decoded (and holds memory) when the live part fails: nothing may leak.
      {"live day failing after history days", 'm',
       N("0a", N("0a", H("08 01")) + H("10 01")) + H("10 02") + N("1a", N("0a", H("28 05")) + H("10 01")) + H("20 02"),
       "minute entry field 5: unsupported protobuf wire type: 0"},
      {"minute time past 9999", 'm', N("0a", N("0a", H("08 80b8ff90fdce39")) + H("10 01")) + H("10 02"),
       "minute time 253402300800000 lies past the year 9999"},
  };
  // The case name is streamed into the failure message, so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(decodeWith(c.decoder, c.body), c.err) << c.name;

  // An explicit precision of 0 with rows passes.
  auto zero = DecodeAuctionResponse(e + H("10 00"));
  ASSERT_TRUE(zero) << Err(zero);
  EXPECT_EQ(zero->Scale, 0u);
  EXPECT_TRUE(zero->HasScale);
  // The wrong-form refusals keep the sentinel.
  auto wrong = DecodeAuctionResponse(N("0a", N("12", H("05"))));
  ASSERT_FALSE(wrong);
  // The field-prefixed message still wraps ErrUnsupportedWireType, so common::Is matches the cause
  // through the prefix.
  EXPECT_TRUE(common::Is(wrong.error(), ErrUnsupportedWireType));
}

}  // namespace
}  // namespace dhproto
