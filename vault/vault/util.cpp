#include "vault/vault/util.h"

#include <cstdlib>

#include "common/format.h"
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

std::string CleanText(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::string masked(text);
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 3)) {
      masked.replace(at, secret.size(), "***");
    }
  }
  std::string out;
  out.reserve(masked.size());
  for (size_t i = 0; i < masked.size(); ++i) {
    const auto c = static_cast<unsigned char>(masked[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += common::Sprintf("\\x%02x", static_cast<unsigned>(c));
    } else if (c == 0xc2 && i + 1 < masked.size() && static_cast<unsigned char>(masked[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(masked[i + 1]) <= 0x9f) {
      // C1 control characters (U+0080..U+009F) steer terminals as well.
      out += common::Sprintf("\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(masked[i + 1])));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vault
