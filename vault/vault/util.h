// Small text helpers shared inside the vault.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vault {

// EnvTrimmed: the environment variable with white space trimmed at both ends; "" when unset.
std::string EnvTrimmed(const std::string& name);
std::string Trimmed(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// CleanText: `text` with every occurrence of each non-empty secret replaced by "***" and
// control characters escaped (\n, \t, \r, \xNN, and \uXXXX for those of UnicodeControlAt),
// for messages from outside parties that reach a terminal or a host.
std::string CleanText(std::string_view text, std::initializer_list<std::string_view> secrets);

// UnicodeControlAt: the code point of the control character whose UTF-8 bytes begin at
// text[at], with their count, or a count of 0: the C1 controls (U+0080..U+009F), which steer
// terminals, and the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069), which make a terminal show text in another order than it is stored.
struct UnicodeControl {
  char32_t Rune = 0;
  size_t Bytes = 0;
};
UnicodeControl UnicodeControlAt(std::string_view text, size_t at);

}  // namespace vault
