/*
 * Holds the list of known identities as embedded JSON, decodes it once into a function-local
 * static vector, and answers exact lookups and fuzzy suggestions from it. The decode is forced
 * during static initialisation, so a damaged list stops the program with exit status 2 before any
 * command runs. LookupEntry hands out pointers into that static vector, which stay valid for the
 * program's life; Ledger hands out a copy.
 */
#include "vault/vault/ledger.h"

#include <cstdio>
#include <cstdlib>

#include "common/format.h"
#include "common/json_reader.h"
#include "common/text.h"

namespace vault {

namespace {

// The product's service list. Three rows are named by code: vexo-account (the root
// credential), search-api-key and wrendb-mcp-key.
constexpr std::string_view kLedgerText = R"json({
  "schema": "vexo/secret-ledger@2",
  "entries": [
    {"name": "vexo-account", "kind": "credential", "appliesTo": "Brisvane账号体系", "form": "account-password",
     "env": "", "scope": "internal", "required": true, "users": ["credkeep"],
     "purpose": "产品自有账号与密码，用来换取各业务令牌"},
    {"name": "search-api-key", "kind": "business-token", "issuer": "brisvane.gateway", "form": "user-token",
     "stage": "test", "env": "VEXO_SEARCH_API_KEY", "envAccount": "VEXO_SEARCH_USER_ID", "scope": "internal",
     "required": true, "users": ["websearch"], "purpose": "网页搜索服务的用户号与令牌"},
    {"name": "wrendb-mcp-key", "kind": "business-token", "issuer": "brisvane.gateway", "form": "token",
     "stage": "test", "env": "VEXO_ASSET_API_KEY", "scope": "internal", "required": true, "users": ["aiquery"],
     "purpose": "数据资产查询服务的令牌"},
    {"name": "quote-push-token", "kind": "business-token", "issuer": "brisvane.market", "form": "token",
     "stage": "mock", "env": "VEXO_QUOTE_PUSH_TOKEN", "scope": "internal", "required": false,
     "users": ["datafeed"], "purpose": "行情推送通道的令牌"},
    {"name": "report-feed-token", "kind": "business-token", "issuer": "brisvane.research", "form": "token",
     "stage": "mock", "env": "VEXO_REPORT_FEED_TOKEN", "scope": "internal", "required": false,
     "users": ["aiquery"], "purpose": "研报订阅服务的令牌"},
    {"name": "alert-hook-token", "kind": "business-token", "issuer": "brisvane.notify", "form": "token",
     "stage": "mock", "env": "VEXO_ALERT_HOOK_TOKEN", "scope": "internal", "required": false,
     "users": ["toolrelay"], "purpose": "预警消息推送的令牌"},
    {"name": "datahost-account", "kind": "credential", "appliesTo": "DataHost行情站", "form": "account-password",
     "env": "", "scope": "internal", "required": true, "users": ["datafeed"],
     "purpose": "行情站的登录账号与密码"},
    {"name": "broker-account", "kind": "credential", "appliesTo": "券商交易柜台", "form": "account-password",
     "env": "", "scope": "external", "required": false, "users": ["toolrelay"],
     "purpose": "券商柜台的资金账号与密码"},
    {"name": "llm-api-key", "kind": "credential", "appliesTo": "大模型推理服务", "form": "token",
     "env": "VEXO_LLM_API_KEY", "scope": "internal", "required": false, "users": ["aiquery"],
     "purpose": "大模型推理服务的接口密钥"},
    {"name": "embed-api-key", "kind": "credential", "appliesTo": "向量嵌入服务", "form": "token",
     "env": "VEXO_EMBED_API_KEY", "scope": "internal", "required": false, "users": ["aiquery"],
     "purpose": "向量嵌入服务的接口密钥"},
    {"name": "telemetry-key", "kind": "credential", "appliesTo": "运行遥测平台", "form": "token",
     "env": "VEXO_TELEMETRY_KEY", "scope": "internal", "required": false, "users": ["toolrelay", "credkeep"],
     "purpose": "运行遥测上报的写入密钥"}
  ]
})json";

// Mirrors the document's top level; only Entries is returned, and Schema is decoded and then
// dropped.
struct LedgerFile {
  std::string Schema;
  std::vector<Entry> Entries;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("schema", &LedgerFile::Schema), Field("entries", &LedgerFile::Entries)};
  }
};

const std::vector<Entry>& TheLedger() {
  // A function-local static is initialised once, thread-safely under C++ rules, on the first call,
  // whether that comes from the start-up initialiser or an earlier lookup.
  static const std::vector<Entry> ledger = [] {
    auto decoded = DecodeLedger(kLedgerText);
    if (!decoded) {
      std::fprintf(stderr, "%s\n", decoded.error().Message().c_str());
      // The decoder's message goes to standard error and the process exits with status 2, so no
      // caller ever sees a partly built ledger.
      std::exit(2);
    }
    return std::move(*decoded);
  }();
  return ledger;
}

// Decoded while the program starts, before any command runs.
[[maybe_unused]] const bool kLedgerReady = (TheLedger(), true);

}  // namespace

common::Result<std::vector<Entry>> DecodeLedger(std::string_view text) {
  LedgerFile file;
  auto r = common::json::Decode(text, file, common::json::Policy::kLenient);
  if (!r) return common::Fail(common::Errorf("secrets: 内嵌台账损坏：%v", r.error().Message()));
  return std::move(file.Entries);
}

const Entry* LookupEntry(std::string_view name) {
  for (const Entry& e : TheLedger()) {
    // The match is exact and case-sensitive, and the first hit wins; the returned pointer stays
    // valid because the static vector is never changed.
    if (e.Name == name) return &e;
  }
  return nullptr;
}

// A copy is returned, so callers may sort or edit it without touching the shared list.
std::vector<Entry> Ledger() { return TheLedger(); }

std::vector<std::string> suggest(std::string_view name) {
  const std::string query = common::AsciiLower(name);
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Splits the lowered query at '-' and '_' into parts, dropping empty ones; the i == size step
  // closes the last part, so "Search__API" gives "search" and "api".
  for (size_t i = 0; i <= query.size(); ++i) {
    if (i == query.size() || query[i] == '-' || query[i] == '_') {
      if (i > start) parts.emplace_back(std::string_view(query).substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<std::string> out;
  for (const Entry& e : TheLedger()) {
    const std::string lowered = common::AsciiLower(e.Name);
    // A name matches when either string contains the other: "wrendb" lies within "wrendb-mcp-key",
    // and "search-api-key-old" contains "search-api-key". An empty query lies within every name,
    // so it suggests all of them.
    bool hit = lowered.find(query) != std::string::npos || query.find(lowered) != std::string::npos;
    for (size_t i = 0; !hit && i < parts.size(); ++i) {
      // Failing that, a part of at least three characters found inside the name counts: "my_api"
      // hits every name containing "api", while the part "my" is too short to count.
      hit = parts[i].size() >= 3 && lowered.find(parts[i]) != std::string::npos;
    }
    if (hit) out.push_back(e.Name);
  }
  // Suggestions come out in ledger order, with no ranking and no duplicates, since each entry is
  // visited once.
  return out;
}

}  // namespace vault
