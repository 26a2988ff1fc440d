#include "common/http/cleartext.h"

#include <gtest/gtest.h>

namespace common::http {
namespace {

// Each URL read both ways: in the clear beyond this machine, or in the clear to it.
TEST(ClearText, OnlyPlainHTTPCountsAndTheHostSaysWhere) {
  const struct {
    const char* url;
    bool clear;
    bool loopback;
  } cases[] = {
      {"https://issuer.example/exchange", false, false},
      {"HTTPS://issuer.example", false, false},
      {"https://127.0.0.1:9640/", false, false},
      {"http://127.0.0.1:9640/exchange", false, true},
      {"http://127.8.9.10/", false, true},
      {"http://localhost:1", false, true},
      {"HTTP://LocalHost:1/x", false, true},
      {"http://[::1]:8080/", false, true},
      {"  http://127.0.0.1:1  ", false, true},
      {"http://user:pw@127.0.0.1/", false, true},
      {"127.0.0.1:9640/exchange", false, true},  // no scheme: the client would use http
      {"http://192.0.2.10:8080", true, false},
      {"HTTP://192.0.2.10:8080", true, false},
      {"hTtP://issuer.example", true, false},
      {"192.0.2.10:8080/exchange", true, false},
      {"http://127.0.0.1.issuer.example/", true, false},
      {"http://localhost.issuer.example/", true, false},
      {"http://issuer.example#@127.0.0.1/", true, false},
      {"http://issuer.example/?@127.0.0.1", true, false},
      {"http://127.0.0.1@issuer.example/", true, false},
      {"http://[::ffff:192.0.2.10]/", true, false},
      {"ftp://issuer.example/", false, false},  // the client refuses such schemes itself
      {"ftp://127.0.0.1/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClearBeyondMachine(c.url), c.clear) << c.url;
    EXPECT_EQ(ClearToLoopback(c.url), c.loopback) << c.url;
  }
}

}  // namespace
}  // namespace common::http
