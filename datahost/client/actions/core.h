// What every datafeed action shares: the station keys of its payload, the per-process client of
// a station list, the call deadline, the reading of instants, the mapping of errors to codes,
// and the binder that turns a typed operation into a registry handler.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/hostapi/hostapi.h"
#include "common/context.h"
#include "common/error.h"
#include "common/instant.h"
#include "datahost/client/datahost/client.h"
#include "datahost/client/datahost/value.h"

namespace datafeedactions {

// datafeedTimeout: the call limit when the payload gives none (five seconds are added on top).
inline constexpr std::chrono::milliseconds datafeedTimeout{30'000};
// maxCallTimeout: longer limits are cut to a day before they become deadlines.
inline constexpr std::chrono::milliseconds maxCallTimeout{86'400'000};

// StationPayload: the keys of every station-backed payload. A payload record derives from it
// and puts stationFields() first in its own field list.
struct StationPayload {
  std::vector<std::string> Stations;  // absent or empty: the stations from the environment
  int64_t TimeoutMs = 0;              // 0 or negative: datafeedTimeout

  static constexpr auto stationFields() {
    using common::json::Field;
    return std::tuple{Field("stations", &StationPayload::Stations), Field("timeoutMs", &StationPayload::TimeoutMs)};
  }
};

// datahostClient: the cached client of a station list, made on first use (code 2 when the list
// cannot be built; nothing is cached then).
std::pair<std::shared_ptr<datahost::Client>, hostapi::Failure> datahostClient(hostapi::Engine& engine,
                                                                               const std::vector<std::string>& stations);

// datafeedContext: the deadline of one call, timeoutMs (or datafeedTimeout) plus five seconds.
std::pair<common::Context, std::function<void()>> datafeedContext(int64_t timeoutMs);

// classifyDatafeed: code 2 for a caller's input error, 7 for everything else on the way to a
// station; the message is the error's full text.
hostapi::Failure classifyDatafeed(const common::Error& err);

// parseInstant reads an RFC 3339 time, shown at its own offset, or a YYYY-MM-DD date, local
// midnight shown in the machine's zone: readers that take calendar dates from it need that
// zone. Blank, malformed, pre-1970 values and those past 9999-12-31T23:59:59Z are code 2.
std::pair<common::Instant, hostapi::Failure> parseInstant(std::string_view value, std::string_view name);

enum class PayloadRule {
  kRequired,  // a blank payload is a bad request
  kOptional,  // a blank payload means all defaults
};

// callAndWrite runs one operation under the call's deadline and makes its reply. The deadline holds
// until the value is written: past it the call ends with the deadline's error, code 7. An
// operation that writes its value as it converts the station's reply takes a ValueText as its
// last argument (its value comes as pieces when the request takes it in its string's form);
// the others return their result, which is written here.
template <class P, class Operation>
hostapi::Response callAndWrite(const Operation& operation, datahost::Client& client, const common::Context& ctx,
                         const P& payload, bool inString) {
  if constexpr (std::is_invocable_v<const Operation&, datahost::Client&, const common::Context&, const P&,
                                    datahost::ValueText&>) {
    datahost::ValueText value(inString);
    if (auto r = operation(client, ctx, payload, value); !r) return classifyDatafeed(r.error()).ToResponse();
    hostapi::Response reply{.OK = true, .Code = hostapi::CodeOK, .ValueInString = inString};
    if (inString) {
      reply.ValuePieces = value.TakePieces();
    } else {
      reply.Value = value.TakeText();
    }
    return reply;
  } else {
    auto result = operation(client, ctx, payload);
    if (!result) return classifyDatafeed(result.error()).ToResponse();
    common::ContextPacer pacer(&ctx);
    return hostapi::marshal(*result, {.pacer = &pacer, .inString = inString},
                            [](const common::Error& err) { return classifyDatafeed(err).ToResponse(); });
  }
}

// stationAction binds `operation`, a callable (datahost::Client&, const Context&, const P&) ->
// Result<T>, or one that also takes the ValueText it writes into (see callAndWrite), into a handler:
// decode P strictly, run P::check() when it has one (required texts), take the client, set the
// deadline, call, and write the result or classify the error.
template <class P, class Operation>
hostapi::Handler stationAction(Operation operation, PayloadRule rule = PayloadRule::kRequired) {
  return [operation, rule](hostapi::Engine& engine, const hostapi::Request& request) -> hostapi::Response {
    P payload;
    hostapi::Failure failure = rule == PayloadRule::kRequired ? hostapi::decode(request.Payload, payload)
                                                              : hostapi::decodeOptional(request.Payload, payload);
    if (!failure.OK()) return failure.ToResponse();
    if constexpr (requires { payload.check(); }) {
      failure = payload.check();
      if (!failure.OK()) return failure.ToResponse();
    }
    auto [client, opened] = datahostClient(engine, payload.Stations);
    if (!opened.OK()) return opened.ToResponse();
    auto [ctx, release] = datafeedContext(payload.TimeoutMs);
    hostapi::Response reply = callAndWrite(operation, *client, ctx, payload, request.ValueInString);
    release();
    return reply;
  };
}

}  // namespace datafeedactions
