// What a reply may make its decoder build: every decoder counts rows and values against the
// budget of its kind and stops at the call's end, whatever the bytes are worth.
#include "datahost/protocol/decoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "datahost/protocol/bars.h"
#include "datahost/protocol/capitalflow.h"
#include "datahost/protocol/columnar.h"
#include "datahost/protocol/realdata.h"
#include "datahost/protocol/series.h"
#include "datahost/protocol/serverinfo.h"
#include "datahost/protocol/testbytes.h"

namespace dhproto {
namespace {

using testing::Err;
using testing::H;

std::string repeat(const std::string& piece, uint64_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (uint64_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A packed run in field `tag` of `n` zero bytes: n varints, or n/4 floats.
std::string packed(const std::string& tag, uint64_t n) {
  std::string out = H(tag);
  AppendVarint(out, n);
  return out + std::string(n, '\0');
}

using Decoder = std::function<common::Result<void>(std::string_view, const common::Context*)>;

template <class F>
Decoder wrap(F f) {
  return [f](std::string_view body, const common::Context* ctx) -> common::Result<void> {
    TR_TRY(f(body, ctx));
    return {};
  };
}

struct Case {
  const char* name;
  Decoder decode;
  std::function<std::string(uint64_t)> body;  // a valid reply with n rows (or values)
  uint64_t budget;
  bool oneStep = false;  // a packed float run counts as one step: its length is checked up front
};

// Tiny records: bars and minute entries with only their time, other entries empty, rows and
// groups of one short security, zero values.
std::vector<Case> cases() {
  const std::string scale = H("10 02");
  const std::string timed = H("0a 02 08 01");  // a bar or minute entry at 1970-01-01 00:00:01
  // A group (day or security) in field 1 holding `n` timed entries in `field`, then `tail`.
  auto group = [](const std::string& head, const std::string& entry, uint64_t n, const std::string& tail) {
    const std::string inner = head + repeat(entry, n) + tail;
    std::string out = H("0a");
    AppendVarint(out, inner.size());
    return out + inner;
  };
  return {
      {"bars", wrap([](std::string_view b, const common::Context* c) { return DecodeKlineResponse(b, c, BarsBudget(1024)); }),
       [=](uint64_t n) { return repeat(timed, n) + scale; }, 2048},
      {"bars, live list counts too",
       wrap([](std::string_view b, const common::Context* c) { return DecodeKlineResponse(b, c, BarsBudget(1024)); }),
       [=](uint64_t n) { return repeat(timed, n / 2) + repeat(H("1a 02 08 01"), n - n / 2) + scale + H("20 02"); },
       2048},
      {"trades", wrap(DecodeTradeDetailResponse), [=](uint64_t n) { return repeat(H("0a 00"), n) + scale; },
       maxRequestedRows},
      {"auction", wrap(DecodeAuctionResponse), [=](uint64_t n) { return repeat(H("0a 00"), n) + scale; },
       maxRequestedRows},
      {"price distribution", wrap(DecodePriceDistResponse),
       [=](uint64_t n) { return repeat(H("0a 00"), n) + scale; }, maxRequestedRows},
      {"capital flow of one security", wrap(DecodeSingleCapitalResponse),
       [](uint64_t n) { return repeat(H("0a 00"), n); }, maxRequestedRows},
      {"status", wrap(DecodeStatusResponse), [](uint64_t n) { return repeat(H("0a 00"), n); }, maxRequestedRows},
      {"server info", wrap(DecodeServerInfoResponse), [](uint64_t n) { return repeat(H("22 00"), n); },
       maxRequestedRows},
      // Entries in full days: the days asked for and the live part, a day's minutes each.
      {"minute entries",
       wrap([](std::string_view b, const common::Context* c) { return DecodeMinuteResponse(b, c, MinuteBudget(30)); }),
       [=](uint64_t n) {
         std::string out;
         for (uint64_t day = 0; day * maxDayMinutes < n; ++day) {
           out += group("", timed, std::min(maxDayMinutes, n - day * maxDayMinutes), H("10 01"));
         }
         return out + scale;
       },
       32 * maxDayMinutes},
      // Empty day groups, as many as the days asked for and the live part allow.
      {"minute days", wrap([](std::string_view b, const common::Context* c) { return DecodeMinuteResponse(b, c, MinuteBudget(30)); }),
       [=](uint64_t n) { return repeat(H("0a 00"), n) + scale; }, 32},
      // Each member of the largest block with its one bar of a one-minute range.
      {"real-data bars",
       wrap([](std::string_view b, const common::Context* c) { return DecodeRealDataResponse(b, c, RealDataBudget(0)); }),
       [=](uint64_t n) { return repeat(group(H("0a 01 61 18 02"), H("12 02 08 01"), 1, ""), n); }, maxBlockMembers},
      {"real-data securities",
       wrap([](std::string_view b, const common::Context* c) { return DecodeRealDataResponse(b, c, RealDataBudget(24 * 60)); }), [](uint64_t n) { return repeat(H("0a 03 0a 01 61"), n); },
       maxBlockMembers},
      {"rank rows", wrap(DecodeRankResponse), [](uint64_t n) { return repeat(H("0a 03 12 01 61"), n); },
       maxRequestedRows},
      {"range rank rows", wrap(DecodeRangeRankResponse), [](uint64_t n) { return repeat(H("0a 03 0a 01 61"), n); },
       maxRequestedRows},
      {"block data rows", wrap(DecodeBlockDataResponse), [](uint64_t n) { return repeat(H("0a 03 12 01 61"), n); },
       maxRequestedRows},
      {"index rows", wrap(DecodeIndexResponse), [](uint64_t n) { return repeat(H("0a 03 0a 01 61"), n); },
       maxRequestedRows},
      // One row whose packed integers carry the values.
      {"rank values", wrap(DecodeRankResponse),
       [](uint64_t n) {
         const std::string row = H("12 01 61") + packed("0a", n);
         std::string out = H("0a");
         AppendVarint(out, row.size());
         return out + row;
       },
       maxReplyElements},
      {"rank floats", wrap(DecodeCapitalGameResponse),
       [](uint64_t n) {
         const std::string row = H("12 01 61") + packed("1a", 4 * n);
         std::string out = H("0a");
         AppendVarint(out, row.size());
         return out + row;
       },
       maxReplyElements, true},
      {"column-mode snapshot", wrap(DecodeSnapshotCMResponse), [](uint64_t n) { return packed("0a", n); },
       maxReplyElements},
      {"column-mode rank securities", wrap(DecodeRankCMResponse),
       [](uint64_t n) { return repeat(H("8a f1 04 00"), n); }, maxReplyElements},
      {"trading days", wrap(DecodeTradingDayResponse), [](uint64_t n) { return packed("0a", n); },
       maxRequestedRows},
  };
}

TEST(DecodeBudgetTest, ARealReplyFitsAndOneMoreIsRefused) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto full = c.decode(c.body(c.budget), nullptr);
    EXPECT_TRUE(full) << Err(full);
    auto over = c.decode(c.body(c.budget + 1), nullptr);
    ASSERT_FALSE(over);
    EXPECT_TRUE(common::Is(over.error(), ErrReplyBudget)) << over.error().Message();
  }
}

TEST(DecodeBudgetTest, MessageNamesTheReplyAndItsBudget) {
  auto bars = DecodeKlineResponse(repeat(H("0a 02 08 01"), 101) + H("10 02"), nullptr, BarsBudget(50));
  EXPECT_EQ(Err(bars), "reply exceeds what a real reply holds: bars reply holds more than 100 rows");
  auto days = DecodeMinuteResponse(repeat(H("0a 00"), 1102) + H("10 02"), nullptr, MinuteBudget(1099));
  EXPECT_EQ(Err(days), "reply exceeds what a real reply holds: minute reply holds more than 1101 days");
  auto members = DecodeRealDataResponse(repeat(H("0a 03 0a 01 61"), maxBlockMembers + 1), nullptr,
                                        RealDataBudget(24 * 60));
  EXPECT_EQ(Err(members), "reply exceeds what a real reply holds: real data reply holds more than 20000 securities");
  // One group holds no more than a group can: a day's minutes, a bar a minute of the range.
  const std::string day = H("10 01") + repeat(H("0a 02 08 01"), maxDayMinutes + 1);
  std::string longDay = H("0a");
  AppendVarint(longDay, day.size());
  longDay += day + H("10 02");
  EXPECT_EQ(Err(DecodeMinuteResponse(longDay, nullptr, MinuteBudget(1099))),
            "reply exceeds what a real reply holds: minute reply holds more than 1441 rows in one of its days");
  const std::string security = H("0a 01 61 18 02") + repeat(H("12 02 08 01"), 12);
  std::string groups = H("0a");
  AppendVarint(groups, security.size());
  groups += security;
  EXPECT_EQ(Err(DecodeRealDataResponse(groups, nullptr, RealDataBudget(10))),
            "reply exceeds what a real reply holds: real data reply holds more than 11 rows in one of its securities");
  auto rcm = DecodeRankCMResponse(packed("ca 3e", maxReplyElements + 1));
  EXPECT_EQ(Err(rcm), "rcm column 1001: reply exceeds what a real reply holds: rcm reply holds more than 2097152 values");
}

TEST(DecodeBudgetTest, DecodingStopsAtTheCallsEnd) {
  auto [ended, cancel] = common::Context::WithCancel(common::Context::Background());
  cancel();
  for (const Case& c : cases()) {
    // A budget below the steps between looks decodes whole: it is small anyway.
    if (c.oneStep || c.budget < 20000) continue;
    SCOPED_TRACE(c.name);
    // Well within the budget, but longer than the few thousand steps between looks.
    auto r = c.decode(c.body(20000), &ended);
    ASSERT_FALSE(r);
    EXPECT_TRUE(common::Is(r.error(), common::ErrCanceled)) << r.error().Message();
    EXPECT_TRUE(c.decode(c.body(20000), nullptr));
  }
}

}  // namespace
}  // namespace dhproto

namespace dhproto {
namespace {

// The budgets of "k", "m" and "rd" follow their requests.
TEST(DecodeBudgetTest, BudgetsFollowTheRequest) {
  EXPECT_EQ(BarsBudget(50).rows, 100u);
  EXPECT_EQ(BarsBudget(1024).rows, 2048u);
  // 1,099 days and the live part, 1,441 minutes each at most.
  EXPECT_EQ(MinuteBudget(1099).groups, 1101u);
  EXPECT_EQ(MinuteBudget(1099).rows, 1101u * 1441);
  EXPECT_EQ(MinuteBudget(0).groups, 2u);
  // One trading day of minute bars asked as 09:30 to 15:00: 330 minutes.
  EXPECT_EQ(realDataMinutes(1'700'000'000'000, 1'700'000'000'000 + 330 * 60'000), 330u);
  EXPECT_EQ(realDataMinutes(0, 1), 1u);
  EXPECT_EQ(realDataMinutes(5, 5), 0u);
  EXPECT_EQ(RealDataBudget(330).rows, 20000u * 331);
  EXPECT_EQ(RealDataBudget(330).groups, 20000u);
  // A range across the years 1970 to 9999 does not overflow.
  EXPECT_EQ(realDataMinutes(0, 253402300799999), 4223371680u);
}

// A row without what every real row carries is refused at once, not counted against a budget.
TEST(DecodeBudgetTest, RowsWithoutTheirTimeOrSecurityAreRefused) {
  const std::string flood = repeat(H("0a 00"), 100000);
  EXPECT_EQ(Err(DecodeKlineResponse(flood + H("10 02"), nullptr, BarsBudget(1024))), "bar carries no time");
  EXPECT_EQ(Err(DecodeKlineResponse(H("1a 00 20 02"), nullptr, BarsBudget(1024))), "bar carries no time");
  EXPECT_EQ(Err(DecodeMinuteResponse(H("0a 04 0a 00 10 01 10 02"), nullptr, MinuteBudget(30))), "minute entry carries no time");
  EXPECT_EQ(Err(DecodeRealDataResponse(flood, nullptr, RealDataBudget(24 * 60))), "real-data group carries no security");
  EXPECT_EQ(Err(DecodeRealDataResponse(H("0a 07 0a 01 61 12 00 18 02"), nullptr, RealDataBudget(24 * 60))), "real-data bar carries no time");
}

}  // namespace
}  // namespace dhproto
