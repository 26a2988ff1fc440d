// Decoders of the intraday series of one security: call auction ("a"), minute data ("m"), trade
// detail ("t") and volume by price level ("p"), and the price-precision rule they share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "datahost/protocol/decoding.h"
#include "datahost/protocol/snapshot.h"

namespace dhproto {

// Prices are integers scaled by 10^Scale. A part with rows has been refused unless it carried
// a precision of 0 to 8; HasScale records whether the precision field occurred at all.

struct AuctionEntry {
  uint64_t TimeMillis = 0;
  int32_t Price = 0;
  uint64_t Volume = 0;
  uint64_t BuyRemain = 0;
  uint64_t SellRemain = 0;
  bool operator==(const AuctionEntry&) const = default;
};

struct Auction {
  std::vector<AuctionEntry> Entries;
  uint32_t Scale = 0;
  bool HasScale = false;
  bool operator==(const Auction&) const = default;
};

struct MinuteEntry {
  uint64_t TimeSeconds = 0;
  int32_t Now = 0;
  uint64_t Volume = 0;
  int64_t Money = 0;
  float AveragePrice = 0;
  uint32_t NumTrades = 0;
  uint64_t BuyVolume = 0;
  uint64_t SellVolume = 0;
  int32_t IOPV = 0;
  uint64_t OpenInterest = 0;
  bool operator==(const MinuteEntry&) const = default;
};

struct MinuteDay {
  std::vector<MinuteEntry> Entries;
  uint64_t TradingDay = 0;
  int32_t PrevClose = 0;
  bool operator==(const MinuteDay&) const = default;
};

using Minutes = TwoParts<MinuteDay>;

// MinuteGroup: one day group of a minute reply with its entries left encoded, as
// IndexMinuteResponse finds it; ForEachMinuteEntry decodes them.
struct MinuteGroup {
  std::string_view Message;  // the group's message, a view into the reply body
  uint64_t TradingDay = 0;
  int32_t PrevClose = 0;
  uint64_t Entries = 0;
  bool operator==(const MinuteGroup&) const = default;
};

using MinuteIndex = TwoParts<MinuteGroup>;

struct TradeEntry {
  uint64_t TimeMillis = 0;
  int32_t Price = 0;
  int64_t Volume = 0;
  uint64_t NumTrades = 0;
  int64_t Money = 0;
  uint32_t Direction = 0;
  int64_t InterestDiff = 0;
  int32_t IOPV = 0;
  std::optional<dhproto::Snapshot> Snapshot;
  bool HasSnapshot = false;
  bool operator==(const TradeEntry&) const = default;
};

struct Trades {
  std::vector<TradeEntry> Entries;
  uint32_t Scale = 0;
  bool HasScale = false;
  uint32_t PrevClose = 0;
  bool operator==(const Trades&) const = default;
};

struct PriceLevel {
  int32_t Price = 0;
  uint64_t BuyVolume = 0;
  uint64_t SellVolume = 0;
  uint64_t UnknownVolume = 0;
  int64_t Money = 0;
  int32_t IOPV = 0;
  bool operator==(const PriceLevel&) const = default;
};

struct PriceDistribution {
  std::vector<PriceLevel> Levels;
  uint32_t Scale = 0;
  bool HasScale = false;
  bool operator==(const PriceDistribution&) const = default;
};

// Each decoder refuses a reply past its budget and stops when `ctx` ends (see DecodeMeter): the
// auction, trades and price levels at maxRequestedRows rows, the minute reply at the caller's
// MinuteBudget of the days it asked for (entries as rows, day groups as groups).
[[nodiscard]] common::Result<Auction> DecodeAuctionResponse(std::string_view body,
                                                            const common::Context* ctx = nullptr);
// A day group with entries but no trading day fails, and so does an entry without its time
// ("minute entry carries no time"); each part is checked by requireScale ("minute history",
// "minute live"), whose rows are the day groups. The budget is the caller's MinuteBudget of the
// days it asked for.
[[nodiscard]] common::Result<Minutes> DecodeMinuteResponse(std::string_view body, const common::Context* ctx,
                                                           const ReplyBudget& budget);
// IndexMinuteResponse reads a minute reply as DecodeMinuteResponse does, budget, precisions and
// trading days included, but leaves each group's entries encoded in the body it points into: a
// caller converting a day at a time decodes them with ForEachMinuteEntry and never holds the
// whole reply decoded.
[[nodiscard]] common::Result<MinuteIndex> IndexMinuteResponse(std::string_view body, const common::Context* ctx,
                                                              const ReplyBudget& budget);
// ForEachMinuteEntry decodes the entries of one group's message in order, handing each to `each`;
// the first error, the decoder's or `each`'s, ends the walk.
[[nodiscard]] common::Result<void> ForEachMinuteEntry(
    std::string_view group, const std::function<common::Result<void>(const MinuteEntry&)>& each);
// A nested snapshot that does not decode fails with "trade entry snapshot: <cause>".
[[nodiscard]] common::Result<Trades> DecodeTradeDetailResponse(std::string_view body,
                                                               const common::Context* ctx = nullptr);
[[nodiscard]] common::Result<PriceDistribution> DecodePriceDistResponse(std::string_view body,
                                                                        const common::Context* ctx = nullptr);

}  // namespace dhproto
