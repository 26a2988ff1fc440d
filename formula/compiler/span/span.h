// Places in formula source: code-point offsets from 0, lines and columns from 1.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "common/json_writer.h"

namespace span {

struct Position {
  int64_t Offset = 0;  // code points before this place, never bytes
  int64_t Line = 0;    // from 1
  int64_t Column = 0;  // from 1, in code points

  friend bool operator==(const Position&, const Position&) = default;

  // JSON form {"offset","line","column"}.
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("offset", &Position::Offset), Field("line", &Position::Line),
                      Field("column", &Position::Column)};
  }
};

// Span covers [Start, End); the zero span stands where there is nothing to point at.
struct Span {
  Position Start;
  Position End;

  friend bool operator==(const Span&, const Span&) = default;

  // JSON form {"start","end"}.
  static constexpr auto JsonFields() {
    return std::tuple{common::json::Field("start", &Span::Start), common::json::Field("end", &Span::End)};
  }
};

// Merge gives the span from the start of `a` to the end of `b`.
inline Span Merge(const Span& a, const Span& b) { return Span{a.Start, b.End}; }

// Lines knows where each line of one source starts, so that a place can be kept as its
// code-point offset alone (4 bytes instead of a 24-byte Position) and widened when needed.
// Only "\n" ends a line; the column counts code points from the line's start.
class Lines {
 public:
  Lines() : starts_{0} {}

  // StartLine records that a line begins at `offset`; offsets come in increasing order.
  void StartLine(uint32_t offset) { starts_.push_back(offset); }

  Position At(uint32_t offset) const {
    // The last line starting at or before `offset`; the first line starts at 0.
    size_t lo = 0;
    size_t hi = starts_.size();
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      if (starts_[mid] <= offset) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return Position{offset, static_cast<int64_t>(lo) + 1, static_cast<int64_t>(offset - starts_[lo]) + 1};
  }

  Span Of(uint32_t start, uint32_t end) const { return Span{At(start), At(end)}; }

 private:
  std::vector<uint32_t> starts_;
};

}  // namespace span
