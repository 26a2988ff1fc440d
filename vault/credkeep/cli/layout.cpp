/*
 * Measures, pads and cuts UTF-8 text in terminal columns for the tables: each decoded rune counts
 * one column, or two when its code point falls in one of runeWidth's ranges, and pad and truncate
 * both build on that measure.
 */
#include "vault/credkeep/cli/layout.h"

#include "common/utf8.h"

namespace credkeep {

namespace {

int runeWidth(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  // Inclusive code-point ranges that count two columns; every rune outside them counts one.
  static constexpr Range kWide[] = {{0x1100, 0x115F}, {0x2E80, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
                                    {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}};
  for (const Range& w : kWide) {
    if (r >= w.lo && r <= w.hi) return 2;
  }
  return 1;
}

}  // namespace

int displayWidth(std::string_view s) {
  int width = 0;
  while (!s.empty()) {
    common::DecodedRune d = common::DecodeRune(s);
    width += runeWidth(d.rune);
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  return width;
}

std::string pad(std::string_view s, int width) {
  std::string out(s);
  int w = displayWidth(s);
  if (w < width) {
    out.append(static_cast<size_t>(width - w), ' ');
  } else {
    out.push_back(' ');
  }
  return out;
}

std::string truncate(std::string_view s, int width) {
  if (displayWidth(s) <= width) return std::string(s);
  std::string_view rest = s;
  int used = 0;
  size_t keep = 0;
  while (!rest.empty()) {
    common::DecodedRune d = common::DecodeRune(rest);
    int w = runeWidth(d.rune);
    // The limit is width-2 columns, which leaves room for the one-column ellipsis. With width 40
    // and 41 narrow characters, 38 are kept and the ellipsis is added, giving 39 columns. A wide
    // rune that would cross the limit is dropped whole.
    if (used + w > width - 2) break;
    used += w;
    keep += static_cast<size_t>(d.width);
    rest.remove_prefix(static_cast<size_t>(d.width));
  }
  return std::string(s.substr(0, keep)) + "…";
}

}  // namespace credkeep
