/*
 * Builds and runs the DataHost client. Construction normalizes, deduplicates and validates station
 * addresses, picks the default and hands the stations to the pool. dispatch walks the pool's
 * order, trying each station over HTTP or over the TCP session until one answers, and records each
 * outcome in the pool unless the caller's own context has ended. TCP session holders live per
 * address in a map that is made on first use and guarded by tcpMu_. Each holder redials once after
 * a failed request. Close empties that map under the lock and closes the sessions outside it, so
 * later calls make fresh holders.
 */
#include "datahost/client/datahost/client.h"

#include <cstdlib>
#include <set>

#include "common/format.h"
#include "common/text.h"
#include "common/utf8.h"
#include "datahost/client/station/url.h"

namespace datahost {

namespace {

// The built-in stations: placeholders under ".invalid", which resolve nowhere; deployments name
// their stations in FORMULA_DATAHOST_BASE_URLS.
const std::vector<std::string> defaultBaseURLs = {
    "http://datahost-primary.invalid:7795",
    "http://datahost-secondary.invalid:7795",
};

std::string_view trimSlashes(std::string_view s) {
  s = common::TrimSpace(s);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

Result<std::string> normalizeStationAddress(std::string_view address) {
  const std::string_view trimmed = trimSlashes(address);
  // An address made only of blanks or slashes trims to nothing and is refused here.
  if (trimmed.empty()) return common::Fail("station address must not be empty");
  auto url = station::ParseURL(trimmed);
  // A URL without a host is refused as well; the message shows the address with its user info
  // stripped.
  if (!url || url->Host.empty()) {
    return common::Fail(
        common::Errorf("DataHost station must be an http(s):// or tcp:// URL: %q", station::StripUserInfo(trimmed)));
  }
  const std::string scheme = common::AsciiLower(url->Scheme);
  if (scheme != station::TransportTCP && scheme != station::TransportHTTP && scheme != station::TransportHTTPS) {
    return common::Fail(common::Errorf("DataHost station must use http, https or tcp, got %q", url->Scheme));
  }
  return std::string(trimmed);
}

// callEnded: the error that ends the call when an attempt failed on the caller's own end: the
// context's error once it has ended, or the one the attempt's error wraps. The http client cuts
// its limit to the caller's deadline and may report it a moment before the context's clock
// agrees, so the attempt's own word counts too: a station must never be marked failed for the
// caller's impatience.
std::optional<Error> callEnded(const Context& ctx, const Error& attempt) {
  // The context's own error wins over whatever the attempt reported.
  if (auto ended = ctx.Err()) return ended;
  if (common::Is(attempt, common::ErrCanceled)) return common::ErrCanceled;
  if (common::Is(attempt, common::ErrDeadlineExceeded)) return common::ErrDeadlineExceeded;
  return std::nullopt;
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is not a hex digit; queryUnescape tests for it.
  return -1;
}

// queryUnescape decodes percent escapes and reads "+" as a blank; nullopt for a bad escape.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // A '%' needs two more characters after it: in "a%4" (size 3, i = 1) the test 3 >= 3 refuses
      // it.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = unhex(s[i + 1]), lo = unhex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For example "%2F" gives 2*16 + 15 = 47, the '/' byte.
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two hex digits; the loop's ++i steps past the rest.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// collapseSpace joins the white-space separated words of `s` with single blanks.
std::string collapseSpace(std::string_view s) {
  std::string out;
  // pending marks a run of white space after some output. Leading space is dropped because out is
  // still empty, and trailing space is never written because a blank is only added before a later
  // word.
  bool pending = false;
  while (!s.empty()) {
    const common::DecodedRune r = common::DecodeRune(s);
    const std::string_view piece = s.substr(0, static_cast<size_t>(r.width));
    s.remove_prefix(static_cast<size_t>(r.width));
    // Bytes that fail to decode are copied through as they are, never treated as space.
    if (r.rune != common::kRuneError && common::IsSpace(r.rune)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += piece;
  }
  return out;
}

// httpFailure describes a reply whose status is outside 200 to 299.
Error httpFailure(const common::http::Response& resp) {
  std::string reason;
  // The X-Err header is percent-decoded and its spacing collapsed; if an escape is bad, the raw
  // trimmed header is kept instead.
  if (auto header = resp.Header("X-Err")) {
    const std::string_view trimmed = common::TrimSpace(*header);
    if (!trimmed.empty()) {
      if (auto unescaped = queryUnescape(trimmed)) {
        reason = collapseSpace(*unescaped);
      } else {
        reason = std::string(trimmed);
      }
    }
  }
  // The header is the station's text too: a long one is cut like any peer's text.
  reason = common::CutPeerText(reason);
  // The body is cut to maxErrorBodyBytes before it is trimmed. Anything over 200 bytes is then cut
  // at a UTF-8 boundary and given an ellipsis.
  std::string body(common::TrimSpace(std::string_view(resp.body).substr(0, maxErrorBodyBytes)));
  if (body.size() > 200) body = std::string(common::CutUTF8(body, 200)) + "…";
  // There are four shapes of message: reason and body, reason only, body only, or a note that both
  // were empty.
  if (!reason.empty() && !body.empty()) return common::Errorf("status %d: %s（响应体：%s）", resp.status, reason, body);
  if (!reason.empty()) return common::Errorf("status %d: %s", resp.status, reason);
  if (!body.empty()) return common::Errorf("status %d: %s", resp.status, body);
  return common::Errorf("status %d（服务器未给出 X-Err，响应体也是空的）", resp.status);
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

Client::Client(std::vector<station::Station> stations, std::shared_ptr<const common::http::Client> httpClient)
    : pool_(std::move(stations)), httpClient_(std::move(httpClient)) {}

// The destructor runs the same Close and ignores its result.
Client::~Client() { (void)Close(); }

Result<std::shared_ptr<Client>> Client::NewClientFromStations(const std::vector<StationSpec>& specs,
                                                              std::shared_ptr<const common::http::Client> httpClient) {
  if (specs.empty()) return common::Fail("at least one station is required");
  std::vector<std::string> addresses;
  std::set<std::string, std::less<>> seen;
  for (const StationSpec& spec : specs) {
    std::string address = TR_TRY(normalizeStationAddress(spec.Address));
    if (!seen.insert(address).second) {
      return common::Fail(
          common::Errorf("station address %q is configured more than once", station::StripUserInfo(address)));
    }
    addresses.push_back(std::move(address));
  }
  // With no HTTP client given, one is built with the 5 s exchange limit and the 4 MiB reply cap.
  if (!httpClient) {
    common::http::Options options;
    options.timeout = defaultClientTimeout;
    options.max_body = maxReplyBytes;
    httpClient = std::make_shared<const common::http::Client>(options);
  }
  bool anyDefault = false;
  for (const StationSpec& spec : specs) anyDefault = anyDefault || spec.Default;
  std::vector<station::Station> stations;
  for (size_t i = 0; i < specs.size(); ++i) {
    // If any spec sets Default, exactly those specs are defaults, possibly several. Otherwise only
    // the first is. For [A, B(Default)] only B is default; for [A, B] with neither set, A is.
    const bool isDefault = anyDefault ? specs[i].Default : i == 0;
    // An unnamed station is named by its normalized address.
    std::string name = specs[i].Name.empty() ? addresses[i] : specs[i].Name;
    auto made = station::NewStation(std::move(name), addresses[i], isDefault);
    if (!made) {
      return common::Fail(common::Errorf("station %q: %w", station::StripUserInfo(addresses[i]), made.error()));
    }
    stations.push_back(std::move(*made));
  }
  // Plain new because the constructor is private, which std::make_shared cannot reach.
  std::shared_ptr<Client> client(new Client(std::move(stations), std::move(httpClient)));
  for (size_t i = 0; i < specs.size(); ++i) {
    // Enabling is set on the built pool per address; an absent Enabled means enabled.
    if (auto r = client->pool_.SetEnabled(addresses[i], specs[i].Enabled.value_or(true)); !r) {
      return common::Fail(common::Errorf("station %q: %w", station::StripUserInfo(addresses[i]), r.error()));
    }
  }
  return client;
}

Result<std::shared_ptr<Client>> Client::NewClient(const std::vector<std::string>& baseURLs,
                                                  std::shared_ptr<const common::http::Client> httpClient) {
  std::vector<StationSpec> specs;
  for (const std::string& entry : baseURLs) {
    const std::string_view kept = trimSlashes(entry);
    if (kept.empty()) continue;
    // Blank entries are skipped, and only the first kept entry is marked Default.
    specs.push_back(StationSpec{.Address = std::string(kept), .Default = specs.empty()});
  }
  if (specs.empty()) return common::Fail("at least one DataHost HTTP URL is required");
  return NewClientFromStations(specs, std::move(httpClient));
}

Result<std::shared_ptr<Client>> Client::NewClientFromEnv() {
  auto read = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(common::TrimSpace(v));
  };
  std::string text = read("FORMULA_DATAHOST_BASE_URLS");
  if (text.empty()) text = read("FORMULA_DATAHOST_BASE_URL");
  if (text.empty()) return NewClient(defaultBaseURLs);
  std::vector<std::string> pieces;
  size_t start = 0;
  // Splits on ',' or ';' and drops empty pieces: "a,,b;" gives ["a", "b"]. NewClient trims each
  // piece later.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return NewClient(pieces);
}

std::vector<StationStatus> Client::Stations() const {
  const std::vector<station::Station> stations = pool_.Stations();
  // The active station is matched to the rows by address.
  const auto [active, hasActive] = pool_.Active();
  std::vector<StationStatus> out;
  out.reserve(stations.size());
  for (const station::Station& s : stations) {
    out.push_back(StationStatus{.Name = s.Name,
                                .Address = s.Address,
                                .Transport = s.Transport,
                                .Enabled = s.Enabled,
                                .Default = s.Default,
                                .State = s.State,
                                .LastRoundTripNs = s.Duration.count(),
                                .Measured = s.Measured,
                                .Failures = s.Failures,
                                .Active = hasActive && s.Address == active.Address});
  }
  return out;
}

Result<void> Client::Close() {
  {
    std::lock_guard lock(closedMu_);
    // Only the first call closes anything; every later one returns at once.
    if (closed_) return {};
    closed_ = true;
  }
  std::optional<std::map<std::string, std::shared_ptr<tcpSession>, std::less<>>> sessions;
  {
    std::lock_guard lock(tcpMu_);
    // The map is swapped out under the lock and its sessions are closed after the lock is
    // released. This leaves tcpSessions_ empty, so tcpSessionFor builds a new map.
    sessions.swap(tcpSessions_);
  }
  if (sessions) {
    for (auto& [_, holder] : *sessions) (void)holder->Close();
  }
  return {};
}

// ---- dispatch -------------------------------------------------------------------------------

Result<std::string> Client::dispatch(const Context& ctx, std::string_view path, const jsonEncoder& encode,
                                     const jsonDecoder& decode, const tcpCodec& codec) {
  // A snapshot of the order is taken, so pool changes during the call do not alter this walk.
  const std::vector<station::Station> order = pool_.Order();
  if (order.empty()) return common::Fail(common::Errorf("%w: every configured DataHost station is disabled", station::ErrNoStation));
  std::optional<std::string> body;
  std::string failures;
  for (const station::Station& s : order) {
    const auto start = std::chrono::steady_clock::now();
    std::pair<std::string_view, std::optional<Error>> outcome;
    if (s.Transport == station::TransportTCP) {
      outcome = tcpCapability(ctx, s.Address, path, codec);
    } else {
      // The JSON body is encoded lazily and only once. An order of TCP stations alone never
      // encodes it, and a failed encoding ends the whole call rather than one attempt.
      if (!body) {
        auto encoded = encode();
        if (!encoded) return common::Fail(common::Errorf("encode request: %w", encoded.error()));
        body = std::move(*encoded);
      }
      outcome = httpCapability(ctx, s.Address, path, *body, decode);
    }
    if (!outcome.second) {
      // Only a success records a round-trip time; the measured time spans the whole attempt, TCP
      // redial included.
      pool_.RecordSuccess(s.Address, std::chrono::steady_clock::now() - start);
      return s.Address;
    }
    // The caller's time is up: say so, and leave the station's record alone.
    if (auto ended = callEnded(ctx, *outcome.second)) return common::Fail(*ended);
    // outcome.first is the state word that the pool records beside the failure.
    pool_.RecordFailure(s.Address, outcome.first, *outcome.second);
    if (!failures.empty()) failures += "; ";
    // Failures pile up as "address: message; address: message" for the final error.
    failures += common::Sprintf("%s: %v", s.Address, outcome.second->Message());
  }
  return common::Fail(common::Errorf("all DataHost endpoints failed: %s", failures));
}

std::pair<std::string_view, std::optional<Error>> Client::httpCapability(const Context& ctx, std::string_view address,
                                                                         std::string_view path, std::string_view body,
                                                                         const jsonDecoder& decode) {
  common::http::Request req;
  req.method = "POST";
  req.url = std::string(address) + std::string(path);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::string(body);
  auto resp = httpClient_->Do(ctx, req);
  // A transport failure marks the station unavailable, a status outside 2xx is a request error,
  // and a reply that will not decode is an invalid response.
  if (!resp) return {station::StateUnavailable, resp.error()};
  if (resp->status < 200 || resp->status > 299) return {station::StateRequestError, httpFailure(*resp)};
  // The truncated flag lets firstValue tell a reply cut at the byte cap from a malformed one.
  if (auto r = decode(resp->body, resp->truncated); !r) {
    return {station::StateInvalidResponse, common::Errorf("invalid response: %w", r.error())};
  }
  return {{}, std::nullopt};
}

std::pair<std::string_view, std::optional<Error>> Client::tcpCapability(const Context& ctx, std::string_view address,
                                                                        std::string_view path, const tcpCodec& codec) {
  auto body = codec.encode();
  // An encoding failure counts as this station's request error, so dispatch records it and moves
  // on.
  if (!body) return {station::StateRequestError, body.error()};
  // The reply is waited for while it keeps arriving (replyPace); a station that takes the
  // request and then stalls, or stops half-way through its reply, fails the attempt and the
  // next station is tried. That failure carries no context error, so the pool records it.
  auto frames = tcpSessionFor(address)->Invoke(ctx, path, *body);
  if (!frames) return {station::StateUnavailable, frames.error()};
  // The frames of one reply are joined into a single body before the codec reads it.
  auto joined = dhproto::Reassemble(std::move(*frames));
  if (!joined) return {station::StateInvalidResponse, common::Errorf("reassemble response: %w", joined.error())};
  if (auto r = codec.decode(*joined); !r) {
    return {station::StateInvalidResponse, common::Errorf("decode protobuf response: %w", r.error())};
  }
  return {{}, std::nullopt};
}

std::shared_ptr<tcpSession> Client::tcpSessionFor(std::string_view address) {
  std::lock_guard lock(tcpMu_);
  // The map is created on first use, including after Close has emptied it.
  if (!tcpSessions_) tcpSessions_.emplace();
  if (auto it = tcpSessions_->find(address); it != tcpSessions_->end()) return it->second;
  std::string dial(address);
  if (auto url = station::ParseURL(address); url && common::AsciiLower(url->Scheme) == station::TransportTCP && !url->Host.empty()) {
    dial = url->Host;
  }
  auto holder = std::make_shared<tcpSession>(std::move(dial), defaultClientTimeout);
  // The holder is keyed by the address text exactly as the pool gives it.
  tcpSessions_->emplace(std::string(address), holder);
  return holder;
}

// ---- TCP session holder ---------------------------------------------------------------------

Result<std::shared_ptr<dhproto::Session>> tcpSession::acquire(const Context& ctx) {
  std::lock_guard lock(mu_);
  // The current session is reused until its Done signal has fired.
  if (current_ && !current_->Done().Fired()) return current_;
  current_.reset();
  // The dial runs under mu_, so concurrent callers wait and share its result; if the dial fails,
  // current_ stays empty.
  current_ = TR_TRY(dhproto::Dial(ctx, address_, timeout_));
  return current_;
}

void tcpSession::discard(const std::shared_ptr<dhproto::Session>& session) {
  {
    std::lock_guard lock(mu_);
    // current_ is cleared only if it still holds this session, so a newer one set by another
    // caller survives; the given session is closed either way.
    if (current_ == session) current_.reset();
  }
  (void)session->Close();
}

Result<std::vector<dhproto::Frame>> tcpSession::Invoke(const Context& ctx, std::string_view path,
                                                       std::string_view body) {
  std::shared_ptr<dhproto::Session> session = TR_TRY(acquire(ctx));
  auto first = session->Invoke(ctx, path, body, replyPace);
  if (first) return first;
  // The session goes in every case: a request abandoned at the context's end may still have
  // its reply (or half of it) coming, and nothing else on the session can be trusted after it.
  discard(session);
  // A stalled reply came from a station that took the request: asking it again would only
  // double the wait before the next station.
  if (callEnded(ctx, first.error()) || common::Is(first.error(), dhproto::ErrReplyStalled)) return first;
  // There is only one retry, on a freshly dialed session.
  auto fresh = acquire(ctx);
  if (!fresh) {
    // The first failure stays the wrapped error, and the redial's message is appended to it.
    return common::Fail(common::Errorf("%w (reconnect also failed: %s)", first.error(), fresh.error().Message()));
  }
  auto second = (*fresh)->Invoke(ctx, path, body, replyPace);
  // A second failure also discards its session; no third attempt follows.
  if (!second) discard(*fresh);
  return second;
}

Result<void> tcpSession::Close() {
  std::shared_ptr<dhproto::Session> session;
  {
    std::lock_guard lock(mu_);
    // The session is taken out under the lock and closed outside it.
    session.swap(current_);
  }
  if (!session) return {};
  return session->Close();
}

// ---- reply bodies ---------------------------------------------------------------------------

namespace detail {

Result<std::string_view> firstValue(std::string_view body, bool truncated) {
  common::json::ValueScanner scanner;
  switch (scanner.Scan(body.data(), body.size(), true)) {
    case common::json::ValueScanner::State::kComplete:
      // Only the first complete value is returned; anything after it in the body is ignored.
      return body.substr(scanner.start(), scanner.end() - scanner.start());
    case common::json::ValueScanner::State::kNoValue:
      return common::Fail("unexpected end of JSON input");
    case common::json::ValueScanner::State::kTruncated:
    case common::json::ValueScanner::State::kNeedMore:
      // An unfinished value names the byte cap only when the reply was cut there.
      if (truncated) return common::Fail(common::Errorf("the reply runs past %d bytes", maxReplyBytes));
      return common::Fail("unexpected end of JSON input");
    case common::json::ValueScanner::State::kInvalid:
      // The reported offset is where the scanner stopped.
      return common::Fail(common::Errorf("invalid character at offset %d", scanner.end()));
  }
  // This covers any scanner state the switch does not list.
  return common::Fail("unexpected end of JSON input");
}

common::json::Parser& replyParser() {
  // Each thread reuses one parser, so concurrent decodes never share it.
  thread_local common::json::Parser parser;
  return parser;
}

}  // namespace detail

}  // namespace datahost
