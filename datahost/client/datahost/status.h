// The markets a station serves with their trading days, and a reachability probe of every
// enabled HTTP station of a client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "datahost/client/datahost/client.h"
#include "datahost/client/datahost/flexible.h"
#include "datahost/protocol/serverinfo.h"

namespace datahost {

// MarketStatus: one market as the station names it (trimmed) and its trading day YYYYMMDD.
struct MarketStatus {
  std::string Market;
  int64_t TradingDay = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("Market", &MarketStatus::Market), Field("TradingDay", &MarketStatus::TradingDay)};
  }
};

// StationProbe: the outcome of one probe; Duration in nanoseconds, Error empty on success.
struct StationProbe {
  std::string Address;
  int64_t Duration = 0;
  std::string Error;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("Address", &StationProbe::Address), Field("Duration", &StationProbe::Duration),
                      Field("Error", &StationProbe::Error)};
  }
};

struct statusEntry {
  std::string Market;
  flexibleInt64 TradingDay;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("market", &statusEntry::Market), Field("tradingday", &statusEntry::TradingDay)};
  }
};

struct statusResponse {
  std::vector<statusEntry> Datas;

  static constexpr auto JsonFields() { return std::tuple{common::json::Field("datas", &statusResponse::Datas)}; }
};

statusResponse statusResponseFromDH(const dhproto::StatusResponse& status);

// Status asks one station (by the ordinary dispatch) for its markets, sorted by market; markets
// without a trading day are dropped.
[[nodiscard]] Result<std::vector<MarketStatus>> Status(Client& client, const Context& ctx);

// Probe sends the status request to every enabled HTTP station at once and records each outcome
// in the pool; one entry per probed station, in station order. It returns only after every
// probe has ended.
std::vector<StationProbe> Probe(Client& client, const Context& ctx);

// probeStation: one timed status exchange with one station, recorded in the pool.
StationProbe probeStation(Client& client, const Context& ctx, const std::string& address);

}  // namespace datahost
