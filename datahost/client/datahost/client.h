// The DataHost client: the one object through which every market-data operation reaches the
// stations, over HTTP with JSON bodies or over the binary TCP session, with failover.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/http/http.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "datahost/protocol/frame.h"
#include "datahost/protocol/session.h"
#include "datahost/client/station/station.h"

namespace datahost {

using common::Context;
using common::Error;
using common::Result;

// defaultClientTimeout: the limit of one HTTP exchange with a station, of a TCP connect and of
// the handshake after it, whatever the call's own deadline.
inline constexpr std::chrono::seconds defaultClientTimeout{5};
// replyPace: what a TCP reply must show to be waited for until the call's deadline: its first
// bytes within 5 s of the request, then at least 64 KiB (or the rest of it) in every 5 s. A
// station silent, wedged or dripping past that fails the attempt; a large reply on a slow link
// keeps arriving and is read whole.
inline constexpr dhproto::Pace replyPace{defaultClientTimeout, 64 << 10};
// Caps of what is read of a station's reply body, and of an error body.
inline constexpr size_t maxReplyBytes = 4 << 20;
inline constexpr size_t maxErrorBodyBytes = 4096;

// StationSpec: one configured station. Enabled absent means enabled.
struct StationSpec {
  std::string Name;
  std::string Address;
  std::optional<bool> Enabled;
  bool Default = false;
};

// StationStatus: one row of the station-list report.
struct StationStatus {
  std::string Name;
  std::string Address;
  std::string Transport;
  bool Enabled = false;
  bool Default = false;
  std::string State;
  int64_t LastRoundTripNs = 0;
  bool Measured = false;
  int64_t Failures = 0;
  bool Active = false;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("name", &StationStatus::Name),
                      Field("address", &StationStatus::Address),
                      Field("transport", &StationStatus::Transport),
                      Field("enabled", &StationStatus::Enabled),
                      Field("default", &StationStatus::Default),
                      Field("state", &StationStatus::State),
                      Field("lastRoundTripNs", &StationStatus::LastRoundTripNs),
                      Field("measured", &StationStatus::Measured),
                      Field("failures", &StationStatus::Failures),
                      Field("active", &StationStatus::Active)};
  }
};

// tcpCodec: the TCP form of one operation. encode gives the request body; decode reads the
// reassembled reply body into the operation's reply record.
struct tcpCodec {
  std::function<Result<std::string>()> encode;
  std::function<Result<void>(std::string_view body)> decode;
};

// tcpSession holds the live session to one station address; the session is replaced after it
// has ended or a request on it has failed.
class tcpSession {
 public:
  tcpSession(std::string dialAddress, std::chrono::steady_clock::duration timeout)
      : address_(std::move(dialAddress)), timeout_(timeout) {}

  // Invoke sends one request under replyPace; after a failure that is neither the caller's own
  // end nor a stalled reply, it redials and repeats the request once on the new session. A
  // session whose request failed, the caller's end included, is closed and never used again.
  [[nodiscard]] Result<std::vector<dhproto::Frame>> Invoke(const Context& ctx, std::string_view path,
                                                           std::string_view body);
  Result<void> Close();
  const std::string& address() const { return address_; }

 private:
  Result<std::shared_ptr<dhproto::Session>> acquire(const Context& ctx);
  void discard(const std::shared_ptr<dhproto::Session>& session);

  const std::string address_;
  const std::chrono::steady_clock::duration timeout_;
  std::mutex mu_;  // held across a dial, so that concurrent callers share one new session
  std::shared_ptr<dhproto::Session> current_;
};

// decodeReply reads the first JSON value of an HTTP reply body into `out`; keys the record
// does not have are ignored and nothing after the value is looked at.
template <class T>
Result<void> decodeReply(std::string_view body, bool truncated, T& out);

class Client {
 public:
  // Construction; each fails with the texts of its rules and builds nothing.
  [[nodiscard]] static Result<std::shared_ptr<Client>> NewClientFromStations(
      const std::vector<StationSpec>& specs, std::shared_ptr<const common::http::Client> httpClient = nullptr);
  [[nodiscard]] static Result<std::shared_ptr<Client>> NewClient(
      const std::vector<std::string>& baseURLs, std::shared_ptr<const common::http::Client> httpClient = nullptr);
  // NewClientFromEnv reads FORMULA_DATAHOST_BASE_URLS, then FORMULA_DATAHOST_BASE_URL, then
  // falls back to the built-in list.
  [[nodiscard]] static Result<std::shared_ptr<Client>> NewClientFromEnv();

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::vector<StationStatus> Stations() const;
  // Close ends every TCP session; it always succeeds and does not stop later calls.
  Result<void> Close();

  station::Pool& pool() { return pool_; }

  // dispatchCapability tries the stations in the pool's order until one answers; the reply
  // record then holds that station's reply and the station's address is returned. The request
  // is encoded as JSON once, on the first HTTP attempt.
  template <class Request, class Reply>
  [[nodiscard]] Result<std::string> dispatchCapability(const Context& ctx, std::string_view path,
                                                       const Request& request, Reply& reply, const tcpCodec& codec) {
    return dispatch(
        ctx, path, [&] { return common::json::Encode(request); },
        [&](std::string_view body, bool truncated) {
          reply = Reply{};
          return decodeReply(body, truncated, reply);
        }, codec);
  }

  // postStation: one HTTP exchange with one station, outside the pool. Returns the state word
  // of a failure beside the error.
  template <class Request, class Reply>
  [[nodiscard]] std::pair<std::string_view, std::optional<Error>> postStation(const Context& ctx,
                                                                             std::string_view address,
                                                                             std::string_view path,
                                                                             const Request& request, Reply& reply) {
    auto body = common::json::Encode(request);
    if (!body) return {station::StateRequestError, common::Errorf("encode request: %w", body.error())};
    return httpCapability(ctx, address, path, *body,
                          [&](std::string_view b, bool truncated) {
                            reply = Reply{};
                            return decodeReply(b, truncated, reply);
                          });
  }

  // tcpSessionFor: the holder of an address, made on first use.
  std::shared_ptr<tcpSession> tcpSessionFor(std::string_view address);

 private:
  using jsonEncoder = std::function<Result<std::string>()>;
  using jsonDecoder = std::function<Result<void>(std::string_view body, bool truncated)>;

  Client(std::vector<station::Station> stations, std::shared_ptr<const common::http::Client> httpClient);

  Result<std::string> dispatch(const Context& ctx, std::string_view path, const jsonEncoder& encode,
                               const jsonDecoder& decode, const tcpCodec& codec);
  std::pair<std::string_view, std::optional<Error>> httpCapability(const Context& ctx, std::string_view address,
                                                                    std::string_view path, std::string_view body,
                                                                    const jsonDecoder& decode);
  std::pair<std::string_view, std::optional<Error>> tcpCapability(const Context& ctx, std::string_view address,
                                                                   std::string_view path, const tcpCodec& codec);

  station::Pool pool_;
  std::shared_ptr<const common::http::Client> httpClient_;
  std::mutex closedMu_;
  bool closed_ = false;
  std::mutex tcpMu_;
  std::optional<std::map<std::string, std::shared_ptr<tcpSession>, std::less<>>> tcpSessions_;
};

// ---- details --------------------------------------------------------------------------------

namespace detail {
// firstValue: the text of the first JSON value of `body`, or the decoding error.
Result<std::string_view> firstValue(std::string_view body, bool truncated);
common::json::Parser& replyParser();
}  // namespace detail

template <class T>
Result<void> decodeReply(std::string_view body, bool truncated, T& out) {
  const std::string_view text = TR_TRY(detail::firstValue(body, truncated));
  simdjson::dom::element el = TR_TRY(detail::replyParser().Parse(text));
  return common::json::DecodeValue(el, out, common::json::Policy::kLenient);
}

}  // namespace datahost
