#include "common/http/cleartext.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "common/text.h"

namespace common::http {

namespace {

// Part: one part of a parsed URL; "" when it is absent.
std::string Part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string h = AsciiLower(host);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

namespace {

// PlainHTTPHost: the host of `url` when it is plain HTTP as the client reads it, nullopt for any
// other scheme or a URL that does not parse.
std::optional<std::string> PlainHTTPHost(std::string_view url) {
  const std::string text(TrimSpace(url));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  if (AsciiLower(Part(u.get(), CURLUPART_SCHEME)) != "http") return std::nullopt;
  return Part(u.get(), CURLUPART_HOST);
}

}  // namespace

bool ClearBeyondMachine(std::string_view url) {
  const auto host = PlainHTTPHost(url);
  return host && !IsLoopbackHost(*host);
}

bool ClearToLoopback(std::string_view url) {
  const auto host = PlainHTTPHost(url);
  return host && IsLoopbackHost(*host);
}

}  // namespace common::http
