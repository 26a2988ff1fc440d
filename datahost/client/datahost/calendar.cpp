/*
 * Answers trading-calendar questions (a trading day, a trading time, the station clock) by sending
 * one-entry requests to the "/dh/tradingday", "/dh/tradingtime" and "/dh/si" capabilities. Each
 * call builds both a JSON-shaped request and reply and a `tcpCodec` whose lambdas encode the same
 * query and decode the binary answer into that reply. After `client.dispatchCapability` returns,
 * the single answer is checked and converted to an `Instant`. `ServerClockOf` also times the round
 * trip with a steady clock to bound how far the station's stamp may be off.
 */
#include "datahost/client/datahost/calendar.h"

#include <chrono>
#include <map>

#include "common/format.h"
#include "common/text.h"
#include "datahost/protocol/request.h"
#include "datahost/protocol/columnar.h"
#include "datahost/protocol/serverinfo.h"

namespace datahost {

namespace {

using namespace std::chrono;

// The fields both calendar requests share; the two subclasses differ only in the JSON key for
// `Start`.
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
// Wraps entries in a "data" array. The callers always send exactly one entry.
template <class E>
struct calendarRequest {
  std::vector<E> Data;
  static constexpr auto JsonFields() { return std::tuple{common::json::Field("data", &calendarRequest::Data)}; }
};

// The dates come back as integers in YYYYMMDD form and are turned into instants by
// `compactDateToTime`.
struct tradingDayReply {
  std::vector<flexibleInt64> Date;
  static constexpr auto JsonFields() { return std::tuple{common::json::Field("date", &tradingDayReply::Date)}; }
};
struct tradingTimeReply {
  std::vector<flexibleUint64> Time;
  static constexpr auto JsonFields() { return std::tuple{common::json::Field("time", &tradingTimeReply::Time)}; }
};

// compactDate: YYYYMMDD of a wall-clock reading.
std::string compactDate(const common::Civil& c) { return common::Sprintf("%04d%02d%02d", c.Year, c.Month, c.Day); }

}  // namespace

// The decode lambda captures `reply` and `ctx` by reference, so both must outlive the returned
// codec. Each decode replaces `reply` wholesale and then appends one entry per market.
tcpCodec serverInfoCodec(dhServerInfo& reply, const Context& ctx) {
  return tcpCodec{
      .encode = [] { return dhproto::ServerInfoRequest{}.Encode(); },
      .decode =
          [&reply, &ctx](std::string_view body) -> Result<void> {
        const dhproto::ServerInfo info = TR_TRY(dhproto::DecodeServerInfoResponse(body, &ctx));
        reply = dhServerInfo{.Timestamp = flexibleUint64{info.Timestamp}};
        for (const auto& m : info.Markets) reply.Markets.push_back({m.Code, flexibleUint32{m.TradingDay}});
        return {};
      },
  };
}

// Measures the trimmed text, so "  sh " counts as two characters and is refused.
Result<void> validateCalendarSecurity(std::string_view security) {
  if (common::TrimSpace(security).size() <= 2) {
    return common::Fail(common::Sprintf(
        "security %q is too short: the station would silently answer with sh600000's calendar instead of failing",
        security));
  }
  return {};
}

// The value is zero-padded to eight digits, and a value with more than eight digits is refused.
// For example, 20240102 splits into 2024, 01 and 02. Because the year is at most 9999 here, a
// range error can only mean the date falls too early, and the message says so while keeping the
// cause.
Result<Instant> compactDateToTime(int64_t value) {
  if (value <= 0) return common::Fail(common::Sprintf("date must be positive, got %d", value));
  const std::string text = common::Sprintf("%08d", value);
  auto invalid = [&] { return common::Fail(common::Sprintf("parsing time %q as \"20060102\": invalid date", text)); };
  if (text.size() != 8) return invalid();
  const int y = std::stoi(text.substr(0, 4)), m = std::stoi(text.substr(4, 2)), d = std::stoi(text.substr(6, 2));
  auto midnight = common::CivilInstant(y, m, d, 0, 0, 0, 0);
  if (midnight) return *midnight;
  if (!common::Is(midnight.error(), common::ErrInstantRange)) return invalid();
  return common::Fail(common::Error(common::Sprintf("date %s lies before the year 1", text), midnight.error()));
}

Result<Instant> TradingDay(Client& client, const Context& ctx, const TradingDayQuery& query) {
  TR_TRY(validateCalendarSecurity(query.Security));
  // The offset bound is checked before anything is sent, in both directions.
  if (query.Offset < -maxTradingDayOffset || query.Offset > maxTradingDayOffset) {
    return common::Fail(common::Sprintf("offset %d exceeds the server bound %d", query.Offset, maxTradingDayOffset));
  }
  const std::string sec(common::TrimSpace(query.Security));
  // A zero `Start` is sent as an empty date string.
  const std::string start = query.Start.IsZero() ? std::string() : compactDate(query.Start.Wall());
  calendarRequest<tradingDayEntry> request;
  request.Data.push_back(tradingDayEntry{{sec, start, query.Offset}});
  tradingDayReply reply;
  const tcpCodec codec{
      .encode = [&]() -> Result<std::string> { return dhproto::EncodeTradingDayRequest(sec, start, query.Offset); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        reply = tradingDayReply{};
        for (int64_t d : TR_TRY(dhproto::DecodeTradingDayResponse(body, &ctx)).Dates) reply.Date.push_back({d});
        return {};
      },
  };
  TR_TRY(client.dispatchCapability(ctx, "/dh/tradingday", request, reply, codec));
  // The request carries one entry, so any number of dates other than one is treated as a failed
  // answer.
  if (reply.Date.size() != 1) {
    return common::Fail(common::Sprintf("station answered %d trading days for one query", reply.Date.size()));
  }
  const int64_t value = reply.Date[0].Value;
  auto at = compactDateToTime(value);
  if (!at) return common::Fail(common::Errorf("station answered an invalid trading day: %w", at.error()));
  // Checked only for forward offsets, since only those can be cut off at the horizon.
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
    const common::Civil wall = query.Start.Wall();
    // Builds "YYYYMMDD HHMMSS" from the wall reading; for example, 2024-01-02 09:30:00 becomes
    // "20240102 093000".
    start = compactDate(wall) + common::Sprintf(" %02d%02d%02d", wall.Hour, wall.Minute, wall.Second);
  }
  calendarRequest<tradingTimeEntry> request;
  request.Data.push_back(tradingTimeEntry{{sec, start, query.Offset}});
  tradingTimeReply reply;
  const tcpCodec codec{
      .encode = [&]() -> Result<std::string> { return dhproto::EncodeTradingTimeRequest(sec, start, query.Offset); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        reply = tradingTimeReply{};
        for (int64_t t : TR_TRY(dhproto::DecodeTradingTimeResponse(body, &ctx)).Times) {
          // The other face's field is unsigned: a time before 1970 is no answer on either.
          if (t < 0) return common::Fail(common::Errorf("trading time %d lies before 1970", t));
          reply.Time.push_back({static_cast<uint64_t>(t)});
        }
        return {};
      },
  };
  TR_TRY(client.dispatchCapability(ctx, "/dh/tradingtime", request, reply, codec));
  // As with trading days, exactly one answer is expected for the one entry sent.
  if (reply.Time.size() != 1) {
    return common::Fail(common::Sprintf("station answered %d trading times for one query", reply.Time.size()));
  }
  if (reply.Time[0].Value == 0) return common::Fail(std::string("station answered a zero trading time"));
  // Past the year 9999 no text can carry the answer; the binary face refuses it in the same words.
  return TR_TRY(common::UnixInRange("trading time", reply.Time[0].Value)).Local();
}

Result<ServerClock> ServerClockOf(Client& client, const Context& ctx) {
  // Taken before dispatch so that `elapsed` covers the whole round trip, retries by the client
  // included.
  const auto started = steady_clock::now();
  const std::map<std::string, int> request{{"reserved", 0}};
  dhServerInfo reply;
  TR_TRY(client.dispatchCapability(ctx, "/dh/si", request, reply, serverInfoCodec(reply, ctx)));
  // Read after the reply arrives, so `ObservedAt` is the local moment the stamp was received.
  const Instant observedWall = Instant::Now();
  const auto elapsed = steady_clock::now() - started;
  if (!reply.Timestamp || reply.Timestamp->Value == 0) return common::Fail(std::string("station reported no timestamp"));
  // Stamps at or above 2^63 would not fit a signed 64-bit value, so they are refused.
  if (reply.Timestamp->Value >= (uint64_t{1} << 63)) {
    return common::Fail(std::string("station timestamp is outside the supported range"));
  }
  // The uncertainty is half the round trip, with a floor of 1 ms; a 7 ms round trip gives 3 ms,
  // and a 1 ms round trip gives 1 ms.
  int64_t uncertainty = duration_cast<milliseconds>(elapsed).count() / 2;
  if (uncertainty <= 0) uncertainty = 1;
  // A stamp past the year 9999 is held as it is and refused when the reply is written.
  return ServerClock{.Now = stationStamp(reply.Timestamp->Value),
                     .UncertaintyMS = uncertainty,
                     .ObservedAt = observedWall.Local()};
}

}  // namespace datahost
