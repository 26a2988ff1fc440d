/*
 * Splits an absolute URL into scheme, user information, host and remainder without unescaping, and
 * drops user information from an address before it is quoted. authorityRange finds the authority
 * after the first "://". StripUserInfo cuts everything up to the last "@" in it, and parseError
 * passes each ParseURL failure through StripUserInfo so that no message repeats a password.
 * ParseURL checks control characters, then the scheme, then the port, then percent escapes, and
 * returns at the first failure.
 */
#include "datahost/client/station/url.h"

#include "common/format.h"
#include "common/text.h"

namespace station {

namespace {

// These tests are ASCII only, so no byte above 0x7f counts as a letter or digit.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// authorityRange: where the authority of "scheme://..." lies, or npos when there is none.
std::pair<size_t, size_t> authorityRange(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return {std::string_view::npos, 0};
  const size_t start = sep + 3;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  return {start, end};
}

common::Error parseError(std::string_view text, std::string_view reason) {
  return common::Errorf("parse %q: %s", StripUserInfo(text), reason);
}

bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // A "%" needs two hex digits after it: "%41" passes, while "%4" at the end or "%zz" fails.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

}  // namespace

std::string StripUserInfo(std::string_view address) {
  const auto [start, end] = authorityRange(address);
  if (start == std::string_view::npos) {
    // No scheme: an "@" before the first "/" still marks user information ("user:pw@host:1").
    const size_t slash = address.find('/');
    // With no "/", substr(0, npos) covers the whole text. rfind takes the last "@", so "u:pw@h:1"
    // becomes "h:1".
    const size_t at = address.substr(0, slash).rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    return std::string(address.substr(at + 1));
  }
  const size_t at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, start));
  out += address.substr(start + at + 1);
  return out;
}

common::Result<URL> ParseURL(std::string_view text) {
  for (char c : text) {
    // Bytes below 0x20 and DEL fail before anything is split.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return common::Fail(parseError(text, "net/url: invalid control character in URL"));
    }
  }
  URL u;
  // scheme -> ALPHA { ALPHA | DIGIT | "+" | "-" | "." } ":"
  size_t colon = std::string_view::npos;
  // The scan stops at the first ":" or at the first byte that cannot be in a scheme. A digit, "+",
  // "-" or "." is allowed only after the first character.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      colon = i;
      break;
    }
    if (isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.'))) continue;
    break;  // no scheme: the text is a path
  }
  // "://h" has its colon at 0 and fails as "missing protocol scheme".
  if (colon == 0) return common::Fail(parseError(text, "missing protocol scheme"));
  if (colon == std::string_view::npos) {
    const size_t slash = text.find('/');
    if (text.substr(0, slash).find(':') != std::string_view::npos) {
      return common::Fail(parseError(text, "first path segment in URL cannot contain colon"));
    }
    if (!validEscapes(text)) return common::Fail(parseError(text, "invalid URL escape"));
    u.Rest = std::string(text);
    return u;
  }
  u.Scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // A scheme not followed by "//" has no authority. Host stays empty and all after the colon
  // becomes Rest.
  if (!rest.starts_with("//")) {
    u.Rest = std::string(rest);
    return u;
  }
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  if (end == std::string_view::npos) end = rest.size();
  std::string_view authority = rest.substr(0, end);
  u.Rest = std::string(rest.substr(end));
  // The last "@" splits the authority, so an "@" inside the password stays in UserInfo.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.HasUserInfo = true;
    u.UserInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  // host -> name [":" port] | "[" ipv6 "]" [":" port]
  std::string_view port;
  // For a bracketed host, only nothing or ":port" may follow the "]".
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return common::Fail(parseError(text, "missing ']' in host"));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) {
      return common::Fail(parseError(text, common::Sprintf("invalid port %q after host", after)));
    }
    port = after;
  } else if (const size_t c = authority.rfind(':'); c != std::string_view::npos) {
    port = authority.substr(c);
  }
  // The loop starts at 1 to skip the ":". A lone ":" passes, and ":x1" fails as an invalid port.
  for (size_t i = 1; i < port.size(); ++i) {
    if (!isDigit(port[i])) return common::Fail(parseError(text, common::Sprintf("invalid port %q after host", port)));
  }
  // Escapes are checked in the host and the remainder, but not in UserInfo.
  if (!validEscapes(authority) || !validEscapes(u.Rest)) return common::Fail(parseError(text, "invalid URL escape"));
  // Host keeps its port as written, e.g. "h:1".
  u.Host = std::string(authority);
  return u;
}

}  // namespace station
