/*
 * Exercises ResolveAll and ResolveCredential against a temporary data directory. It covers stored
 * defaults that give one credential per form, the environment fallback when nothing is stored, and
 * a stored but undecryptable value that never falls back. It also checks the error kinds and exact
 * messages for unknown and unconfigured identities. Stored fills the store through Update before a
 * resolve, and every environment variable a test sets is unset again at its end.
 */
#include "vault/vault/errors.h"
#include "vault/vault/resolve.h"
#include "vault/vault/seal.h"
#include "vault/vault/test_env.h"

namespace vault {
namespace {

using common::Is;

class ResolveTest : public testing::VaultDirTest {
 protected:
  // All requests go through one Update call, so they are saved together; the first failing Put
  // aborts the whole change and the test reports the store's own message.
  void Stored(std::vector<PutRequest> puts) {
    auto r = Update([&](Store& s) -> common::Result<void> {
      for (const auto& p : puts) TR_TRY(s.Put(p));
      return {};
    });
    ASSERT_TRUE(r) << r.error().Message();
  }
};

// Both secrets share one identity but have different forms, so ResolveAll returns two credentials
// and ResolveCredential refuses to choose. The token's stamp lies in the past, so it comes back
// with Expired set.
TEST_F(ResolveTest, StoredDefaultsOnePerForm) {
  Stored({{.Name = "pw", .Identity = "vexo-account", .Account = "me", .Principal = "ann", .Value = "secret"},
          {.Name = "tok", .Identity = "vexo-account", .ExpiresAt = "2000-01-01 00:00", .Form = "token", .Value = "t"}});
  auto all = ResolveAll("vexo-account", "");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  const Credential& pw = (*all)[0];
  EXPECT_EQ(pw.Form, "account-password");
  EXPECT_EQ(pw.Name, "pw");
  EXPECT_EQ(pw.Kind, "credential");
  EXPECT_EQ(pw.Account, "me");
  EXPECT_EQ(pw.Value, "secret");
  EXPECT_EQ(pw.Source, "vault");
  EXPECT_TRUE((*all)[1].Expired);

  auto one = ResolveCredential("vexo-account", "");
  ASSERT_FALSE(one);
  EXPECT_TRUE(Is(one.error(), ErrAmbiguousForm));
  EXPECT_EQ(one.error().Message(),
            "配了多种形态：标识 \"vexo-account\" 配了多种形态（account-password、token），请用 ResolveAll 自行选择");

  // The identity is encoded under "name" and the stored secret under "secret". The expiry keys
  // appear only in the second payload, whose ExpiresAt is not empty.
  EXPECT_EQ(common::json::Encode(CredentialPayload(pw)).value(),
            R"({"account":"me","form":"account-password","kind":"credential","name":"vexo-account",)"
            R"("principal":"ann","secret":"pw","source":"vault","stage":"","value":"secret"})");
  EXPECT_EQ(common::json::Encode(CredentialPayload((*all)[1])).value(),
            R"({"account":"","expired":true,"expiresAt":"2000-01-01 00:00","form":"token","kind":"credential",)"
            R"("name":"vexo-account","secret":"tok","source":"vault","stage":"","value":"t"})");
}

// The spaces around the variable's value are trimmed. Setting the user variable as well changes
// the resolved form from token to user-token and fills Account.
TEST_F(ResolveTest, EnvironmentFallback) {
  ::setenv("VEXO_SEARCH_API_KEY", "  key-1 ", 1);
  auto c = ResolveCredential("search-api-key", "");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Form, "token");
  EXPECT_EQ(c->Value, "key-1");
  EXPECT_EQ(c->Account, "");
  EXPECT_EQ(c->Source, "env");
  EXPECT_EQ(c->Stage, "test");
  EXPECT_EQ(common::json::Encode(CredentialPayload(*c)).value(),
            R"({"account":"","form":"token","kind":"business-token","name":"search-api-key","secret":"",)"
            R"("source":"env","stage":"test","value":"key-1"})");

  ::setenv("VEXO_SEARCH_USER_ID", " u7 ", 1);
  c = ResolveCredential("search-api-key", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Form, "user-token");
  EXPECT_EQ(c->Account, "u7");

  // An instance never reads the environment.
  auto inst = ResolveCredential("search-api-key", "work");
  ASSERT_FALSE(inst);
  EXPECT_TRUE(Is(inst.error(), ErrNotConfigured));
  EXPECT_EQ(inst.error().Message(),
            "凭据未配置：search-api-key（实例 work）\n  录入：credkeep set -i search-api-key -inst work <名称>\n"
            "  本槽位不走环境变量兜底");

  ::setenv("VEXO_SEARCH_API_KEY", " \t ", 1);
  // A value of only white space counts as unset, so the message offers both the set command and
  // the variable.
  auto blank = ResolveCredential("search-api-key", "");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(),
            "凭据未配置：search-api-key\n  录入：credkeep set -i search-api-key <名称>\n  或设：VEXO_SEARCH_API_KEY");
  ::unsetenv("VEXO_SEARCH_USER_ID");
  ::unsetenv("VEXO_SEARCH_API_KEY");
}

// A stored value beats the environment. Once the key file is deleted, resolution fails as
// ErrUndecryptable instead of reading the variable, and no key file is recreated.
TEST_F(ResolveTest, StoredValueWinsAndUndecryptableNeverFallsBack) {
  ::setenv("VEXO_ASSET_API_KEY", "from-env", 1);
  Stored({{.Name = "asset", .Identity = "wrendb-mcp-key", .Value = "from-vault"}});
  EXPECT_EQ(ResolveCredential("wrendb-mcp-key", "").value().Value, "from-vault");
  ASSERT_EQ(::unlink(Path("secrets.key").c_str()), 0);
  auto r = ResolveCredential("wrendb-mcp-key", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrUndecryptable));
  EXPECT_FALSE(std::filesystem::exists(Path("secrets.key")));
  ::unsetenv("VEXO_ASSET_API_KEY");
}

// An unknown identity fails as not in the ledger, with a near spelling suggested only when one
// exists. An identity known only to the store, with no default for the empty instance, fails as
// not configured.
TEST_F(ResolveTest, NotConfigured) {
  auto unknown = ResolveAll("Search-X", "");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(Is(unknown.error(), ErrNotInLedger));
  EXPECT_EQ(unknown.error().Message(), "清单中无此凭据：\"Search-X\"，近似：search-api-key");
  EXPECT_EQ(ResolveAll("zz", "").error().Message(), "清单中无此凭据：\"zz\"");

  auto noEnv = ResolveAll("vexo-account", "");
  EXPECT_EQ(noEnv.error().Message(),
            "凭据未配置：vexo-account\n  录入：credkeep set -i vexo-account <名称>\n  本条不接受环境变量");

  // An identity that only the store knows.
  Stored({{.Name = "K1", .Identity = "mine", .Instance = "a", .Value = "v"}});
  auto own = ResolveAll("mine", "");
  ASSERT_FALSE(own);
  EXPECT_TRUE(Is(own.error(), ErrNotConfigured));

  // A damaged store file is the load error.
  ASSERT_TRUE(WriteFileAtomic(Path("secrets.json"), "{"));
  // A store file that is not valid JSON surfaces as the load error rather than as not configured.
  auto damaged = ResolveAll("mine", "a");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().Message().starts_with("密钥库损坏（"));
}

}  // namespace
}  // namespace vault
