/*
 * Answers the lexer's character-class and upper-case questions: ASCII by direct comparison, every
 * other code point by binary search in the tables of unicode_tables.inc.
 */
#include "formula/compiler/shared/unicode.h"

#include <algorithm>
#include <iterator>

namespace shared {
namespace {

struct Range {
  char32_t lo, hi;
};
struct CaseMapping {
  char32_t from, to;
};

#include "formula/compiler/shared/unicode_tables.inc"

template <size_t N>
bool InRanges(const Range (&table)[N], char32_t c) {
  // upper_bound finds the first range whose lo exceeds c, so c can only lie in the range before
  // it; e.g. ranges {5,9},{20,30} and c=7 test {5,9}. The table must be sorted by lo without
  // overlap.
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const Range& r) { return v < r.lo; });
  return it != std::begin(table) && c <= std::prev(it)->hi;
}

}  // namespace

bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return InRanges(kLetters, c);
}

bool IsDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return InRanges(kDigits, c);
}

bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return InRanges(kSpaces, c);
}

char32_t ToUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  // Needs kUpper sorted by from; a code point not found comes back unchanged.
  auto it = std::lower_bound(std::begin(kUpper), std::end(kUpper), c,
                             [](const CaseMapping& m, char32_t v) { return m.from < v; });
  return (it != std::end(kUpper) && it->from == c) ? it->to : c;
}

}  // namespace shared
