// Places in formula source: code-point offsets from 0, lines and columns from 1.
#pragma once

#include <cstdint>
#include <tuple>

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

}  // namespace span
