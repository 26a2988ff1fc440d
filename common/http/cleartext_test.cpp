#include "common/http/cleartext.h"

#include <gtest/gtest.h>

namespace common::http {
namespace {

TEST(ClearBeyondMachine, OnlyPlainHTTPToAnotherHostCounts) {
  const struct {
    const char* url;
    bool clear;
  } cases[] = {
      {"https://issuer.example/exchange", false},
      {"HTTPS://issuer.example", false},
      {"http://127.0.0.1:9640/exchange", false},
      {"http://127.8.9.10/", false},
      {"http://localhost:1", false},
      {"HTTP://LocalHost:1/x", false},
      {"http://[::1]:8080/", false},
      {"  http://127.0.0.1:1  ", false},
      {"http://user:pw@127.0.0.1/", false},
      {"http://192.0.2.10:8080", true},
      {"HTTP://192.0.2.10:8080", true},
      {"hTtP://issuer.example", true},
      {"192.0.2.10:8080/exchange", true},  // no scheme: the client would use http
      {"http://127.0.0.1.issuer.example/", true},
      {"http://localhost.issuer.example/", true},
      {"http://issuer.example#@127.0.0.1/", true},
      {"http://issuer.example/?@127.0.0.1", true},
      {"http://127.0.0.1@issuer.example/", true},
      {"http://[::ffff:192.0.2.10]/", true},
      {"ftp://issuer.example/", false},  // the client refuses such schemes itself
  };
  for (const auto& c : cases) EXPECT_EQ(ClearBeyondMachine(c.url), c.clear) << c.url;
}

}  // namespace
}  // namespace common::http
