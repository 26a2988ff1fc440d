#include "datahost/protocol/columnar.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "datahost/protocol/testbytes.h"

namespace dhproto {
namespace {

using testing::Err;
using testing::H;
using testing::kSec;
using testing::N;

// 1.0, 2.0 and 0.5 as little-endian floats.
const std::string kThreeFloats = H("0000803f 00000040 0000003f");

TEST(ColumnarTest, EmptyBodiesGiveEmptyRecords) {
  EXPECT_EQ(*DecodeRankResponse(""), Ranking{});
  EXPECT_EQ(*DecodeRangeRankResponse(""), Ranking{});
  EXPECT_TRUE(DecodeBlockDataResponse("")->empty());
  EXPECT_EQ(*DecodeCapitalFlowResponse(""), CapitalFlow{});
  EXPECT_TRUE(DecodeIndexResponse("")->empty());
  EXPECT_EQ(*DecodeSnapshotCMResponse(""), SnapshotCMColumns{});
  EXPECT_EQ(*DecodeRankCMResponse(""), RankCMColumns{});
  EXPECT_EQ(*DecodeTradingDayResponse(""), TradingDayResponse{});
  EXPECT_EQ(*DecodeTradingTimeResponse(""), TradingTimeResponse{});
}

TEST(ColumnarTest, RowInEachLayout) {
  // layoutSecondSlot: integers [5, 7] packed in field 1, the security in 2, floats in 3.
  const std::string row = H("0a 02 05 07") + N("12", kSec) + N("1a", kThreeFloats);
  auto ranking = DecodeRankResponse(N("0a", row));
  ASSERT_TRUE(ranking) << Err(ranking);
  ASSERT_EQ(ranking->Rows.size(), 1u);
  EXPECT_EQ(ranking->Rows[0], (Column{"sh600000", {1.0f, 2.0f, 0.5f}, {5, 7}}));

  // The same bytes read in the first-slot layout take the packed integers for the security.
  EXPECT_EQ(Err(DecodeRangeRankResponse(N("0a", row))),
            "security code \"\\x05\\a\" is not printable ASCII; the column layout is probably wrong");

  // layoutFirstSlot: security in 1, floats in 2, no integer column (field 3 is skipped).
  auto first = DecodeRangeRankResponse(N("0a", N("0a", kSec) + N("12", kThreeFloats) + H("18 09")));
  ASSERT_TRUE(first) << Err(first);
  EXPECT_EQ(first->Rows.at(0), (Column{"sh600000", {1.0f, 2.0f, 0.5f}, {}}));
}

TEST(ColumnarTest, RowValuesInArrivalOrder) {
  // Two single fixed32 floats, then a packed run of two; integers single and packed, a
  // negative one as ten bytes; a second security replaces the first.
  const std::string row = H("1d 0000803f") + N("12", H("73 7a")) + H("1d 00000040") + N("1a", H("0000003f 0000c03f")) +
                          H("08 ffffffffffffffffff01") + N("0a", H("01 02")) + N("12", kSec) +
                          H("28 01") /* unknown field 5 */;
  auto rows = DecodeBlockDataResponse(N("0a", row));
  ASSERT_TRUE(rows) << Err(rows);
  EXPECT_EQ(rows->at(0), (Column{"sh600000", {1.0f, 2.0f, 0.5f, 1.5f}, {-1, 1, 2}}));
}

TEST(ColumnarTest, StartIndexAndDate) {
  EXPECT_EQ(DecodeRankResponse(H("10 28"))->StartIndex, 40u);
  EXPECT_EQ(DecodeCapitalGameResponse(H("08 05"))->StartIndex, 5u);
  // The last one wins and keeps the low 32 bits.
  EXPECT_EQ(DecodeRankReplayResponse(H("10 28 08 8180808010"))->StartIndex, 1u);
  // A row and a start index side by side; unknown fields of each wire type are skipped.
  auto r = DecodeRankResponse(N("0a", N("12", kSec)) + H("10 03 1a 01 00 25 01020304 29 0102030405060708"));
  ASSERT_TRUE(r) << Err(r);
  EXPECT_EQ(r->Rows.size(), 1u);
  EXPECT_EQ(r->StartIndex, 3u);

  auto cf = DecodeCapitalFlowResponse(N("0a", N("12", kSec)) + H("20 d4b2d309") + H("10 07"));
  ASSERT_TRUE(cf) << Err(cf);
  EXPECT_EQ(cf->Date, 20240724u);
  EXPECT_EQ(cf->Rows.size(), 1u);
  // Field 4 as a row-sized message is no date; block data has no extra fields at all.
  EXPECT_EQ(DecodeCapitalFlowResponse(N("22", H("01")))->Date, 0u);
  EXPECT_TRUE(DecodeBlockDataResponse(H("10 28"))->empty());
}

struct RowErrorCase {
  std::string name;
  std::string row;  // decoded in layoutSecondSlot
  std::string err;
};

TEST(ColumnarTest, RowErrors) {
  const RowErrorCase cases[] = {
      {"no security", N("1a", kThreeFloats), "column row carries no security"},
      {"empty security", N("12", ""), "column row carries no security"},
      {"security of 33 bytes", N("12", std::string(33, 'a')),
       "security code is 33 bytes long; the column layout is probably wrong"},
      {"tab", N("12", "sh\t1"), "security code \"sh\\t1\" is not printable ASCII; the column layout is probably wrong"},
      {"DEL", N("12", "sh\x7f"),
       "security code \"sh\\x7f\" is not printable ASCII; the column layout is probably wrong"},
      {"high byte", N("12", "\xc3\xa9"),
       "security code \"é\" is not printable ASCII; the column layout is probably wrong"},
      {"packed floats of 6 bytes", N("12", kSec) + N("1a", H("000000000000")),
       "packed float run is 6 bytes, not a multiple of 4"},
      {"floats as a varint", N("12", kSec) + H("18 01"),
       "unsupported protobuf wire type: float field used wire type 0"},
      {"floats as fixed64", N("12", kSec) + H("19 0000000000000000"),
       "unsupported protobuf wire type: float field used wire type 1"},
      {"integers as fixed32", N("12", kSec) + H("0d 00000000"),
       "unsupported protobuf wire type: int64 field used wire type 5"},
      {"packed integers cut short", N("12", kSec) + N("0a", H("05 80")), "protobuf buffer ended mid-field"},
      {"fixed32 float cut short", N("12", kSec) + H("1d 0000"), "protobuf buffer ended mid-field"},
      {"wire type 3", N("12", kSec) + H("0b"), "unsupported protobuf wire type: 3"},
  };
  for (const auto& c : cases) {
    auto got = decodeColumn(c.row, layoutSecondSlot);
    EXPECT_EQ(Err(got), c.err) << c.name;
  }
  // Exactly 32 printable bytes pass.
  EXPECT_TRUE(decodeColumn(N("12", std::string(32, '~')), layoutSecondSlot));
  // The wire-type failures keep the sentinel.
  auto wrong = decodeColumn(N("12", kSec) + H("18 01"), layoutSecondSlot);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(common::Is(wrong.error(), ErrUnsupportedWireType));
  // A bad row fails the whole reply, unwrapped.
  EXPECT_EQ(Err(DecodeRankResponse(N("0a", N("12", kSec)) + N("0a", N("1a", kThreeFloats)))),
            "column row carries no security");
  // A row whose length runs past the body.
  auto cut = DecodeBlockDataResponse(H("0a 05 12 02"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(common::Is(cut.error(), ErrTruncated));
}

TEST(ColumnarTest, IndexEntries) {
  // Close 1.0, previous close 2.0, total money 0.5, open 1.5, volume 300; then a second entry
  // whose close comes as a varint and is skipped.
  const std::string first = N("0a", kSec) + H("15 0000803f 1d 00000040 25 0000003f 2d 0000c03f 30 ac02");
  const std::string second = N("0a", H("73 7a 31")) + H("10 05");
  auto quotes = DecodeIndexResponse(N("0a", first) + H("10 01") + N("0a", second));
  ASSERT_TRUE(quotes) << Err(quotes);
  ASSERT_EQ(quotes->size(), 2u);
  EXPECT_EQ((*quotes)[0], (IndexQuote{"sh600000", 1.0f, 2.0f, 0.5f, 1.5f, 300}));
  EXPECT_EQ((*quotes)[1], (IndexQuote{"sz1", 0, 0, 0, 0, 0}));

  EXPECT_EQ(Err(DecodeIndexResponse(N("0a", H("15 0000803f")))), "index entry carries no security");
  EXPECT_EQ(Err(DecodeIndexResponse(N("0a", N("0a", std::string(40, 'x'))))),
            "security code is 40 bytes long; the column layout is probably wrong");
}

TEST(ColumnarTest, SnapshotColumns) {
  // Two securities, one time, open as a packed run then a single float, up limit once; the
  // columns keep their lengths as sent.
  const std::string body = H("82f104") + std::string(1, 8) + kSec + H("82f104 02 73 7a") + N("0a", H("01 02")) +
                           N("12", H("0000803f")) + H("15 00000040") + H("85 02 0000003f") + H("48 01");
  auto c = DecodeSnapshotCMResponse(body);
  ASSERT_TRUE(c) << Err(c);
  EXPECT_EQ(c->Sec, (std::vector<std::string>{"sh600000", "sz"}));
  EXPECT_EQ(c->Time, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(c->Open, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(c->UpLimit, (std::vector<float>{0.5f}));
  EXPECT_TRUE(c->Now.empty());

  // Every float column lands where its field number says.
  const std::pair<int, std::vector<float> SnapshotCMColumns::*> columns[] = {
      {2, &SnapshotCMColumns::Open},     {3, &SnapshotCMColumns::Now},        {4, &SnapshotCMColumns::High},
      {5, &SnapshotCMColumns::Low},      {6, &SnapshotCMColumns::Volume},     {7, &SnapshotCMColumns::Money},
      {32, &SnapshotCMColumns::UpLimit}, {33, &SnapshotCMColumns::DownLimit}, {34, &SnapshotCMColumns::PrevClose},
  };
  for (const auto& [field, member] : columns) {
    std::string one;
    const int tag = field * 8 + 5;
    if (tag < 128) {
      one.push_back(static_cast<char>(tag));
    } else {
      one.push_back(static_cast<char>((tag & 0x7f) | 0x80));
      one.push_back(static_cast<char>(tag >> 7));
    }
    one += H("0000c03f");
    auto got = DecodeSnapshotCMResponse(one);
    ASSERT_TRUE(got) << field;
    EXPECT_EQ((*got).*member, std::vector<float>{1.5f}) << field;
  }
}

TEST(ColumnarTest, RankColumns) {
  // ZSJ (999), price (1), SF (20), accer (22), LB (23), ZF (24), time (1001), sec (10001).
  const std::string body = H("bd3e 0000803f") + H("0d 00000040") + H("a501 0000003f") + H("b501 0000c03f") +
                           H("bd01 00002040") + H("c501 00004841") + H("c83e 05") + H("8af104 01 78");
  auto c = DecodeRankCMResponse(body);
  ASSERT_TRUE(c) << Err(c);
  EXPECT_EQ(c->ZSJ, std::vector<float>{1.0f});
  EXPECT_EQ(c->Price, std::vector<float>{2.0f});
  EXPECT_EQ(c->SF, std::vector<float>{0.5f});
  EXPECT_EQ(c->Accer, std::vector<float>{1.5f});
  EXPECT_EQ(c->LB, std::vector<float>{2.5f});
  EXPECT_EQ(c->ZF, std::vector<float>{12.5f});
  EXPECT_EQ(c->Time, std::vector<int64_t>{5});
  EXPECT_EQ(c->Sec, std::vector<std::string>{"x"});
}

struct ColumnErrorCase {
  std::string name;
  std::function<std::string(std::string_view)> decode;
  std::string body;
  std::string err;
};

TEST(ColumnarTest, ColumnBodyErrors) {
  auto scm = [](std::string_view b) { return Err(DecodeSnapshotCMResponse(b)); };
  auto rcm = [](std::string_view b) { return Err(DecodeRankCMResponse(b)); };
  auto day = [](std::string_view b) { return Err(DecodeTradingDayResponse(b)); };
  auto time = [](std::string_view b) { return Err(DecodeTradingTimeResponse(b)); };
  const ColumnErrorCase cases[] = {
      {"scm float as varint", scm, H("10 01"),
       "scm column 2: unsupported protobuf wire type: float field used wire type 0"},
      {"scm sec as varint", scm, H("80f104 01"),
       "scm column 10000: unsupported protobuf wire type: string column used wire type 0"},
      {"scm packed floats of 5 bytes", scm, N("1a", H("0000000000")),
       "scm column 3: packed float run is 5 bytes, not a multiple of 4"},
      {"scm unknown field cut short", scm, H("f8 07 80"), "scm column 127: protobuf buffer ended mid-field"},
      {"scm tag cut short, unwrapped", scm, H("80"), "protobuf buffer ended mid-field"},
      {"scm field 0, unwrapped", scm, H("00 00"), "field number 0 is invalid"},
      {"rcm time as fixed32", rcm, H("cd3e 00000000"),
       "rcm column 1001: unsupported protobuf wire type: int64 field used wire type 5"},
      {"rcm sec cut short", rcm, H("8af104 05 78"), "rcm column 10001: protobuf buffer ended mid-field"},
      {"tradingday packed run cut short", day, N("0a", H("e4 ad")),
       "tradingday column 1: protobuf buffer ended mid-field"},
      {"tradingday as fixed64", day, H("09 0000000000000000"),
       "tradingday column 1: unsupported protobuf wire type: int64 field used wire type 1"},
      {"tradingtime skip of wire type 3 fails at the tag", time, H("13"), "unsupported protobuf wire type: 3"},
      {"tradingtime as fixed32", time, H("0d 00000000"),
       "tradingtime column 1: unsupported protobuf wire type: int64 field used wire type 5"},
      // 253402300800: the first second of the year 10000.
      {"tradingtime past 9999", time, H("08 8083d1ffaf07"), "trading time 253402300800 lies past the year 9999"},
      {"tradingtime before the year 1", time, H("08 ff91b8c398feffffff01"),
       "trading time -62135596801 lies before the year 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.body), c.err) << c.name;
}

TEST(ColumnarTest, CalendarColumns) {
  // Field 1 twice as single varints, then a packed run of two; other fields are skipped.
  const std::string body = H("08 e4add309") + H("10 01") + H("08 e5add309") + N("0a", H("e6add309 e7add309"));
  auto days = DecodeTradingDayResponse(body);
  ASSERT_TRUE(days) << Err(days);
  EXPECT_EQ(days->Dates, (std::vector<int64_t>{20240100, 20240101, 20240102, 20240103}));

  // The last second of 9999 and a time before 1970 both fit a signed field of seconds.
  auto times = DecodeTradingTimeResponse(H("08 ff82d1ffaf07 08 ffffffffffffffffff01"));
  ASSERT_TRUE(times) << Err(times);
  EXPECT_EQ(times->Times, (std::vector<int64_t>{253402300799, -1}));
}

}  // namespace
}  // namespace dhproto
