// What the two research clients share: how an address is tidied, how much of an unread reply
// is drained so that its connection can be reused, and how many values a reply may hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/http/http.h"
#include "common/text.h"

namespace research {

// Bytes of a reply past the client's cap that are read and dropped before the reply is closed.
inline constexpr std::size_t kDrain = 1 << 20;

// TrimSlashes: `s` without surrounding white space and then without trailing "/".
inline std::string TrimSlashes(std::string_view s) {
  s = common::TrimSpace(s);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// NewHTTPClient: the client a research client makes when it is given none: `timeout` for the
// whole request (`fallback` when not positive), bodies capped at `maxBody` with a short drain.
inline std::shared_ptr<const common::http::Client> NewHTTPClient(std::chrono::milliseconds timeout,
                                                                  std::chrono::milliseconds fallback,
                                                                  std::size_t maxBody) {
  common::http::Options options;
  options.timeout = timeout > std::chrono::milliseconds::zero() ? timeout : fallback;
  options.max_body = maxBody;
  options.drain = kDrain;
  return std::make_shared<common::http::Client>(options);
}

// CheckValueCount: whether the JSON text `text` holds at most `limit` values (an element of a
// list or a member of an object, at any depth), counted without parsing it, so that a reply
// the request bounds is refused before it is parsed. `what` names the reply in the message;
// the count looks at the call's deadline as it goes.
common::Result<void> CheckValueCount(std::string_view text, std::size_t limit, std::string_view what,
                                     const common::Context& ctx);

// Post sends one JSON request; a redirect comes back as it is.
inline common::Result<common::http::Response> Post(const common::http::Client& client, const common::Context& ctx,
                                                   std::string url, common::http::Headers headers, std::string body) {
  common::http::Request req{.method = "POST", .url = std::move(url), .headers = std::move(headers),
                            .body = std::move(body)};
  return client.Do(ctx, req);
}

}  // namespace research
