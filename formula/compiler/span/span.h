// Places in formula source: code-point offsets from 0, lines and columns from 1.
#pragma once

#include <cstdint>

namespace common::json {
class Writer;
}

namespace span {

struct Position {
  int64_t Offset = 0;  // code points before this place, never bytes
  int64_t Line = 0;    // from 1
  int64_t Column = 0;  // from 1, in code points

  friend bool operator==(const Position&, const Position&) = default;
};

// Span covers [Start, End); the zero span stands where there is nothing to point at.
struct Span {
  Position Start;
  Position End;

  friend bool operator==(const Span&, const Span&) = default;
};

// Merge gives the span from the start of `a` to the end of `b`.
inline Span Merge(const Span& a, const Span& b) { return Span{a.Start, b.End}; }

// JSON forms {"offset","line","column"} and {"start","end"}. Declared here and defined apart
// from the rest so that the front end builds without the JSON layer (the fuzz build does).
void JsonWrite(common::json::Writer& w, const Position& p);
void JsonWrite(common::json::Writer& w, const Span& s);

}  // namespace span
