/*
 * Counts the values in a JSON text without parsing it, walking the bytes in blocks of 64 KiB.
 * Before each block it checks the call's context, and after each block it compares the running
 * count with the limit, so an oversized reply fails early. String contents are skipped by tracking
 * quote and backslash state.
 */
#include "research/common/research.h"

#include <algorithm>

#include "common/format.h"
#include "common/json_reader.h"

namespace research {

common::Result<void> CheckValueCount(std::string_view text, std::size_t limit, std::string_view what,
                                     const common::Context& ctx) {
  constexpr size_t kBlock = 1 << 16;
  size_t count = 0;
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
      // A value begins each non-empty list or object and follows each comma.
      if (expect && c != ']' && c != '}') ++count;
      expect = c == '[' || c == '{' || c == ',';
      inString = c == '"';
    }
    if (count > limit) {
      return common::Fail(
          common::Errorf("%s holds more than %d values, past what a real reply holds", what, limit));
    }
  }
  return {};
}

}  // namespace research
