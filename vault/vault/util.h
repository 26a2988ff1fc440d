// Small text helpers shared inside the vault.
#pragma once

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
// control characters escaped (\n, \t, \r, \xNN, \u0080..\u009f), for messages from outside
// parties that reach a terminal or a host.
std::string CleanText(std::string_view text, std::initializer_list<std::string_view> secrets);

}  // namespace vault
