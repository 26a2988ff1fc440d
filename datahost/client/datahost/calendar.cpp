#include "datahost/client/datahost/calendar.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <map>

#include "common/format.h"
#include "common/text.h"
#include "datahost/protocol/request.h"
#include "datahost/protocol/columnar.h"
#include "datahost/protocol/serverinfo.h"

namespace datahost {

namespace {

using namespace std::chrono;

struct calendarEntry {
  std::string Sec;
  std::string Start;
  int64_t Offset = 0;
};

// The HTTP bodies: {"data": [{"sec", "start_date" | "start_time", "offset"}]}.
struct tradingDayEntry : calendarEntry {
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("sec", &tradingDayEntry::Sec), Field("start_date", &tradingDayEntry::Start),
                      Field("offset", &tradingDayEntry::Offset)};
  }
};
struct tradingTimeEntry : calendarEntry {
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("sec", &tradingTimeEntry::Sec), Field("start_time", &tradingTimeEntry::Start),
                      Field("offset", &tradingTimeEntry::Offset)};
  }
};
template <class E>
struct calendarRequest {
  std::vector<E> Data;
  static constexpr auto JsonFields() { return std::tuple{common::json::Field("data", &calendarRequest::Data)}; }
};

struct tradingDayReply {
  std::vector<flexibleInt64> Date;
  static constexpr auto JsonFields() { return std::tuple{common::json::Field("date", &tradingDayReply::Date)}; }
};
struct tradingTimeReply {
  std::vector<flexibleUint64> Time;
  static constexpr auto JsonFields() { return std::tuple{common::json::Field("time", &tradingTimeReply::Time)}; }
};

// The date and time of an instant in its own zone.
std::tm zonedTm(const Instant& at) {
  const int64_t secs = duration_cast<seconds>(at.Time.time_since_epoch()).count() + at.OffsetSeconds;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string compactDate(const std::tm& tm) {
  return common::Sprintf("%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

Result<sys_time<nanoseconds>> stationTime(uint64_t value) {
  // Instants count nanoseconds in 64 bits; a stamp beyond that is refused, never wrapped.
  constexpr uint64_t kMaxSeconds = uint64_t(std::numeric_limits<int64_t>::max()) / 1'000'000'000;
  constexpr uint64_t kMaxMillis = uint64_t(std::numeric_limits<int64_t>::max()) / 1'000'000;
  if (value < 10'000'000'000ULL) {
    if (value > kMaxSeconds) return common::Fail(common::Sprintf("station time stamp %d is outside the supported range", value));
    return sys_time<nanoseconds>(seconds(static_cast<int64_t>(value)));
  }
  if (value > kMaxMillis) return common::Fail(common::Sprintf("station time stamp %d is outside the supported range", value));
  return sys_time<nanoseconds>(milliseconds(static_cast<int64_t>(value)));
}

tcpCodec serverInfoCodec(dhServerInfo& reply) {
  return tcpCodec{
      .encode = [] { return dhproto::ServerInfoRequest{}.Encode(); },
      .decode =
          [&reply](std::string_view body) -> Result<void> {
        const dhproto::ServerInfo info = TR_TRY(dhproto::DecodeServerInfoResponse(body));
        reply = dhServerInfo{.Timestamp = flexibleUint64{info.Timestamp}};
        for (const auto& m : info.Markets) reply.Markets.push_back({m.Code, flexibleUint32{m.TradingDay}});
        return {};
      },
  };
}

Instant localInstant(sys_time<nanoseconds> at) {
  const std::time_t t = duration_cast<seconds>(at.time_since_epoch()).count();
  std::tm tm{};
  localtime_r(&t, &tm);
  return Instant{.Time = at, .OffsetSeconds = static_cast<int32_t>(tm.tm_gmtoff)};
}

Result<void> validateCalendarSecurity(std::string_view security) {
  if (common::TrimSpace(security).size() <= 2) {
    return common::Fail(common::Sprintf(
        "security %q is too short: the station would silently answer with sh600000's calendar instead of failing",
        security));
  }
  return {};
}

Result<Instant> compactDateToTime(int64_t value) {
  if (value <= 0) return common::Fail(common::Sprintf("date must be positive, got %d", value));
  const std::string text = common::Sprintf("%08d", value);
  auto invalid = [&] { return common::Fail(common::Sprintf("parsing time %q as \"20060102\": invalid date", text)); };
  if (text.size() != 8) return invalid();
  const int y = std::stoi(text.substr(0, 4)), m = std::stoi(text.substr(4, 2)), d = std::stoi(text.substr(6, 2));
  const year_month_day date{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!date.ok()) return invalid();
  // Instants count nanoseconds in 64 bits; a date beyond that range would wrap into another one.
  if (date < year_month_day{year(1678), January, day(1)} || date > year_month_day{year(2261), December, day(31)}) {
    return common::Fail(common::Sprintf("date %d is outside the supported range", value));
  }
  return Instant{.Time = sys_time<nanoseconds>(sys_days(date).time_since_epoch())};
}

Result<Instant> TradingDay(Client& client, const Context& ctx, const TradingDayQuery& query) {
  TR_TRY(validateCalendarSecurity(query.Security));
  if (query.Offset < -maxTradingDayOffset || query.Offset > maxTradingDayOffset) {
    return common::Fail(common::Sprintf("offset %d exceeds the server bound %d", query.Offset, maxTradingDayOffset));
  }
  const std::string sec(common::TrimSpace(query.Security));
  const std::string start = query.Start.IsZero() ? std::string() : compactDate(zonedTm(query.Start));
  calendarRequest<tradingDayEntry> request;
  request.Data.push_back(tradingDayEntry{{sec, start, query.Offset}});
  tradingDayReply reply;
  const tcpCodec codec{
      .encode = [&]() -> Result<std::string> { return dhproto::EncodeTradingDayRequest(sec, start, query.Offset); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        reply = tradingDayReply{};
        for (int64_t d : TR_TRY(dhproto::DecodeTradingDayResponse(body)).Dates) reply.Date.push_back({d});
        return {};
      },
  };
  TR_TRY(client.dispatchCapability(ctx, "/dh/tradingday", request, reply, codec));
  if (reply.Date.size() != 1) {
    return common::Fail(common::Sprintf("station answered %d trading days for one query", reply.Date.size()));
  }
  const int64_t value = reply.Date[0].Value;
  auto at = compactDateToTime(value);
  if (!at) return common::Fail(common::Errorf("station answered an invalid trading day: %w", at.error()));
  if (value >= serverForwardHorizon && query.Offset > 0) {
    return common::Fail(common::Sprintf(
        "the answer %d sits at the server's hard-coded forward horizon %d and may be truncation, not a real trading day",
        value, serverForwardHorizon));
  }
  return *at;
}

Result<Instant> TradingTime(Client& client, const Context& ctx, const TradingTimeQuery& query) {
  TR_TRY(validateCalendarSecurity(query.Security));
  const std::string sec(common::TrimSpace(query.Security));
  std::string start;
  if (!query.Start.IsZero()) {
    const std::tm tm = zonedTm(query.Start);
    start = compactDate(tm) + common::Sprintf(" %02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  calendarRequest<tradingTimeEntry> request;
  request.Data.push_back(tradingTimeEntry{{sec, start, query.Offset}});
  tradingTimeReply reply;
  const tcpCodec codec{
      .encode = [&]() -> Result<std::string> { return dhproto::EncodeTradingTimeRequest(sec, start, query.Offset); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        reply = tradingTimeReply{};
        for (int64_t t : TR_TRY(dhproto::DecodeTradingTimeResponse(body)).Times) {
          reply.Time.push_back({static_cast<uint64_t>(t)});
        }
        return {};
      },
  };
  TR_TRY(client.dispatchCapability(ctx, "/dh/tradingtime", request, reply, codec));
  if (reply.Time.size() != 1) {
    return common::Fail(common::Sprintf("station answered %d trading times for one query", reply.Time.size()));
  }
  if (reply.Time[0].Value == 0) return common::Fail(std::string("station answered a zero trading time"));
  return localInstant(sys_time<nanoseconds>(seconds(static_cast<int64_t>(reply.Time[0].Value))));
}

Result<ServerClock> ServerClockOf(Client& client, const Context& ctx) {
  const auto started = steady_clock::now();
  const std::map<std::string, int> request{{"reserved", 0}};
  dhServerInfo reply;
  TR_TRY(client.dispatchCapability(ctx, "/dh/si", request, reply, serverInfoCodec(reply)));
  const auto observedWall = time_point_cast<nanoseconds>(system_clock::now());
  const auto elapsed = steady_clock::now() - started;
  if (!reply.Timestamp || reply.Timestamp->Value == 0) return common::Fail(std::string("station reported no timestamp"));
  if (reply.Timestamp->Value >= (uint64_t{1} << 63)) {
    return common::Fail(std::string("station timestamp is outside the supported range"));
  }
  int64_t uncertainty = duration_cast<milliseconds>(elapsed).count() / 2;
  if (uncertainty <= 0) uncertainty = 1;
  const sys_time<nanoseconds> now = TR_TRY(stationTime(reply.Timestamp->Value));
  return ServerClock{.Now = localInstant(now),
                     .UncertaintyMS = uncertainty,
                     .ObservedAt = localInstant(observedWall)};
}

}  // namespace datahost
