// The parts of a station URL that the client looks at, and the masking of user information in
// any text that quotes an address.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace station {

// URL: an absolute URL split into its parts; texts are as written (no unescaping).
struct URL {
  std::string Scheme;
  std::string UserInfo;  // before "@" in the authority
  bool HasUserInfo = false;
  std::string Host;  // host and port, as written
  std::string Rest;  // path, query and fragment
};

// ParseURL splits `text`. A text without a scheme is a bare path (Scheme and Host empty).
// Control characters, a scheme that starts badly, a port that is not digits or a bad percent
// escape fail with "parse <quoted text>: <reason>", the text quoted without user information.
[[nodiscard]] common::Result<URL> ParseURL(std::string_view text);

// StripUserInfo drops "user:password@" from an address so that it can be quoted in a message.
// Texts without user information come back unchanged.
std::string StripUserInfo(std::string_view address);


}  // namespace station
