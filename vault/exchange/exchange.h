// The HTTP exchanger: posts an account and password to the issuer of a business token and
// returns the token it hands out. Installed at start when an issuer is configured.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "common/error.h"
#include "common/http/http.h"
#include "common/json_writer.h"
#include "vault/vault/obtain.h"

namespace exchange {

// The whole exchange (connecting, sending, waiting and reading) ends after this.
inline constexpr std::chrono::seconds kTimeout{10};
// At most this much of an issuer's reply is read.
inline constexpr size_t kMaxReply = 1 << 20;

struct exchangeRequest {
  std::string Identity;
  std::string Account;
  std::string Password;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("identity", &exchangeRequest::Identity), Field("account", &exchangeRequest::Account),
                      Field("password", &exchangeRequest::Password)};
  }
};

struct exchangeResponse {
  std::string User;
  std::string Token;
  std::string ExpiresAt;
  std::string Error;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("user", &exchangeResponse::User), Field("token", &exchangeResponse::Token),
                      Field("expiresAt", &exchangeResponse::ExpiresAt), Field("error", &exchangeResponse::Error)};
  }
};

class Exchanger final : public vault::Exchanger {
 public:
  // `url`: a fixed base address for every exchange; empty looks the issuer up per identity.
  Exchanger(std::string url, std::shared_ptr<const common::http::Client> http)
      : URL(std::move(url)), HTTP(std::move(http)) {}

  // Exchange posts {"identity","account","password"} to the endpoint, which must be HTTPS or a
  // loopback address (anything else is refused before a byte is sent). Transport failures wrap
  // vault::ErrExchangeUnavailable; a reply other than 200, or without a token, is a refusal.
  // No text of the error carries the password or a token, and the issuer's control
  // characters come escaped.
  common::Result<vault::Exchanged> Exchange(std::string_view identity, std::string_view account,
                                            std::string_view password) override;

  // endpoint: the base address, plus "/exchange" when its path is empty or "/".
  common::Result<std::string> endpoint(std::string_view identity) const;

  const std::string URL;
  const std::shared_ptr<const common::http::Client> HTTP;
};

// Install puts an HTTP exchanger in place when "VEXO_EXCHANGE_URL" is set or the issuer table
// lists an issuer or a default; true when it did. A table that cannot be read is reported on
// standard error and leaves the exchange off.
bool Install();

}  // namespace exchange
