/*
 * Serves the trading-day, trading-time and station-clock actions. The two arithmetic actions share
 * one template. It decodes the payload, requires a security, turns an optional anchor into the
 * query's start, opens the station client and runs the datahost operation under a call context. It
 * then replies with the request's offset and security next to the answer. The clock action goes
 * through stationAction with an optional payload.
 */
#include "datahost/client/actions/calendar.h"

#include <tuple>

#include "datahost/client/actions/core.h"
#include "common/text.h"
#include "datahost/client/datahost/calendar.h"

namespace datafeedactions {

namespace {

// The shared payload of both arithmetic actions. Offset is signed, so negative values count
// backwards from the anchor.
struct calendarArithmetic : StationPayload {
  std::string Security;
  std::string Anchor;
  int64_t Offset = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(stationFields(), std::tuple{Field("security", &calendarArithmetic::Security),
                                                      Field("anchor", &calendarArithmetic::Anchor),
                                                      Field("offset", &calendarArithmetic::Offset)});
  }
};

// The security is echoed exactly as sent: the test expects " sh600000" back with its leading
// space.
struct tradingDayReply {
  int64_t Offset = 0;
  std::string Security;
  common::Instant TradingDay;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("offset", &tradingDayReply::Offset), Field("security", &tradingDayReply::Security),
                      Field("tradingDay", &tradingDayReply::TradingDay)};
  }
};

struct tradingTimeReply {
  int64_t Offset = 0;
  std::string Security;
  common::Instant TradingTime;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("offset", &tradingTimeReply::Offset), Field("security", &tradingTimeReply::Security),
                      Field("tradingTime", &tradingTimeReply::TradingTime)};
  }
};

struct stationOnly : StationPayload {
  static constexpr auto JsonFields() { return stationFields(); }
};

// arithmetic: the shared steps of the two calendar actions; `label` names the security.
template <class Reply, class Operation>
hostapi::Response arithmetic(hostapi::Engine& engine, const hostapi::Request& request, std::string_view label,
                             Operation operation) {
  calendarArithmetic p;
  // Decode failures, a missing security and a bad anchor all return before any client is opened,
  // so the station sees no request.
  if (auto f = hostapi::decode(request.Payload, p); !f.OK()) return f.ToResponse();
  if (auto f = hostapi::requireText(p.Security, label); !f.OK()) return f.ToResponse();
  datahost::TradingDayQuery query{.Security = p.Security, .Offset = p.Offset};
  // Only an empty anchor leaves Start unset. An anchor of spaces is not empty, so parseInstant
  // refuses it as missing.
  if (!p.Anchor.empty()) {
    auto [at, f] = parseInstant(p.Anchor, "anchor");
    if (!f.OK()) return f.ToResponse();
    query.Start = at;
  }
  // An open failure is returned as is, without running the operation.
  auto [client, opened] = datahostClient(engine, p.Stations);
  if (!opened.OK()) return opened.ToResponse();
  // The context must live across the whole callAndWrite call; release runs after the reply has
  // been built.
  auto [ctx, release] = datafeedContext(p.TimeoutMs);
  hostapi::Response reply = callAndWrite(
      [&](datahost::Client& c, const common::Context& callCtx, const calendarArithmetic&) -> common::Result<Reply> {
        // The answer first: a TR_TRY inside the braces would leave the copied security behind.
        auto answer = TR_TRY(operation(c, callCtx, query));
        return Reply{p.Offset, p.Security, std::move(answer)};
      },
      *client, ctx, p, request.ValueInString);
  release();
  return reply;
}

}  // namespace

hostapi::Response datafeedTradingDay(hostapi::Engine& engine, const hostapi::Request& request) {
  // The label names the field in the missing-security message, so this action's message carries
  // the longer label the test expects.
  return arithmetic<tradingDayReply>(engine, request, "security（交易日历按品种，不同市场不同）", datahost::TradingDay);
}

hostapi::Response datafeedTradingTime(hostapi::Engine& engine, const hostapi::Request& request) {
  return arithmetic<tradingTimeReply>(engine, request, "security", datahost::TradingTime);
}

hostapi::Response datafeedClock(hostapi::Engine& engine, const hostapi::Request& request) {
  // kOptional is passed because the clock needs no fields beyond the station ones.
  return stationAction<stationOnly>(
      [](datahost::Client& client, const common::Context& ctx, const stationOnly&) {
        return datahost::ServerClockOf(client, ctx);
      },
      PayloadRule::kOptional)(engine, request);
}

}  // namespace datafeedactions
