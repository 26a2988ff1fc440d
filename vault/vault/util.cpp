#include "vault/vault/util.h"

#include <cstdlib>

#include "common/text.h"

namespace vault {

std::string EnvTrimmed(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return Trimmed(v != nullptr ? v : "");
}

std::string Trimmed(std::string_view s) { return std::string(common::TrimSpace(s)); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace vault
