// Small text helpers shared inside the vault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vault {

// EnvTrimmed: the environment variable with white space trimmed at both ends; "" when unset.
std::string EnvTrimmed(const std::string& name);
std::string Trimmed(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// CleanText: `text` with every occurrence of each non-empty secret replaced by "***" and
// control characters escaped (\n, \t, \r, \xNN, and \uXXXX for those of UnicodeControlAt), as
// is every byte that is no part of a valid UTF-8 character (\xNN), for texts from outside
// parties that reach a terminal or a host.
std::string CleanText(std::string_view text, std::initializer_list<std::string_view> secrets);

// ShownPath: a path, or a name from the account database, as a message carries it: its
// control characters escaped as CleanText escapes them (as list shows names), so that a folder
// named by someone else can neither steer the terminal nor reorder what it shows.
std::string ShownPath(std::string_view path);
// PathError: common::PathError with the path as ShownPath shows it.
common::Error PathError(std::string_view op, std::string_view path, int errnum);
// ReadFileShown: common::ReadFile, its failures naming the path as ShownPath shows it.
common::Result<std::string> ReadFileShown(const std::string& path, size_t cap = SIZE_MAX);
// ShownMessage: a whole message as it is printed or handed to a host: each non-empty secret
// masked and everything CleanText escapes escaped, whatever part of the message carried it, but
// its own line breaks and tabs kept.
std::string ShownMessage(std::string_view message, std::initializer_list<std::string_view> secrets = {});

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
