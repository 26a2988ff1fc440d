// UTF-8 decoding with replacement: every byte that does not start a valid sequence counts as
// one U+FFFD, as hosts and our own writer treat it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid byte
  int width;      // bytes consumed; 1 for an invalid byte, 0 only at the end of input
};

// DecodeRune reads the sequence at the start of `s`. Surrogates, overlong forms and code points
// above U+10FFFF are invalid; each such byte is reported alone (width 1).
DecodedRune DecodeRune(std::string_view s);

bool ValidUTF8(std::string_view s);

// ToValidUTF8 replaces every invalid byte by the three bytes of U+FFFD.
std::string ToValidUTF8(std::string_view s);

// AppendRune writes the UTF-8 form of `r` (U+FFFD for surrogates and out-of-range values).
void AppendRune(std::string& out, char32_t r);

// RuneCount counts code points, an invalid byte counting as one.
size_t RuneCount(std::string_view s);

// IsPrint: letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrint(char32_t r);

}  // namespace common
