#include "datahost/protocol/capitalflow.h"

#include <gtest/gtest.h>

#include <string>

#include "datahost/protocol/testbytes.h"

namespace dhproto {
namespace {

using testing::Err;
using testing::H;
using testing::N;

// 1.5 and 2.5 as little-endian floats.
const std::string kBidAsk = H("0d 0000c03f 15 00002040");

TEST(CapitalFlowTest, Realtime) {
  EXPECT_EQ(*DecodeSingleCapitalResponse(""), SingleCapitalFlow{});

  auto f = DecodeSingleCapitalResponse(N("0a", N("1a", kBidAsk)));
  ASSERT_TRUE(f) << Err(f);
  RealtimeCapital want;
  want.MediumOrder = {2.5f, 1.5f};
  EXPECT_EQ(f->Realtime.at(0), want);

  // Each of the eight pairs in its slot, the total in field 9; a total sent as a varint is
  // skipped; a pair given twice is replaced whole (the second carries only the ask).
  std::string all;
  for (const char* tag : {"0a", "12", "1a", "22", "2a", "32", "3a", "42"}) all += N(tag, kBidAsk);
  f = DecodeSingleCapitalResponse(N("0a", all + H("4d 0000803f")) +
                                  N("0a", N("0a", kBidAsk) + N("0a", H("15 0000803f")) + H("48 05")));
  ASSERT_TRUE(f) << Err(f);
  ASSERT_EQ(f->Realtime.size(), 2u);
  const RealtimeCapital& r = f->Realtime[0];
  for (const AskBid* p : {&r.SuperOrder, &r.LargeOrder, &r.MediumOrder, &r.SmallOrder, &r.InitiativeSuper,
                          &r.InitiativeLarge, &r.InitiativeMedium, &r.InitiativeSmall}) {
    EXPECT_EQ(*p, (AskBid{2.5f, 1.5f}));
  }
  EXPECT_EQ(r.TotalAmount, 1.0f);
  EXPECT_EQ(f->Realtime[1].SuperOrder, (AskBid{1.0f, 0.0f}));
  EXPECT_EQ(f->Realtime[1].TotalAmount, 0.0f);
}

TEST(CapitalFlowTest, History) {
  auto f =
      DecodeSingleCapitalResponse(N("12", H("0d 0000803f 15 00000040 1d 0000003f 20 d4b2d309")) + N("12", H("20 01")));
  ASSERT_TRUE(f) << Err(f);
  ASSERT_EQ(f->Historical.size(), 2u);
  EXPECT_EQ(f->Historical[0], (HistoricalCapital{1.0f, 2.0f, 0.5f, 20240724}));
  EXPECT_EQ(f->Historical[1], (HistoricalCapital{0, 0, 0, 1}));

  const std::pair<std::string, std::string> cases[] = {
      {N("12", H("20 00")), "historical capital row carries no date"},
      {N("12", H("0d 0000803f")), "historical capital row carries no date"},
      // A date as a fixed32 is skipped, so the row has none.
      {N("12", H("25 01000000")), "historical capital row carries no date"},
      {N("12", H("0d 0000")), "protobuf buffer ended mid-field"},
      {N("0a", N("0a", H("0d 00"))), "protobuf buffer ended mid-field"},
      {N("0a", H("0a 04 0d")), "protobuf buffer ended mid-field"},
      {H("0f"), "unsupported protobuf wire type: 7"},
  };
  for (const auto& [body, err] : cases) EXPECT_EQ(Err(DecodeSingleCapitalResponse(body)), err) << err;
}

}  // namespace
}  // namespace dhproto
