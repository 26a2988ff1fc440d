/*
 * Checks the compiled-in ledger: its row counts and per-kind rules, exact lookups, the JSON
 * encoding of one entry, the near-name suggestions, and the refusal of a ledger text that does not
 * decode.
 */
#include <gtest/gtest.h>

#include <set>

#include "vault/vault/ledger.h"

namespace vault {
namespace {

TEST(Ledger, CompiledInRows) {
  const auto entries = Ledger();
  // The counts here and below (11 rows, 5 business tokens, 4 required, 1 external, 1 with an
  // account variable) pin the compiled-in list, so adding or removing a row means updating them.
  ASSERT_EQ(entries.size(), 11u);
  std::set<std::string> names;
  int business = 0, required = 0, external = 0, withAccountVar = 0;
  for (const auto& e : entries) {
    EXPECT_TRUE(names.insert(e.Name).second) << "duplicate " << e.Name;
    if (e.Kind == kKindBusinessToken) {
      ++business;
      EXPECT_NE(e.Issuer.find('.'), std::string::npos) << e.Name;
      EXPECT_FALSE(e.Env.empty()) << e.Name;
      EXPECT_TRUE(e.Stage == "test" || e.Stage == "mock") << e.Name;
    } else {
      EXPECT_EQ(e.Kind, kKindCredential);
      EXPECT_TRUE(e.Issuer.empty() && e.Stage.empty()) << e.Name;
      // A credential names an environment variable exactly when its form is not account-password.
      EXPECT_EQ(e.Env.empty(), e.Form == kFormAccountPassword) << e.Name;
    }
    required += e.Required;
    external += e.Scope == "external";
    withAccountVar += !e.EnvAccount.empty();
  }
  EXPECT_EQ(business, 5);
  EXPECT_EQ(required, 4);
  EXPECT_EQ(external, 1);
  EXPECT_EQ(withAccountVar, 1);

  const Entry* root = LookupEntry("vexo-account");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->AppliesTo, "Brisvane账号体系");
  const Entry* search = LookupEntry("search-api-key");
  const Entry* asset = LookupEntry("wrendb-mcp-key");
  ASSERT_TRUE(search && asset);
  EXPECT_EQ(search->Form, "user-token");
  EXPECT_EQ(search->EnvAccount, "VEXO_SEARCH_USER_ID");
  EXPECT_EQ(asset->Env, "VEXO_ASSET_API_KEY");
  EXPECT_EQ(search->Issuer, asset->Issuer);
  // Lookup compares exactly, so a name that differs only in case finds nothing.
  EXPECT_EQ(LookupEntry("Search-Api-Key"), nullptr);
}

// Issuer, stage and envAccount are empty here and so left out, while env stays as an empty string
// because its field is not marked omit-empty.
TEST(Ledger, EntryJsonLeavesEmptyOptionalKeysOut) {
  EXPECT_EQ(common::json::Encode(*LookupEntry("vexo-account")).value(),
            R"({"name":"vexo-account","kind":"credential","appliesTo":"Brisvane账号体系","form":"account-password",)"
            R"("env":"","scope":"internal","required":true,"users":["credkeep"],)"
            R"("purpose":"产品自有账号与密码，用来换取各业务令牌"})");
}

TEST(Ledger, Suggestions) {
  auto has = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  const auto mcp = suggest("MCP-Key");
  EXPECT_TRUE(has(mcp, "wrendb-mcp-key"));
  EXPECT_TRUE(has(mcp, "search-api-key"));  // through the part "key"
  EXPECT_FALSE(has(mcp, "vexo-account"));
  EXPECT_EQ(suggest("search_x"), std::vector<std::string>{"search-api-key"});
  EXPECT_TRUE(suggest("ab-cd").empty());
  EXPECT_EQ(suggest("account"), (std::vector<std::string>{"vexo-account", "datahost-account", "broker-account"}));
  // A wrong-case name gets every identity that shares a part with it, listed in ledger order
  // rather than by closeness.
  EXPECT_EQ(suggest("Search-Api-Key"),
            (std::vector<std::string>{"search-api-key", "wrendb-mcp-key", "llm-api-key", "embed-api-key",
                                      "telemetry-key"}));
}

TEST(Ledger, BrokenTextIsRefused) {
  // A name given as a number fails decoding, and the failure message keeps the ledger-damaged
  // prefix ahead of the decoder's error.
  auto r = DecodeLedger(R"({"schema": "x", "entries": [{"name": 3}]})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("secrets: 内嵌台账损坏：")) << r.error().Message();
}

}  // namespace
}  // namespace vault
