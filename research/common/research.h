// What the two research clients share: how an address is tidied, how much of an unread reply
// is drained so that its connection can be reused, and what decoding a reply may cost.
#pragma once

#include <algorithm>
#include <array>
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

// Budget: what decoding one reply may cost, priced from its bytes before any of it is parsed.
// A body under the cap may hold millions of tiny values ("{}" or "0" repeated), each costing the
// parser and the client far more memory than its few bytes, so the cap on the body alone does
// not bound the memory a reply takes. Every value (an element of a list or a member of an
// object, at any depth) costs `each`; an element that opens a list or an object at depth d (1
// for the elements of the outermost list or object) costs `record[d - 1]` more, and a text
// there (a member counts as its name, a text) `text[d - 1]` more, for what the client builds of
// it. Past `limit` the reply is refused. With `bytes` the prices are bytes of memory, else a
// count of values.
struct Budget {
  size_t limit = 0;
  size_t each = 1;
  std::array<size_t, 4> record{};
  std::array<size_t, 4> text{};
  bool bytes = false;
};

// What the parser keeps for each value of a reply: the value and a member's name on its tape (8
// or 16 bytes each), the name's copy and the positions of the value's punctuation.
inline constexpr size_t kParserBytes = 48;

// What decoding any reply may take at most. With the body, the parser's copy of it and the
// answer written back, a reply stays under 1 GiB.
inline constexpr size_t kDecodeBytes = size_t{768} << 20;

// A budget in bytes of memory, at kParserBytes a value and kDecodeBytes in all.
constexpr Budget MemoryBudget(std::array<size_t, 4> record, std::array<size_t, 4> text = {}) {
  return Budget{.limit = kDecodeBytes, .each = kParserBytes, .record = record, .text = text, .bytes = true};
}

// CheckBudget: whether the reply `text` stays within `budget`; `what` names the reply in the
// message. The count looks at the call's deadline as it goes.
inline common::Result<void> CheckBudget(std::string_view text, const Budget& budget, std::string_view what,
                                        const common::Context& ctx) {
  constexpr size_t kBlock = 1 << 16;
  size_t cost = 0;
  size_t depth = 0;
  bool inString = false, escaped = false, expect = false;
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
      // A value begins each non-empty list or object and follows each comma; its first byte
      // tells a list or an object (or, for a member, its name) from a text.
      if (expect && c != ']' && c != '}') {
        cost += budget.each;
        if (depth >= 1 && depth <= budget.record.size()) {
          if (c == '{' || c == '[') cost += budget.record[depth - 1];
          if (c == '"') cost += budget.text[depth - 1];
        }
      }
      expect = c == '[' || c == '{' || c == ',';
      inString = c == '"';
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    if (cost > budget.limit) {
      if (budget.bytes) {
        return common::Fail(common::Errorf("%s would take more than %d MiB once decoded, past what a real reply takes",
                                           what, budget.limit >> 20));
      }
      return common::Fail(
          common::Errorf("%s holds more than %d values, past what a real reply holds", what, budget.limit));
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
