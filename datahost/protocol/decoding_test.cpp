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

// Tiny records: empty bars and entries, rows of one short security, zero values.
std::vector<Case> cases() {
  const std::string scale = H("10 02");
  return {
      {"bars", wrap(DecodeKlineResponse), [=](uint64_t n) { return repeat(H("0a 00"), n) + scale; },
       maxRequestedRows},
      {"bars, live list counts too", wrap(DecodeKlineResponse),
       [=](uint64_t n) { return repeat(H("0a 00"), n / 2) + repeat(H("1a 00"), n - n / 2) + scale + H("20 02"); },
       maxRequestedRows},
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
      // One day group holding all but one entry: entries count beside their groups.
      {"minute", wrap(DecodeMinuteResponse),
       [=](uint64_t n) {
         std::string day = repeat(H("0a 00"), n - 1) + H("10 01");
         std::string out = H("0a");
         AppendVarint(out, day.size());
         return out + day + scale;
       },
       maxOpenRows},
      {"real data", wrap(DecodeRealDataResponse), [](uint64_t n) { return repeat(H("0a 03 0a 01 61"), n); },
       maxOpenRows},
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
  auto bars = DecodeKlineResponse(repeat(H("0a 00"), maxRequestedRows + 1) + H("10 02"));
  EXPECT_EQ(Err(bars), "reply exceeds what a real reply holds: bars reply holds more than 65536 rows");
  auto rcm = DecodeRankCMResponse(packed("ca 3e", maxReplyElements + 1));
  EXPECT_EQ(Err(rcm), "rcm column 1001: reply exceeds what a real reply holds: rcm reply holds more than 2097152 values");
}

TEST(DecodeBudgetTest, DecodingStopsAtTheCallsEnd) {
  auto [ended, cancel] = common::Context::WithCancel(common::Context::Background());
  cancel();
  for (const Case& c : cases()) {
    if (c.oneStep) continue;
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
