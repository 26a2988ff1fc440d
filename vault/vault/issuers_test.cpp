/*
 * Tests the issuer table against the built-in ledger inside the temporary data directory that
 * VaultDirTest provides. The tests cover table loading and validation, the precedence of the
 * exchange variable over the file and of an issuer's own row over the default, and the errors for
 * unknown and non-exchangeable identities. They also check the order of routing rows and the
 * file-path override. Tables are written through WriteFileAtomic, and TearDown clears both
 * variables so that a setting from one test cannot leak into the next.
 */
#include "vault/vault/errors.h"
#include "vault/vault/issuers.h"
#include "vault/vault/test_env.h"

namespace vault {
namespace {

using common::Is;

class IssuersTest : public testing::VaultDirTest {
 protected:
  void Table(const std::string& text) {
    // The directory is made first because WriteFileAtomic puts its temporary file beside the
    // target; calling this again for a later table leaves the existing directory as it is.
    ASSERT_TRUE(MakeDirs(dir_));
    ASSERT_TRUE(WriteFileAtomic(Path("issuers.json"), text));
  }
  void TearDown() override {
    ::unsetenv("VEXO_EXCHANGE_URL");
    ::unsetenv("VEXO_ISSUERS_FILE");
    VaultDirTest::TearDown();
  }
};

TEST_F(IssuersTest, NoTableNoVariable) {
  auto cfg = LoadIssuers();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Schema, "vexo.issuers.v1");
  EXPECT_TRUE(cfg->Issuers.empty());
  auto url = IssuerURL("search-api-key");
  ASSERT_FALSE(url);
  EXPECT_TRUE(Is(url.error(), ErrNoIssuerAddress));
  EXPECT_EQ(url.error().Message(),
            "颁发方地址未配置：search-api-key 归 \"brisvane.gateway\" 颁发，而 " + Path("issuers.json") +
                " 里没有它的地址\n  写进去：{\"schema\":\"vexo.issuers.v1\",\"issuers\":{\"brisvane.gateway\":"
                "\"https://…/exchange\"}}\n  或本地一把梭：设 VEXO_EXCHANGE_URL 指向一个颁发服务");
  // With no table, every business-token row carries the missing-address error and has no URL.
  for (const auto& row : ResolveRouting()) {
    EXPECT_EQ(row.Err, "地址表里没有这个颁发方") << row.Identity;
    EXPECT_EQ(row.URL, "");
  }
}

TEST_F(IssuersTest, VariableOverridesEverything) {
  // A table that is not JSON shows that the variable is used without the file ever being read; if
  // it were read, LoadIssuers would fail here.
  Table("not json");
  ::setenv("VEXO_EXCHANGE_URL", " http://127.0.0.1:9/x ", 1);
  EXPECT_EQ(IssuerURL("nobody").value(), "http://127.0.0.1:9/x");
  EXPECT_EQ(IssuerURL("vexo-account").value(), "http://127.0.0.1:9/x");
  const auto rows = ResolveRouting();
  // Five is the number of business-token rows in the embedded ledger; credential rows get no
  // routing row.
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.Source, "env:VEXO_EXCHANGE_URL");
    EXPECT_EQ(row.URL, "http://127.0.0.1:9/x");
  }
}

TEST_F(IssuersTest, TableChecks) {
  struct Case {
    std::string text;
    // An empty `err` means the text must load; otherwise the message must start with `err`, so the
    // decoder's own detail after the prefix is left unpinned.
    std::string err;  // "" = loads
  } cases[] = {
      {R"({"issuers": {"a.b": "https://x  "}})", ""},
      {R"({"schema": "", "issuers": null, "default": "whatever"})", ""},
      {R"({"schema": "vexo.issuers.v2"})",
       "颁发方地址表 " + Path("issuers.json") + " 的 schema 是 \"vexo.issuers.v2\"，本程序只认 \"vexo.issuers.v1\""},
      {R"({"issuers": {"a.b": " https://x"}})",
       "颁发方地址表 " + Path("issuers.json") + "：\"a.b\" 的地址 \" https://x\" 不是 http/https 绝对地址"},
      {R"({"issuers": {"a.b": "HTTPS://x"}})",
       "颁发方地址表 " + Path("issuers.json") + "：\"a.b\" 的地址 \"HTTPS://x\" 不是 http/https 绝对地址"},
      {R"({"issuers": {"a.b": ""}})",
       "颁发方地址表 " + Path("issuers.json") + "：\"a.b\" 的地址 \"\" 不是 http/https 绝对地址"},
      {R"([)", "解析颁发方地址表 " + Path("issuers.json") + "："},
  };
  for (const auto& c : cases) {
    Table(c.text);
    auto cfg = LoadIssuers();
    if (c.err.empty()) {
      EXPECT_TRUE(cfg) << c.text << ": " << cfg.error().Message();
    } else {
      ASSERT_FALSE(cfg) << c.text;
      EXPECT_TRUE(cfg.error().Message().starts_with(c.err)) << cfg.error().Message();
    }
  }
}

TEST_F(IssuersTest, LookupAndRouting) {
  // Only the gateway issuer has a row, so quote-push-token, whose issuer is different, falls to
  // the trimmed default.
  Table(R"({"schema": "vexo.issuers.v1", "issuers": {"brisvane.gateway": "https://gw/ex  "},
            "default": " http://fallback "})");
  EXPECT_EQ(IssuerURL("search-api-key").value(), "https://gw/ex");
  EXPECT_EQ(IssuerURL("quote-push-token").value(), "http://fallback");
  auto cred = IssuerURL("vexo-account");
  ASSERT_FALSE(cred);
  EXPECT_TRUE(Is(cred.error(), ErrNotExchangeable));
  EXPECT_EQ(cred.error().Message(), "该标识不是业务令牌：vexo-account 是凭据（适用于 Brisvane账号体系），没有颁发方");
  auto unknown = IssuerOf("nope");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(Is(unknown.error(), ErrNotInLedger));
  EXPECT_EQ(unknown.error().Message(), "清单中无此凭据：nope");

  const auto rows = ResolveRouting();
  ASSERT_EQ(rows.size(), 5u);
  // Sorted by issuer, then identity, the two gateway tokens come first, search before wrendb; the
  // other three tokens each have a distinct issuer and use the default, so the loop can require
  // strictly rising issuers.
  EXPECT_EQ(rows[0].Issuer, "brisvane.gateway");
  EXPECT_EQ(rows[0].Identity, "search-api-key");
  EXPECT_EQ(rows[1].Identity, "wrendb-mcp-key");
  EXPECT_EQ(rows[1].Source, "file");
  EXPECT_EQ(rows[1].URL, "https://gw/ex");
  for (size_t i = 2; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Source, "file:default");
    EXPECT_EQ(rows[i].URL, "http://fallback");
    EXPECT_LT(rows[i - 1].Issuer, rows[i].Issuer);
  }
}

TEST_F(IssuersTest, FileVariable) {
  ::setenv("VEXO_ISSUERS_FILE", (root_ + "/absent.json").c_str(), 1);
  EXPECT_EQ(IssuersPath().value(), root_ + "/absent.json");
  EXPECT_TRUE(LoadIssuers());
  ASSERT_TRUE(WriteFileAtomic(root_ + "/t.json", R"({"issuers": {"brisvane.gateway": "http://a"}})"));
  ::setenv("VEXO_ISSUERS_FILE", (" " + root_ + "/t.json ").c_str(), 1);
  EXPECT_EQ(IssuerURL("wrendb-mcp-key").value(), "http://a");
  Table("{");
  const auto rows = ResolveRouting();  // the variable's file is used, not the broken one
  EXPECT_EQ(rows[0].URL, "http://a");
  ::setenv("VEXO_ISSUERS_FILE", root_.c_str(), 1);  // a directory: unreadable
  for (const auto& row : ResolveRouting()) EXPECT_TRUE(row.Err.starts_with("读颁发方地址表 ")) << row.Err;
}

}  // namespace
}  // namespace vault
