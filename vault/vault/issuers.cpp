/*
 * Finds the exchange address for a business token. IssuersPath picks the table file: the
 * file-override variable, else issuers.json in the data directory. LoadIssuers reads that file
 * under the ownership rules and checks its schema and address prefixes. IssuerOf takes the issuer
 * from the built-in ledger, and IssuerURL combines these with a fixed precedence: the exchange
 * variable first, then the issuer's own row, then the table's default. ResolveRouting applies the
 * same precedence to every business token for a report, putting each failure into the row instead
 * of returning it.
 */
#include "vault/vault/issuers.h"

#include <algorithm>
#include <cstdlib>

#include "common/format.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "vault/vault/datadir.h"
#include "vault/vault/errors.h"
#include "vault/vault/ledger.h"
#include "vault/vault/util.h"

namespace vault {

using common::Errorf;
using common::Fail;
using common::Result;

namespace {

constexpr std::string_view kExchangeEnv = "VEXO_EXCHANGE_URL";

}  // namespace

Result<std::string> IssuersPath() {
  // An override path is used as given: it is not joined to the data directory, and DataDir is
  // never called to reach it.
  std::string file = EnvTrimmed("VEXO_ISSUERS_FILE");
  if (!file.empty()) return file;
  // The data directory's own error already names what is missing.
  const std::string dir = TR_TRY(DataDir());
  return JoinPath(dir, "issuers.json");
}

Result<IssuerConfig> LoadIssuers() {
  const std::string path = TR_TRY(IssuersPath());
  // Whoever can write the table decides where account passwords are sent.
  auto data = ReadOwnedFile(path, Access::kOwn);
  // An untrusted-path refusal is passed on as it is, without the read-table prefix added below, so
  // its own message naming the chmod or chown stays intact.
  if (!data && common::Is(data.error(), ErrUntrusted)) return Fail(std::move(data.error()));
  if (!data) return Fail(Errorf("读颁发方地址表 %s：%w", ShownPath(path), data.error()));
  // A missing file is an empty table with the current schema, so lookups then end in the
  // missing-address error rather than a read failure.
  if (!*data) return IssuerConfig{.Schema = std::string(kIssuersSchema)};
  IssuerConfig cfg;
  if (auto r = common::json::Decode(**data, cfg, common::json::Policy::kLenient); !r) {
    return Fail(Errorf("解析颁发方地址表 %s：%w", ShownPath(path), r.error()));
  }
  // An empty or absent schema is accepted, so a hand-written table may leave it out.
  if (!cfg.Schema.empty() && cfg.Schema != kIssuersSchema) {
    return Fail(Errorf("颁发方地址表 %s 的 schema 是 %q，本程序只认 %q", ShownPath(path), cfg.Schema, kIssuersSchema));
  }
  for (const auto& [issuer, address] : cfg.Issuers) {
    if (!address.starts_with("http://") && !address.starts_with("https://")) {
      return Fail(Errorf("颁发方地址表 %s：%q 的地址 %q 不是 http/https 绝对地址", ShownPath(path), issuer, address));
    }
  }
  return cfg;
}

Result<std::string> IssuerOf(std::string_view identity) {
  const Entry* entry = LookupEntry(identity);
  if (entry == nullptr) return Fail(Errorf("%w：%s", ErrNotInLedger, identity));
  if (entry->Kind == kKindBusinessToken) {
    if (!common::TrimSpace(entry->Issuer).empty()) return entry->Issuer;
    return Fail(Errorf("清单里 %s 没写颁发方——业务令牌必须写明谁发的，否则换取无处可去", identity));
  }
  return Fail(Errorf("%w：%s 是凭据（适用于 %s），没有颁发方", ErrNotExchangeable, identity, entry->AppliesTo));
}

Result<std::string> IssuerURL(std::string_view identity) {
  // The variable is checked before the ledger is consulted, so even an identity the ledger does
  // not list gets this address.
  if (std::string url = EnvTrimmed(std::string(kExchangeEnv)); !url.empty()) return url;
  const std::string issuer = TR_TRY(IssuerOf(identity));
  const IssuerConfig cfg = TR_TRY(LoadIssuers());
  if (auto it = cfg.Issuers.find(issuer); it != cfg.Issuers.end()) {
    // A row whose address is blank falls through to the default instead of failing.
    if (std::string url = Trimmed(it->second); !url.empty()) return url;
  }
  if (std::string url = Trimmed(cfg.Default); !url.empty()) return url;
  // The path is looked up again only to name the file in the message; if that lookup fails, the
  // message shows an empty path.
  const std::string path = IssuersPath().value_or("");
  return Fail(Errorf(
      "%w：%s 归 %q 颁发，而 %s 里没有它的地址\n  写进去：{\"schema\":%q,\"issuers\":{%q:\"https://…/exchange\"}}\n"
      "  或本地一把梭：设 %s 指向一个颁发服务",
      ErrNoIssuerAddress, identity, issuer, ShownPath(path), kIssuersSchema, issuer, kExchangeEnv));
}

std::vector<IssuerRouting> ResolveRouting() {
  const std::string envURL = EnvTrimmed(std::string(kExchangeEnv));
  // Loaded once, before the loop; a failure is not returned but copied into the Err of each row
  // that has no variable address.
  const auto cfg = LoadIssuers();
  std::vector<IssuerRouting> rows;
  for (const Entry& e : Ledger()) {
    if (e.Kind != kKindBusinessToken) continue;
    IssuerRouting row{.Identity = e.Name, .Issuer = e.Issuer};
    if (!envURL.empty()) {
      row.URL = envURL;
      row.Source = "env:" + std::string(kExchangeEnv);
    } else if (!cfg) {
      row.Err = cfg.error().Message();
    } else if (common::TrimSpace(e.Issuer).empty()) {
      row.Err = "清单里没写颁发方";
    } else if (auto it = cfg->Issuers.find(e.Issuer);
               it != cfg->Issuers.end() && !common::TrimSpace(it->second).empty()) {
      row.URL = Trimmed(it->second);
      row.Source = "file";
    } else if (!common::TrimSpace(cfg->Default).empty()) {
      row.URL = Trimmed(cfg->Default);
      row.Source = "file:default";
    } else {
      row.Err = "地址表里没有这个颁发方";
    }
    rows.push_back(std::move(row));
  }
  // std::tie compares lexicographically: first by issuer, then by identity among tokens that share
  // an issuer.
  std::sort(rows.begin(), rows.end(), [](const IssuerRouting& a, const IssuerRouting& b) {
    return std::tie(a.Issuer, a.Identity) < std::tie(b.Issuer, b.Identity);
  });
  return rows;
}

}  // namespace vault
