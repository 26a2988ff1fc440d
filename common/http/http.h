// One HTTP client over libcurl for every outside service: GET and POST with headers and a
// body, a whole-request limit on top of the caller's deadline, a cap on the body read, no
// redirects, proxies from the environment (never for plain HTTP to this machine) and the
// system's certificates.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace common::http {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// The request failed before a whole reply arrived (resolution, connection, TLS, the client's
// own time limit, a broken transfer). Every transport error carries this sentinel and a
// TransportError detail; an ended caller context is reported as that context's error instead
// (ErrCanceled / ErrDeadlineExceeded stay in the chain).
extern const Error ErrTransport;
// A reply arrived with a status the caller does not accept (see CheckStatus); the error
// carries a StatusError detail.
extern const Error ErrStatus;

struct TransportError : ErrorDetail {
  int curl_code = 0;       // the libcurl result code
  bool timed_out = false;  // the client's whole-request limit passed
};

struct StatusError : ErrorDetail {
  int status = 0;
  std::string body;  // the (capped) reply body
};

struct Options {
  // Limit of one whole request: connecting, sending, waiting and reading the reply. The
  // caller's deadline applies on top. Zero means only the caller's deadline.
  std::chrono::milliseconds timeout{0};
  // At most this many bytes of a reply body are kept.
  std::size_t max_body = 4 << 20;
  // Past the cap, up to this many more bytes are read and dropped so that the connection can
  // serve the next request; a longer remainder closes it.
  std::size_t drain = 0;
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  Headers headers;
  std::string body;  // sent with POST
};

struct Response {
  int status = 0;
  Headers headers;    // in arrival order, of the final reply only
  std::string body;   // at most Options::max_body bytes
  bool truncated = false;  // the body was longer than the cap

  // The first header of this name (compared without regard to case), or nullopt.
  std::optional<std::string_view> Header(std::string_view name) const;
};

// Client: safe for concurrent use; keeps a few idle connections for reuse. A request goes out
// at most once: when a reused connection dies after taking it and before any reply, Do fails
// with ErrTransport instead of sending it again (the server may have acted on it); an idle
// connection found closed before use is replaced.
class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Do sends one request and returns the reply whatever its status; a 3xx comes back as it is
  // (its Location is never followed). Fails only on transport errors or an ended context.
  Result<Response> Do(const Context& ctx, const Request& req) const;
  Result<Response> Get(const Context& ctx, std::string url, Headers headers = {}) const;
  // PostJSON sends `body` with "Content-Type: application/json" unless `headers` names another.
  Result<Response> PostJSON(const Context& ctx, std::string url, std::string body, Headers headers = {}) const;

  const Options& options() const { return options_; }

 private:
  struct Pool;
  Options options_;
  std::unique_ptr<Pool> pool_;
};

// CheckStatus: nothing for a 2xx reply; otherwise an ErrStatus error "http <status>" with a
// StatusError detail holding the status and body.
Result<void> CheckStatus(const Response& resp);

// RedactURL: the URL with the password of its user information replaced by "xxxxx", so that
// an address can be quoted in a message.
std::string RedactURL(std::string_view url);

}  // namespace common::http
