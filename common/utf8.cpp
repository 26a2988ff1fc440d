/*
 * Decodes, validates, repairs and counts UTF-8 text, and encodes code points back to UTF-8. One
 * decoder sits at the center: ValidUTF8, ToValidUTF8 and RuneCount each walk the input by the
 * width DecodeRune reports. A byte that starts no valid sequence is therefore consumed alone and
 * handled as one unit. IsPrint answers from a table of inclusive code-point ranges by binary
 * search.
 */
#include "common/utf8.h"

#include <algorithm>
#include <array>

namespace common {
namespace {

struct Range {
  char32_t lo, hi;
};
// IsPrint's binary search relies on these ranges being sorted by lo, with each hi inclusive.
constexpr Range kPrintable[] = {
#include "common/printable_table.inc"
};

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (i >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    return b >= lo && b <= hi;
  };
  auto bits = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only encode values below 0x80; such a
  // lead falls through to the final error return.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {(static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1), 2};
    return {kRuneError, 1};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The narrowed second-byte range does two jobs. After 0xE0 it rejects overlong forms below
    // U+0800, and after 0xED it rejects surrogates. For example, ED A0 80 fails here and yields
    // width 1.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2)) {
      return {(static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2), 3};
    }
    return {kRuneError, 1};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After 0xF0, a second byte of at least 0x90 rejects values below U+10000. After 0xF4, a
    // second byte of at most 0x8F keeps the result at or below U+10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      // Example: F0 9F 98 80 gives 0x1F<<12 | 0x18<<6 | 0x00, which is 0x1F000 + 0x600 = U+1F600.
      return {(static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3), 4};
    }
    return {kRuneError, 1};
  }
  return {kRuneError, 1};
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII runs.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    // A genuine U+FFFD in the input decodes with width 3. So only the width-1 error marks an
    // invalid byte.
    if (r.rune == kRuneError && r.width == 1) return false;
    i += static_cast<size_t>(r.width);
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and out-of-range values are replaced before a length is chosen, so they come out as
  // the three bytes EF BF BD.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // Example: U+00E9 gives 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  // Each replacement turns one byte into three, so the 16 spare bytes absorb eight replacements
  // before the string must grow.
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.width == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      // Valid sequences, including a literal U+FFFD, are copied byte for byte rather than
      // re-encoded.
      out.append(s.substr(i, static_cast<size_t>(r.width)));
    }
    i += static_cast<size_t>(r.width);
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // n rises once per step. Each step advances at least one byte, because DecodeRune never returns
  // width 0 on non-empty input.
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += static_cast<size_t>(DecodeRune(s.substr(i)).width);
    }
  }
  return n;
}

bool IsPrint(char32_t r) {
  if (r == U' ') return true;
  // upper_bound finds the first range whose lo exceeds r, so the range just before it is the only
  // one that can hold r. For ranges {0x21,0x7E} and {0xA1,0xAC}, r = 0xA0 steps back to
  // {0x21,0x7E} and is refused, since 0xA0 > 0x7E.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](char32_t v, const Range& range) { return v < range.lo; });
  // Here r lies below the lo of every range.
  if (it == std::begin(kPrintable)) return false;
  --it;
  return r <= it->hi;
}

}  // namespace common
