/*
 * Works on raw JSON text without building a tree. RawElements walks one object or array and
 * returns the text of each member's value, with object keys scanned and dropped. Value boundaries
 * come from the reader's ValueScanner. Compactor removes whitespace outside strings and escapes <,
 * >, & and U+2028/U+2029 inside them. It keeps whether it is inside a string or after a backslash
 * across Append calls, so one text can be fed to it in pieces. JsonWrite of a Raw writes the
 * compacted text, or null when that is empty.
 */
#include "common/json_raw.h"

#include "common/json_reader.h"

namespace common::json {

namespace {

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && IsJsonSpace(text[pos])) ++pos;
  return pos;
}

// The value starting at or after `pos`, or an empty view.
std::string_view ScanValue(std::string_view text, size_t& pos) {
  // A fresh scanner for each value, starting at pos.
  ValueScanner scanner;
  scanner.Reset(pos);
  if (scanner.Scan(text.data(), text.size(), true) != ValueScanner::State::kComplete) {
    pos = text.size();
    return {};
  }
  pos = scanner.end();
  return text.substr(scanner.start(), scanner.end() - scanner.start());
}

}  // namespace

// Text that is not an object or array yields an empty list, as does a key or value that fails to
// scan. Reaching the end of text before the closing bracket returns the values found so far.
std::vector<std::string_view> RawElements(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = SkipSpace(text, 0);
  if (pos >= text.size() || (text[pos] != '{' && text[pos] != '[')) return out;
  const bool object = text[pos] == '{';
  const char close = object ? '}' : ']';
  ++pos;
  for (;;) {
    pos = SkipSpace(text, pos);
    if (pos >= text.size() || text[pos] == close) return out;
    if (object) {
      if (ScanValue(text, pos).empty()) return {};
      pos = SkipSpace(text, pos);
      if (pos >= text.size() || text[pos] != ':') return {};
      ++pos;
    }
    std::string_view value = ScanValue(text, pos);
    if (value.empty()) return {};
    out.push_back(value);
    pos = SkipSpace(text, pos);
    // A comma after a value is stepped over when present.
    if (pos < text.size() && text[pos] == ',') ++pos;
  }
}

void AppendCompact(std::string& out, std::string_view raw) { Compactor().Append(out, raw); }

void Compactor::Append(std::string& out, std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // The character after a backslash is copied as it is, so an escaped quote does not end the
    // string.
    if (escaped_) {
      escaped_ = false;
      out += c;
      continue;
    }
    if (!inString_) {
      if (IsJsonSpace(c)) continue;
      if (c == '"') inString_ = true;
      out += c;
      continue;
    }
    if (c == '\\') {
      escaped_ = true;
      out += c;
    } else if (c == '"') {
      inString_ = false;
      out += c;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
}

void JsonWrite(Writer& w, const Raw& v) {
  std::string compact;
  AppendCompact(compact, v.text);
  // An empty or all-space Raw compacts to nothing and is written as null.
  w.Raw(compact.empty() ? std::string_view("null") : std::string_view(compact));
}

}  // namespace common::json
