// Where a request would carry its body in the clear beyond this machine, so that credentials
// are only ever sent over HTTPS or to a loopback address.
#pragma once

#include <string_view>

namespace common::http {

// ClearBeyondMachine: `url` (white space around it ignored), read as the client reads it
// (libcurl's parser, a URL without scheme taken as http), is plain HTTP to a host that is not
// a loopback address ("localhost", 127.0.0.0/8, ::1). A URL that does not parse is left to the
// client, which fails on it before sending anything.
bool ClearBeyondMachine(std::string_view url);

// ClearToLoopback: `url`, read the same way, is plain HTTP to a loopback address. Such a request
// goes straight to this machine, never through a proxy: the proxy would get its body in the
// clear, wherever the proxy is.
bool ClearToLoopback(std::string_view url);

// IsLoopbackHost: "localhost" (any case), an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1
// (with or without brackets).
bool IsLoopbackHost(std::string_view host);

}  // namespace common::http
