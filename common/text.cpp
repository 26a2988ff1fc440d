#include "common/text.h"

#include <string>

#include "common/utf8.h"

namespace common {

bool IsSpace(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const DecodedRune d = DecodeRune(s.substr(begin));
    if (!IsSpace(d.rune) || (d.rune == kRuneError && d.width == 1)) break;
    begin += static_cast<size_t>(d.width);
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last rune (at most 4 bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const DecodedRune d = DecodeRune(s.substr(start, end - start));
    if (static_cast<size_t>(d.width) != end - start || !IsSpace(d.rune)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiLowerTrim(std::string_view s) { return AsciiLower(TrimSpace(s)); }

std::string_view CutUTF8(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  // Step back over continuation bytes to the start of the character that crosses the cut: at
  // most three, as no character has more. A fourth is a stray byte that no character holds, so
  // a cut there splits nothing (and a long run of them must not eat the whole prefix).
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  size_t cut = n;
  while (cut > 0 && n - cut < 3 && continuation(cut)) --cut;
  return s.substr(0, continuation(cut) ? n : cut);
}

std::string CutPeerText(std::string_view text, size_t whole, size_t cap) {
  if (text.size() <= cap) return std::string(text);
  std::string out(CutUTF8(text, cap));
  out += "… (";
  out += std::to_string(whole != 0 ? whole : text.size());
  out += " bytes in all)";
  return out;
}

}  // namespace common
