// Small text helpers shared inside the vault.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vault {

// EnvTrimmed: the environment variable with white space trimmed at both ends; "" when unset.
std::string EnvTrimmed(const std::string& name);
std::string Trimmed(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace vault
