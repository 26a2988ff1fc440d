// Decoder of the capital flow of one security ("scf"): realtime order-size breakdowns and
// daily history. The amounts are floats as the station sends them, without a price scale.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace dhproto {

struct AskBid {
  float Ask = 0;
  float Bid = 0;
  bool operator==(const AskBid&) const = default;
};

struct RealtimeCapital {
  AskBid SuperOrder, LargeOrder, MediumOrder, SmallOrder;
  AskBid InitiativeSuper, InitiativeLarge, InitiativeMedium, InitiativeSmall;
  float TotalAmount = 0;
  bool operator==(const RealtimeCapital&) const = default;
};

struct HistoricalCapital {
  float BuySellMoney = 0;
  float InitiativeMoney = 0;
  float Amount = 0;
  uint32_t Date = 0;
  bool operator==(const HistoricalCapital&) const = default;
};

struct SingleCapitalFlow {
  std::vector<RealtimeCapital> Realtime;
  std::vector<HistoricalCapital> Historical;
  bool operator==(const SingleCapitalFlow&) const = default;
};

// A history row without a date fails with "historical capital row carries no date".
// Rows of both lists are at most maxRequestedRows, and decoding stops when `ctx` ends.
[[nodiscard]] common::Result<SingleCapitalFlow> DecodeSingleCapitalResponse(std::string_view body,
                                                                            const common::Context* ctx = nullptr);

}  // namespace dhproto
