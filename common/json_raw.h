// Raw JSON text: the members of an already-parsed object or array as they stood in the input,
// and compaction of such text for passing it on unchanged but for white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"

namespace common::json {

// RawElements gives the text of each element of the array, or of each member value of the
// object, that `text` holds, in input order (the order a DOM walk of the same text yields).
// `text` must be JSON that a parser has accepted; anything else gives an empty list.
std::vector<std::string_view> RawElements(std::string_view text);

// AppendCompact writes `raw` (accepted JSON) without white space outside strings, with "<",
// ">", "&", U+2028 and U+2029 inside strings escaped as the writer does; numbers keep their
// spelling.
void AppendCompact(std::string& out, std::string_view raw);

// Compactor does what AppendCompact does for a text given in pieces, so that a large value can
// be written compact without a compact copy of it whole. A piece must not end inside a UTF-8
// sequence.
class Compactor {
 public:
  void Append(std::string& out, std::string_view piece);

 private:
  bool inString_ = false;
  bool escaped_ = false;
};

// Raw: one JSON value held as its text and written compactly.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};
void JsonWrite(Writer& w, const Raw& v);

}  // namespace common::json
