// Time as a station knows it: trading-day and trading-time arithmetic, and its wall clock. The
// station answers wrong queries with plausible data, so every answer is checked hard.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "datahost/client/datahost/client.h"
#include "datahost/client/datahost/flexible.h"
#include "datahost/client/datahost/stationtime.h"

namespace datahost {

inline constexpr int64_t maxTradingDayOffset = 16384;
// The last trading day the station's calendar can answer going forward.
inline constexpr int64_t serverForwardHorizon = 20261231;

struct TradingDayQuery {
  std::string Security;
  Instant Start;  // zero: no start
  int64_t Offset = 0;
};
using TradingTimeQuery = TradingDayQuery;

struct ServerClock {
  Instant Now;
  int64_t UncertaintyMS = 1;
  Instant ObservedAt;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("Now", &ServerClock::Now), Field("UncertaintyMS", &ServerClock::UncertaintyMS),
                      Field("ObservedAt", &ServerClock::ObservedAt)};
  }
};

// The reply of "/dh/si" on the HTTP face, and the TCP form that fills it.
struct dhServerMarket {
  std::string Code;
  std::optional<flexibleUint32> TradingDay;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("code", &dhServerMarket::Code), Field("tradingday", &dhServerMarket::TradingDay)};
  }
};
struct dhServerInfo {
  std::optional<flexibleUint64> Timestamp;
  std::vector<dhServerMarket> Markets;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("timestamp", &dhServerInfo::Timestamp), Field("markets", &dhServerInfo::Markets)};
  }
};
tcpCodec serverInfoCodec(dhServerInfo& reply, const Context& ctx);

[[nodiscard]] Result<void> validateCalendarSecurity(std::string_view security);
// compactDateToTime reads YYYYMMDD (padded to eight digits) as midnight UTC; a date in the year
// 0 is refused (ErrInstantRange), as no other instant lies outside the years 1 to 9999.
[[nodiscard]] Result<Instant> compactDateToTime(int64_t value);

[[nodiscard]] Result<Instant> TradingDay(Client& client, const Context& ctx, const TradingDayQuery& query);
[[nodiscard]] Result<Instant> TradingTime(Client& client, const Context& ctx, const TradingTimeQuery& query);
[[nodiscard]] Result<ServerClock> ServerClockOf(Client& client, const Context& ctx);

}  // namespace datahost
