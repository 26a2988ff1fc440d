#pragma once

// Small text helpers for tests.

#include <cstddef>
#include <string>
#include <string_view>

namespace common::testing {

// Occurrences: how often `what` occurs in `text`, counted without overlaps.
inline size_t Occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace common::testing
