// The intraday detail of one security: trades ("/dh/t"), the call auction ("/dh/a"), volume by
// price level ("/dh/p") and capital flow by order size ("/dh/scf").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_writer.h"
#include "datahost/client/datahost/client.h"
#include "datahost/client/datahost/flexible.h"
#include "datahost/client/datahost/stationtime.h"

namespace trades {

// Query errors wrap this value with %w, so callers match them with common::Is. Its text is the
// message prefix, as in "invalid trades query: count must be 1..2048, got 0".
inline const common::Error ErrBadQuery = common::Error("invalid trades query");
// Count must lie in 1..MaxCount inclusive. Both 0 and 2049 are refused before any request.
inline constexpr uint32_t MaxCount = 2048;

// Count defaults to 0, which Trades refuses, so a caller must always set it.
struct Query {
  std::string Security;
  std::optional<uint64_t> EndMillis;  // absent: no end
  uint32_t Count = 0;
};

// Price, Money and IOPV are the station's integers divided by 10^precision. The other fields are
// handed on as sent.
struct Trade {
  common::Instant Time;
  double Price = 0;
  int64_t Volume = 0;
  uint64_t NumTrades = 0;
  double Money = 0;
  uint32_t Direction = 0;
  int64_t InterestDiff = 0;
  double IOPV = 0;

  // InterestDiff and IOPV are dropped from the JSON when they are zero. The first trade in the
  // both-faces test therefore lacks them.
  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("time", &Trade::Time),           Field("price", &Trade::Price),
                      Field("volume", &Trade::Volume),       Field("numTrades", &Trade::NumTrades),
                      Field("money", &Trade::Money),         Field("direction", &Trade::Direction),
                      Field("interestDiff", &Trade::InterestDiff, kOmitEmpty),
                      Field("iopv", &Trade::IOPV, kOmitEmpty)};
  }
};

// Status is "connected" with trades and "empty" without. PrevClose is absent when there are no
// trades or when the station sent 0.
struct Snapshot {
  std::string Status, Source, Security;
  std::vector<Trade> Trades;
  std::optional<double> PrevClose;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("status", &Snapshot::Status), Field("source", &Snapshot::Source),
                      Field("security", &Snapshot::Security), Field("trades", &Snapshot::Trades),
                      Field("prevClose", &Snapshot::PrevClose, kOmitEmpty)};
  }
};

}  // namespace trades

namespace auction {

// Used only for a security that fails normalisation, since Auction has no other input check.
inline const common::Error ErrBadQuery = common::Error("invalid auction query");

struct Query {
  std::string Security;
};

// Only Price is scaled. The volume and both remainders are the station's integers.
struct Entry {
  common::Instant Time;
  double Price = 0;
  uint64_t Volume = 0, BuyRemain = 0, SellRemain = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("time", &Entry::Time), Field("price", &Entry::Price), Field("volume", &Entry::Volume),
                      Field("buyRemain", &Entry::BuyRemain), Field("sellRemain", &Entry::SellRemain)};
  }
};

// Status is "connected" when Entries is non-empty.
struct Snapshot {
  std::string Status, Source, Security;
  std::vector<Entry> Entries;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("status", &Snapshot::Status), Field("source", &Snapshot::Source),
                      Field("security", &Snapshot::Security), Field("entries", &Snapshot::Entries)};
  }
};

}  // namespace auction

namespace pricedist {

// Used only for a security that fails normalisation.
inline const common::Error ErrBadQuery = common::Error("invalid price distribution query");

struct Query {
  std::string Security;
};

// Price and Money are scaled by the reply's precision; the three volumes are not.
struct Level {
  double Price = 0;
  uint64_t BuyVolume = 0, SellVolume = 0, UnknownVolume = 0;
  double Money = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("price", &Level::Price), Field("buyVolume", &Level::BuyVolume),
                      Field("sellVolume", &Level::SellVolume), Field("unknownVolume", &Level::UnknownVolume),
                      Field("money", &Level::Money)};
  }
};

struct Snapshot {
  std::string Status, Source, Security;
  std::vector<Level> Levels;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("status", &Snapshot::Status), Field("source", &Snapshot::Source),
                      Field("security", &Snapshot::Security), Field("levels", &Snapshot::Levels)};
  }
};

}  // namespace pricedist

namespace capitalflow {

inline const common::Error ErrBadQuery = common::Error("invalid capital flow query");
// Days above this are refused. Days of 0 is accepted and sent as range 0.
inline constexpr uint32_t MaxDays = 127;

struct Query {
  std::string Security;
  uint32_t Days = 0;
};

// Buy holds the station's ask value and Sell its bid value.
struct OrderFlow {
  double Buy = 0, Sell = 0;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("buy", &OrderFlow::Buy), Field("sell", &OrderFlow::Sell)};
  }
};

struct Realtime {
  OrderFlow Super, Large, Medium, Small;
  double TotalAmount = 0;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("super", &Realtime::Super), Field("large", &Realtime::Large),
                      Field("medium", &Realtime::Medium), Field("small", &Realtime::Small),
                      Field("totalAmount", &Realtime::TotalAmount)};
  }
};

// Date is midnight in the market zone for a YYYYMMDD value, and otherwise the Unix stamp shown in
// that zone.
struct Daily {
  common::Instant Date;
  double BuySellMoney = 0, InitiativeMoney = 0, TotalAmount = 0;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("date", &Daily::Date), Field("buySellMoney", &Daily::BuySellMoney),
                      Field("initiativeMoney", &Daily::InitiativeMoney), Field("totalAmount", &Daily::TotalAmount)};
  }
};

// Status is "connected" when either RealtimeRows or History is non-empty.
struct Snapshot {
  std::string Status, Source, Security;
  std::vector<Realtime> RealtimeRows;
  std::vector<Daily> History;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("status", &Snapshot::Status), Field("source", &Snapshot::Source),
                      Field("security", &Snapshot::Security), Field("realtime", &Snapshot::RealtimeRows),
                      Field("history", &Snapshot::History)};
  }
};

}  // namespace capitalflow

namespace datahost {

// Fails with a trades::ErrBadQuery wrap for a bad security or a count outside 1..MaxCount.
// Otherwise it fails with the station's or the decoder's error.
[[nodiscard]] Result<trades::Snapshot> Trades(Client& client, const Context& ctx, const trades::Query& query);
// Fails on a bad security, on a station error, or on rows that arrive without a price precision.
[[nodiscard]] Result<auction::Snapshot> Auction(Client& client, const Context& ctx, const auction::Query& query);
// Fails the same ways as Auction, for price levels.
[[nodiscard]] Result<pricedist::Snapshot> PriceDistribution(Client& client, const Context& ctx,
                                                            const pricedist::Query& query);
// Fails on a bad security, on Days above MaxDays, or on any history date that capitalFlowDate
// refuses.
[[nodiscard]] Result<capitalflow::Snapshot> CapitalFlow(Client& client, const Context& ctx,
                                                        const capitalflow::Query& query);

// capitalFlowDate: a YYYYMMDD value is midnight of that date in the market zone; other positive
// values are Unix seconds (below 10^10) or milliseconds, shown in the market zone.
[[nodiscard]] Result<Instant> capitalFlowDate(int64_t value);

}  // namespace datahost
