// The issuer table: where each issuer of business tokens can be reached ("issuers.json" in
// the data directory or "VEXO_ISSUERS_FILE"; "VEXO_EXCHANGE_URL" overrides it whole), and the
// routing of every business token of the ledger to an exchange address.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"

namespace vault {

inline constexpr std::string_view kIssuersSchema = "vexo.issuers.v1";

struct IssuerConfig {
  std::string Schema;
  std::map<std::string, std::string> Issuers;  // issuer name -> base address
  std::string Default;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("schema", &IssuerConfig::Schema), Field("issuers", &IssuerConfig::Issuers),
                      Field("default", &IssuerConfig::Default, kOmitEmpty)};
  }
};

// One row of the routing report.
struct IssuerRouting {
  std::string Identity;
  std::string Issuer;
  std::string URL;     // "" when there is none
  std::string Source;  // "env:VEXO_EXCHANGE_URL", "file", "file:default" or ""
  std::string Err;     // why there is no address
};

common::Result<std::string> IssuersPath();
// LoadIssuers reads and checks the table; a missing file is an empty table.
common::Result<IssuerConfig> LoadIssuers();
// IssuerOf: the ledger's issuer of a business token (ErrNotInLedger, ErrNotExchangeable).
common::Result<std::string> IssuerOf(std::string_view identity);
// IssuerURL: the exchange base address for an identity (ErrNoIssuerAddress when none).
common::Result<std::string> IssuerURL(std::string_view identity);
// ResolveRouting: one row per business token, sorted by issuer then identity; never fails.
std::vector<IssuerRouting> ResolveRouting();

}  // namespace vault
