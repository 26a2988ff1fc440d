// The compiled-in credential ledger: the fixed list of identities the vault knows, decoded
// once at start-up (a ledger that does not decode stops the process) and only read after.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"

namespace vault {

using Kind = std::string;
using Form = std::string;
using Stage = std::string;
using Source = std::string;
using Scope = std::string;

inline constexpr std::string_view kKindCredential = "credential";
inline constexpr std::string_view kKindBusinessToken = "business-token";

inline constexpr std::string_view kFormToken = "token";
inline constexpr std::string_view kFormUserToken = "user-token";
inline constexpr std::string_view kFormAccountPassword = "account-password";
inline constexpr std::string_view kFormDSN = "dsn";

inline constexpr std::string_view kSourceVault = "vault";
inline constexpr std::string_view kSourceEnv = "env";
inline constexpr std::string_view kSourceExchange = "exchange";

// The identities the system's code names.
inline constexpr std::string_view kVexoAccount = "vexo-account";
inline constexpr std::string_view kSearchAPIKey = "search-api-key";
inline constexpr std::string_view kWrendbMCPKey = "wrendb-mcp-key";

struct Entry {
  std::string Name;
  std::string Kind;
  std::string Issuer;
  std::string AppliesTo;
  std::string Form;
  std::string Stage;
  std::string Env;
  std::string EnvAccount;
  std::string Scope;
  bool Required = false;
  std::vector<std::string> Users;
  std::string Purpose;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("name", &Entry::Name),
                      Field("kind", &Entry::Kind),
                      Field("issuer", &Entry::Issuer, kOmitEmpty),
                      Field("appliesTo", &Entry::AppliesTo, kOmitEmpty),
                      Field("form", &Entry::Form),
                      Field("stage", &Entry::Stage, kOmitEmpty),
                      Field("env", &Entry::Env),
                      Field("envAccount", &Entry::EnvAccount, kOmitEmpty),
                      Field("scope", &Entry::Scope),
                      Field("required", &Entry::Required),
                      Field("users", &Entry::Users),
                      Field("purpose", &Entry::Purpose)};
  }
};

// LookupEntry: the first entry named exactly `name` (case included), or nullptr. The entry
// lives as long as the process.
const Entry* LookupEntry(std::string_view name);

// Ledger: the entries in ledger order (a copy callers may sort).
std::vector<Entry> Ledger();

// suggest: ledger identities near `name`, in ledger order.
std::vector<std::string> suggest(std::string_view name);

// DecodeLedger decodes a ledger text; the failure reads "secrets: 内嵌台账损坏：<decoder error>".
common::Result<std::vector<Entry>> DecodeLedger(std::string_view text);

}  // namespace vault
