// Intraday minute data of one security ("/dh/m"): the history and live parts of the reply
// merged into one session per trading day.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_writer.h"
#include "datahost/client/datahost/client.h"
#include "datahost/client/datahost/flexible.h"
#include "datahost/client/datahost/stationtime.h"
#include "datahost/client/datahost/value.h"
#include "datahost/protocol/series.h"

namespace minute {

inline const common::Error ErrBadQuery = common::Error("invalid minute query");

struct Query {
  std::string Security;
  uint32_t Days = 0;
};

struct Point {
  common::Instant Time;
  double Last = 0, Volume = 0, Amount = 0, AveragePrice = 0;
  uint32_t Trades = 0;
  double BuyVolume = 0, SellVolume = 0, OpenInterest = 0, IOPV = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("time", &Point::Time),           Field("last", &Point::Last),
                      Field("volume", &Point::Volume),       Field("amount", &Point::Amount),
                      Field("averagePrice", &Point::AveragePrice), Field("trades", &Point::Trades),
                      Field("buyVolume", &Point::BuyVolume), Field("sellVolume", &Point::SellVolume),
                      Field("openInterest", &Point::OpenInterest), Field("iopv", &Point::IOPV)};
  }
};

struct Session {
  uint64_t TradingDay = 0;
  double PrevClose = 0;
  std::optional<std::vector<Point>> Points;  // absent (null) when no group of the day had a point

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("tradingDay", &Session::TradingDay), Field("prevClose", &Session::PrevClose),
                      Field("points", &Session::Points)};
  }
};

struct Snapshot {
  std::string Status;
  std::string Source;
  std::string Security;
  std::vector<Session> Sessions;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("status", &Snapshot::Status), Field("source", &Snapshot::Source),
                      Field("security", &Snapshot::Security), Field("sessions", &Snapshot::Sessions)};
  }
};

}  // namespace minute

namespace datahost {

struct dhMinutePoint {
  std::optional<flexibleUint64> Time;
  std::optional<flexibleInt64> Now;
  std::optional<flexibleUint64> Volume;
  std::optional<flexibleInt64> Money;
  std::optional<double> AvgPrice;
  std::optional<flexibleUint32> NumTrades;
  std::optional<flexibleUint64> BuyVolume, SellVolume;
  std::optional<flexibleInt64> IOPV;
  std::optional<flexibleUint64> OpenInterest;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("time", &dhMinutePoint::Time),          Field("now", &dhMinutePoint::Now),
                      Field("volume", &dhMinutePoint::Volume),      Field("money", &dhMinutePoint::Money),
                      Field("avg_price", &dhMinutePoint::AvgPrice), Field("num_trades", &dhMinutePoint::NumTrades),
                      Field("buyv", &dhMinutePoint::BuyVolume),     Field("sellv", &dhMinutePoint::SellVolume),
                      Field("iopv", &dhMinutePoint::IOPV),          Field("open_interest", &dhMinutePoint::OpenInterest)};
  }
};

struct dhMinuteSession {
  std::vector<dhMinutePoint> Datas;
  std::optional<flexibleUint64> TradingDay;
  std::optional<flexibleInt64> PrevClose;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("datas", &dhMinuteSession::Datas), Field("tradingday", &dhMinuteSession::TradingDay),
                      Field("prev_close", &dhMinuteSession::PrevClose)};
  }
};

struct dhMinuteResponse {
  std::vector<dhMinuteSession> LeftDatas;
  std::optional<flexibleUint32> LeftPDP;
  std::vector<dhMinuteSession> RightDatas;
  std::optional<flexibleUint32> RightPDP;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("left_datas", &dhMinuteResponse::LeftDatas), Field("left_pdp", &dhMinuteResponse::LeftPDP),
                      Field("right_datas", &dhMinuteResponse::RightDatas),
                      Field("right_pdp", &dhMinuteResponse::RightPDP)};
  }
};

// minutePointFromDH: a binary minute entry as the HTTP face's point, every member present.
dhMinutePoint minutePointFromDH(const dhproto::MinuteEntry& e);
// minuteSessions merges both parts of a reply into one session per trading day, ascending by
// day, each with its points in time order.
[[nodiscard]] Result<std::vector<minute::Session>> minuteSessions(dhMinuteResponse reply);
[[nodiscard]] Result<minute::Point> minutePoint(const dhMinutePoint& point, double scale);

class MinuteSource {
 public:
  [[nodiscard]] static Result<MinuteSource> New(Client* client);
  // Minute writes the JSON of the minute snapshot into `out` as the station's reply is
  // converted, a day at a time; the call's deadline holds throughout. A reply whose value would
  // pass out's limit fails that station (ErrValueTooLarge), before anything of it is built when
  // its points alone take more.
  [[nodiscard]] Result<void> Minute(const Context& ctx, const minute::Query& query, ValueText& out) const;

 private:
  explicit MinuteSource(Client* client) : client_(client) {}
  Client* client_;
};

}  // namespace datahost
