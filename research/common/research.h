// What the two research clients share: how an address is tidied, how much of an unread reply
// is drained so that its connection can be reused, and how much of a reply is decoded.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/format.h"
#include "common/http/http.h"
#include "common/json_reader.h"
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

// CheckValues: whether the reply `text` holds at most `budget` values, a value being an
// element of a list or a member of an object at any depth. A body under the cap may still hold
// millions of tiny values, each costing far more to parse, decode and write back than its few
// bytes, so a reply past what a real one holds is refused from its bytes alone, before any of
// that. `what` names the reply in the message; the count looks at the call's deadline as it goes.
inline common::Result<void> CheckValues(std::string_view text, size_t budget, std::string_view what,
                                        const common::Context& ctx) {
  constexpr size_t kBlock = 1 << 16;
  size_t count = 0;
  bool inString = false, escaped = false, opened = false;
  for (size_t start = 0; start < text.size(); start += kBlock) {
    if (auto ended = ctx.Err()) return common::Fail(common::Errorf("%s: %w", what, *ended));
    const size_t end = std::min(text.size(), start + kBlock);
    for (size_t i = start; i < end; ++i) {
      const char c = text[i];
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
        }
        continue;
      }
      if (common::json::IsJsonSpace(c)) continue;
      // A value begins each non-empty list or object and follows each comma.
      if (c == ',' || (opened && c != ']' && c != '}')) ++count;
      opened = c == '[' || c == '{';
      inString = c == '"';
    }
    if (count > budget) {
      return common::Fail(common::Errorf("%s holds more than %d values, past what a real reply holds", what, budget));
    }
  }
  return {};
}

// Post sends one JSON request; a redirect comes back as it is.
inline common::Result<common::http::Response> Post(const common::http::Client& client, const common::Context& ctx,
                                                   std::string url, common::http::Headers headers, std::string body) {
  common::http::Request req{.method = "POST", .url = std::move(url), .headers = std::move(headers),
                            .body = std::move(body)};
  return client.Do(ctx, req);
}

}  // namespace research
