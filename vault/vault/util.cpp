/*
 * Helpers for showing untrusted text: environment values are trimmed, secrets are masked, and
 * control or malformed bytes are escaped, so paths and messages written to a terminal cannot carry
 * control sequences. CleanText and ShownPath also escape line breaks and tabs for one-line output.
 * ShownMessage keeps them for multi-line messages. PathError and ReadFileShown report file errors
 * with the escaped path.
 */
#include "vault/vault/util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/file.h"
#include "common/format.h"
#include "common/path_error.h"
#include "common/text.h"
#include "common/utf8.h"

namespace vault {

std::string EnvTrimmed(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // An unset variable and one holding only whitespace both give an empty string.
  return Trimmed(v != nullptr ? v : "");
}

std::string Trimmed(std::string_view s) { return std::string(common::TrimSpace(s)); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts: {"a","b"} with "," gives "a,b", and an empty vector
    // gives "".
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

namespace {

// escapeControls: `text` with its control characters escaped (\n, \t, \r, \xNN, and \uXXXX for
// those of UnicodeControlAt), and every byte that is no part of a valid UTF-8 character as \xNN
// (a lone 0x9b would be the 8-bit CSI to a terminal); line breaks and tabs stay as they are when
// `keepLayout`.
std::string escapeControls(std::string_view text, bool keepLayout) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += keepLayout ? "\n" : "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += keepLayout ? "\t" : "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += common::Sprintf("\\x%02x", static_cast<unsigned>(c));
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const UnicodeControl u = UnicodeControlAt(text, i); u.Bytes > 0) {
      out += common::Sprintf("\\u%04x", static_cast<unsigned>(u.Rune));
      i += u.Bytes - 1;
    } else if (const common::DecodedRune r = common::DecodeRune(text.substr(i));
               r.rune == common::kRuneError && r.width == 1) {
      out += common::Sprintf("\\x%02x", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(i, static_cast<size_t>(r.width)));
      i += static_cast<size_t>(r.width) - 1;
    }
  }
  return out;
}

// mask: `text` with every occurrence of each non-empty secret replaced by "***".
std::string mask(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::string masked(text);
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes at at+3, past the inserted "***", so the replacement is never rescanned:
    // "abab" with secret "ab" becomes "***ab" and then "******".
    for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 3)) {
      masked.replace(at, secret.size(), "***");
    }
  }
  return masked;
}

}  // namespace

std::string CleanText(std::string_view text, std::initializer_list<std::string_view> secrets) {
  // Masking runs before escaping so secrets are matched against the raw text; once escaped, a
  // secret holding a control or non-UTF-8 byte would no longer match.
  return escapeControls(mask(text, secrets), false);
}

std::string ShownPath(std::string_view path) { return escapeControls(path, false); }

common::Error PathError(std::string_view op, std::string_view path, int errnum) {
  return common::PathError(op, ShownPath(path), errnum);
}

common::Result<std::string> ReadFileShown(const std::string& path, size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Fail(PathError("open", path, errno));
  auto out = common::ReadOpenFile(fd, ShownPath(path), cap);
  ::close(fd);
  return out;
}

std::string ShownMessage(std::string_view message, std::initializer_list<std::string_view> secrets) {
  return escapeControls(mask(message, secrets), true);
}

UnicodeControl UnicodeControlAt(std::string_view text, size_t at) {
  auto byte = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
  const unsigned b0 = byte(0), b1 = byte(1), b2 = byte(2);
  // 0xc2 followed by 0x80..0x9f is the two-byte UTF-8 form of the C1 controls U+0080..U+009F,
  // whose code point equals the second byte.
  if (b0 == 0xc2 && b1 >= 0x80 && b1 <= 0x9f) return {b1, 2};
  if (b0 == 0xd8 && b1 == 0x9c) return {U'\u061c', 2};
  if (b0 != 0xe2 || (b1 != 0x80 && b1 != 0x81) || b2 < 0x80 || b2 > 0xbf) return {};
  // Decodes the three-byte form with lead byte 0xe2: e2 80 ae gives 0x2000 + (0 << 6) + 0x2e =
  // 0x202e, a bidi override, returned with Bytes 3.
  const char32_t rune = 0x2000 + ((b1 & 0x3f) << 6) + (b2 & 0x3f);
  const bool bidi = rune == 0x200e || rune == 0x200f || (rune >= 0x202a && rune <= 0x202e) ||
                    (rune >= 0x2066 && rune <= 0x2069);
  // Other characters in U+2000..U+207F count as no control and come back with Bytes 0.
  return bidi ? UnicodeControl{rune, 3} : UnicodeControl{};
}

}  // namespace vault
