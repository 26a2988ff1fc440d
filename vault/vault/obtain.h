// Business tokens for callers: a held token, a cached one, or a fresh one exchanged for an
// account and password at the issuer (one exchange per key at a time in a process), cached in
// memory and in "token-cache.json" so that every process of the user shares it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/error.h"
#include "common/json_writer.h"
#include "vault/vault/resolve.h"
#include "vault/vault/store.h"

namespace vault {

// What an issuer handed out for an account and password.
struct Exchanged {
  std::string User;
  std::string Token;
  std::optional<common::Instant> ExpiresAt;  // nullopt: the token does not expire
};

// Exchanger turns an account and password into a business token of `identity`. It may be
// called from several threads at once.
class Exchanger {
 public:
  virtual ~Exchanger() = default;
  virtual common::Result<Exchanged> Exchange(std::string_view identity, std::string_view account,
                                             std::string_view password) = 0;
};

// SetExchanger installs the process's exchanger (replacing an earlier one); set it before the
// first Obtain. Null uninstalls.
void SetExchanger(std::shared_ptr<Exchanger> next);

// Obtain gives one usable business token for an identity (see the file comment). Its Source is
// "vault" or "env" for a held token, "exchange" for an exchanged one; Expired is set only on
// the last-resort expired token and on an exchanged one whose expiry has already passed, which
// come with no error. An exchanged token with control characters or that is not UTF-8 is
// refused (ErrExchangeUnavailable) and not cached. Errors wrap ErrNotConfigured,
// ErrNotInLedger, ErrUndecryptable, ErrNotExchangeable or ErrExchangeUnavailable.
common::Result<Credential> Obtain(std::string_view identity, std::string_view instance);

// IsMockToken: the value carries the prefix of a mock issuer's tokens.
bool IsMockToken(std::string_view value);

// ---- token cache (exposed for tests and tools) ---------------------------------------------

inline constexpr auto cacheSlack = std::chrono::seconds(60);
inline constexpr auto cacheMaxAge = std::chrono::hours(12);

struct cacheEntry {
  std::string Account;  // the user the issuer returned
  std::string Principal;
  std::string Scheme;
  std::string Cipher;
  std::string ExpiresAt;
  std::string CachedAt;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("account", &cacheEntry::Account),
                      Field("principal", &cacheEntry::Principal, kOmitEmpty),
                      Field("scheme", &cacheEntry::Scheme),
                      Field("cipher", &cacheEntry::Cipher),
                      Field("expiresAt", &cacheEntry::ExpiresAt, kOmitEmpty),
                      Field("cachedAt", &cacheEntry::CachedAt)};
  }
};

struct cacheFile {
  int64_t Version = 1;
  std::map<std::string, cacheEntry> Tokens;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("version", &cacheFile::Version), Field("tokens", &cacheFile::Tokens)};
  }
};

// cacheKey: identity "|" instance "|" the account of the exchanged pair.
std::string cacheKey(std::string_view identity, std::string_view instance, std::string_view account);
// usable: a token with this expiry stamp, cached at `cachedAt` (nullopt: unknown), may still be
// handed out at `now`.
bool usable(std::string_view expiresAt, std::optional<common::Instant> cachedAt, const common::Instant& now);
common::Result<std::string> cachePath();
// forgetMemoryCache empties the process's memory level (tests stand in for a new process).
void forgetMemoryCache();

}  // namespace vault
