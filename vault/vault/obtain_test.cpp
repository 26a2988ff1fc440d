/*
 * Exercises Obtain against a fake issuer inside a per-test vault directory: a held token against a
 * pair, the expired last resort, exchanging the root account and its principal rule, refusals, and
 * the two-level token cache in memory and in the cache file. Each fixture test installs a fresh
 * fake, empties the memory cache on both ends, and uninstalls the fake afterwards, so the fake's
 * call count is the number of exchanges. forgetMemoryCache stands in for a new process that sees
 * only the file. Standalone tests cover usable's expiry rules and CleanText's masking and
 * escaping.
 */
#include "vault/vault/obtain.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "common/json_reader.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/test_env.h"
#include "vault/vault/util.h"

namespace vault {
namespace {

using common::Is;
using namespace std::chrono_literals;

// Stands in for the issuer: records the pairs it is asked to exchange.
class FakeExchanger : public Exchanger {
 public:
  // The call is recorded under the lock because concurrent Obtain calls may reach it together. The
  // delay lets overlapping callers pile up, and the failure text carries the password, a line
  // break, a tab and a terminal escape so the cleaning of issuer messages can be checked.
  common::Result<Exchanged> Exchange(std::string_view identity, std::string_view account,
                                     std::string_view password) override {
    {
      std::lock_guard lock(mu);
      calls.push_back(std::string(identity) + "/" + std::string(account) + "/" + std::string(password));
    }
    if (delay > 0ms) std::this_thread::sleep_for(delay);
    if (fail) return common::Fail("issuer down for " + std::string(password) + "\n  try:\tlater\x1b[2J");
    // The issuer's user is "u-" plus the account, which lets tests tell the returned user apart
    // from the pair's own account.
    return Exchanged{.User = "u-" + std::string(account), .Token = token, .ExpiresAt = expiresAt};
  }
  size_t Calls() {
    std::lock_guard lock(mu);
    return calls.size();
  }

  std::mutex mu;
  std::vector<std::string> calls;
  std::string token = "tok-1";
  std::optional<common::Instant> expiresAt;
  bool fail = false;
  std::chrono::milliseconds delay{0};
};

class ObtainTest : public testing::VaultDirTest {
 protected:
  void SetUp() override {
    VaultDirTest::SetUp();
    // The memory cache is process-wide, so it is emptied here and again in TearDown to keep one
    // test's tokens from reaching the next.
    forgetMemoryCache();
    fake_ = std::make_shared<FakeExchanger>();
    SetExchanger(fake_);
  }
  void TearDown() override {
    SetExchanger(nullptr);
    forgetMemoryCache();
    VaultDirTest::TearDown();
  }
  void Put(PutRequest r) {
    auto res = Update([&](Store& s) { return s.Put(r); });
    ASSERT_TRUE(res) << r.Name << ": " << res.error().Message();
  }
  void PutPair(const std::string& name, const std::string& identity, const std::string& account,
               const std::string& password, const std::string& principal = "") {
    Put({.Name = name, .Identity = identity, .Account = account, .Principal = principal,
         .Form = std::string(kFormAccountPassword), .Value = password});
  }
  std::string CacheText() {
    auto data = ReadFile(cachePath().value()).value();
    return data.value_or("<none>");
  }
  cacheFile CacheFile() {
    cacheFile f;
    auto r = common::json::Decode(CacheText(), f, common::json::Policy::kLenient);
    EXPECT_TRUE(r) << CacheText();
    return f;
  }

  std::shared_ptr<FakeExchanger> fake_;
};

TEST_F(ObtainTest, HeldTokenWinsOverAPair) {
  PutPair("P", "search-api-key", "acct", "pw");
  // An unexpired held token makes Obtain return during its first loop, before the pair is
  // considered, so no exchange happens.
  Put({.Name = "T", .Identity = "search-api-key", .ExpiresAt = "2099-01-01 00:00", .Form = "token", .Value = "held"});
  auto c = Obtain("search-api-key", "");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Value, "held");
  EXPECT_EQ(c->Source, "vault");
  EXPECT_EQ(fake_->Calls(), 0u);
}

TEST_F(ObtainTest, DeclaredFormComesFirst) {
  Put({.Name = "T", .Identity = "search-api-key", .Form = "token", .Value = "plain"});
  Put({.Name = "U", .Identity = "search-api-key", .Account = "a", .Form = "user-token", .Value = "user"});
  auto c = Obtain("search-api-key", "");
  ASSERT_TRUE(c) << c.error().Message();
  // The ledger declares user-token for this identity, so that row is moved ahead of the plain
  // token even though both are held and unexpired.
  EXPECT_EQ(c->Value, "user");
  EXPECT_EQ(c->Form, "user-token");
}

TEST_F(ObtainTest, ExpiredTokenIsTheLastResort) {
  // With no pair of its own and no root account stored, the only row is an expired token, which
  // comes back marked Expired rather than as an error.
  Put({.Name = "T", .Identity = "wrendb-mcp-key", .ExpiresAt = "2020-01-01 00:00", .Form = "token", .Value = "old"});
  auto c = Obtain("wrendb-mcp-key", "");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Value, "old");
  EXPECT_TRUE(c->Expired);
  EXPECT_EQ(fake_->Calls(), 0u);

  // With a root account the pair is exchanged, and a failed exchange does not fall back.
  PutPair("root", "vexo-account", "rootacct", "rootpw");
  // Once a root account exists its pair is exchanged, and a failed exchange returns the error
  // instead of the expired token.
  fake_->fail = true;
  auto failed = Obtain("wrendb-mcp-key", "");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), ErrExchangeUnavailable));
  // The password is masked and the terminal escape shown, but the hint's own layout stays.
  EXPECT_EQ(failed.error().Message(), "换取令牌的实现不可用：issuer down for ***\n  try:\tlater\\x1b[2J");
  ASSERT_EQ(fake_->Calls(), 1u);
  EXPECT_EQ(fake_->calls[0], "wrendb-mcp-key/rootacct/rootpw");  // the business token's identity is sent

  fake_->fail = false;
  auto ok = Obtain("wrendb-mcp-key", "");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Value, "tok-1");
  // The credential's account is the user the issuer returned, not the account of the exchanged
  // pair.
  EXPECT_EQ(ok->Account, "u-rootacct");
  EXPECT_EQ(ok->Form, "user-token");
  EXPECT_EQ(ok->Kind, "business-token");
  EXPECT_EQ(ok->Source, "exchange");
  EXPECT_FALSE(ok->Expired);
}

TEST_F(ObtainTest, CredentialsNeverExchange) {
  // This identity is a credential in the ledger, so even with a pair it fails with
  // ErrNotExchangeable, and the message quotes its AppliesTo text.
  PutPair("D", "datahost-account", "a", "p");
  auto c = Obtain("datahost-account", "");
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrNotExchangeable));
  EXPECT_NE(c.error().Message().find("DataHost行情站"), std::string::npos);

  // A held token of a credential identity is still returned, because an unexpired token row
  // returns before the kind check.
  Put({.Name = "L", .Identity = "llm-api-key", .Form = "token", .Value = "key"});
  auto held = Obtain("llm-api-key", "");
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(held->Value, "key");
  EXPECT_EQ(fake_->Calls(), 0u);
}

TEST_F(ObtainTest, RootAccountOfTheTokensPrincipal) {
  // The expired token's principal "b" becomes the principal, so b's root pair is exchanged
  // although a's pair is stored first.
  Put({.Name = "T", .Identity = "wrendb-mcp-key", .Principal = "b", .ExpiresAt = "2020-01-01 00:00", .Form = "token",
       .Value = "old"});
  PutPair("root-a", "vexo-account", "acct-a", "pw-a", "a");
  PutPair("root-b", "vexo-account", "acct-b", "pw-b", "b");
  auto c = Obtain("wrendb-mcp-key", "");
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_EQ(fake_->Calls(), 1u);
  EXPECT_EQ(fake_->calls[0], "wrendb-mcp-key/acct-b/pw-b");
  EXPECT_EQ(c->Principal, "b");
}

TEST_F(ObtainTest, AnotherPersonsRootAccountIsNeverUsed) {
  Put({.Name = "T", .Identity = "wrendb-mcp-key", .Principal = "b", .ExpiresAt = "2020-01-01 00:00", .Form = "token",
       .Value = "old"});
  PutPair("root-a", "vexo-account", "acct-a", "pw-a", "a");
  // Only a's root pair exists, and it belongs to another principal, so rootAccountPair gives
  // nothing and the expired token is the answer.
  auto c = Obtain("wrendb-mcp-key", "");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_TRUE(c->Expired);
  EXPECT_EQ(fake_->Calls(), 0u);
}

TEST_F(ObtainTest, NothingConfiguredNamesTheRootHint) {
  // With nothing stored, the ErrNotConfigured error from resolving is kept and the root-account
  // hint is appended on its own line.
  auto c = Obtain("wrendb-mcp-key", "");
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrNotConfigured));
  EXPECT_NE(c.error().Message().find("  或录根凭据供换取：credkeep set -i vexo-account <名称>"), std::string::npos);

  auto outside = Obtain("no-such-identity", "");
  ASSERT_FALSE(outside);
  // An identity outside the ledger keeps the ErrNotInLedger error from resolving rather than
  // getting the root hint.
  EXPECT_TRUE(Is(outside.error(), ErrNotInLedger)) << outside.error().Message();
}

TEST_F(ObtainTest, WithoutExchangerTheHookIsNamed) {
  // Without an exchanger a pair cannot be turned into a token, and the error names the hook to
  // install.
  SetExchanger(nullptr);
  PutPair("P", "search-api-key", "acct", "pw");
  auto c = Obtain("search-api-key", "");
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrExchangeUnavailable));
  EXPECT_NE(c.error().Message().find("secrets.SetExchanger"), std::string::npos);
}

TEST_F(ObtainTest, EmptyTokenIsARefusalAndNotCached) {
  PutPair("P", "search-api-key", "acct", "pw");
  // An empty token counts as a refusal: nothing reaches the cache file, and the next Obtain has to
  // exchange again, giving two calls.
  fake_->token = "";
  auto c = Obtain("search-api-key", "");
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrExchangeUnavailable));
  EXPECT_EQ(CacheText(), "<none>");
  fake_->token = "tok-2";
  ASSERT_TRUE(Obtain("search-api-key", ""));
  EXPECT_EQ(fake_->Calls(), 2u);
}

TEST_F(ObtainTest, ExchangedTokenIsCachedInMemoryAndFile) {
  PutPair("P", "search-api-key", "acct", "pw", "me");
  auto first = Obtain("search-api-key", "");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->ExpiresAt, "");

  auto again = Obtain("search-api-key", "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Value, "tok-1");
  EXPECT_EQ(fake_->Calls(), 1u);

  // Another process has only the file.
  forgetMemoryCache();
  auto fromFile = Obtain("search-api-key", "");
  ASSERT_TRUE(fromFile) << fromFile.error().Message();
  EXPECT_EQ(fromFile->Value, "tok-1");
  EXPECT_EQ(fromFile->Account, "u-acct");
  EXPECT_EQ(fromFile->Principal, "me");
  EXPECT_EQ(fromFile->Kind, "business-token");
  EXPECT_EQ(fromFile->Source, "exchange");
  EXPECT_EQ(fake_->Calls(), 1u);

  const std::string text = CacheText();
  EXPECT_EQ(text.find("tok-1"), std::string::npos) << "the token is stored sealed";
  EXPECT_EQ(Mode(cachePath().value()), 0600);
  const cacheFile f = CacheFile();
  EXPECT_EQ(f.Version, 1);
  // The key is the identity, the empty instance and the pair's account, joined with "|", which
  // gives the doubled bar.
  ASSERT_EQ(f.Tokens.count("search-api-key||acct"), 1u);
  const cacheEntry& e = f.Tokens.at("search-api-key||acct");
  EXPECT_EQ(e.Account, "u-acct");
  EXPECT_EQ(e.Principal, "me");
  EXPECT_EQ(e.Scheme, "aesgcm-keyfile");
  EXPECT_EQ(e.ExpiresAt, "");
  EXPECT_FALSE(e.CachedAt.empty());
}

TEST_F(ObtainTest, TokenAboutToExpireIsExchangedAgainAndLeavesTheFile) {
  PutPair("P", "search-api-key", "acct", "pw");
  // An expiry only 30 seconds away falls inside the 60-second slack, so the token is handed out
  // but stays out of the file and the next call exchanges again. With a two-hour expiry the fourth
  // call is served from the cache, leaving three exchanges.
  fake_->expiresAt = common::Instant::Now().Add(30s).value();
  ASSERT_TRUE(Obtain("search-api-key", ""));
  EXPECT_EQ(CacheFile().Tokens.count("search-api-key||acct"), 0u);
  ASSERT_TRUE(Obtain("search-api-key", ""));
  EXPECT_EQ(fake_->Calls(), 2u);

  fake_->expiresAt = common::Instant::Now().Add(2h).value();
  auto c = Obtain("search-api-key", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ExpiresAt, MinuteStamp(*fake_->expiresAt).value());
  ASSERT_TRUE(Obtain("search-api-key", ""));
  EXPECT_EQ(fake_->Calls(), 3u);
}

TEST_F(ObtainTest, BrokenCacheFilesAreMisses) {
  PutPair("P", "search-api-key", "acct", "pw");
  ASSERT_TRUE(MakeDirs(dir_));
  const std::string path = cachePath().value();
  {
    std::ofstream(path) << "not json {";
  }
  // The mode is set to 0600 so that only the broken content, not the file's permissions, is under
  // test.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(Obtain("search-api-key", ""));
  EXPECT_EQ(fake_->Calls(), 1u);
  EXPECT_EQ(CacheFile().Tokens.size(), 1u) << "replaced by a fresh file";

  // A foreign scheme, or a cipher made with another key file, is a miss too.
  for (int round = 0; round < 2; ++round) {
    cacheFile f = CacheFile();
    cacheEntry& e = f.Tokens.at("search-api-key||acct");
    if (round == 0) {
      e.Scheme = "plain";
    } else {
      std::string blob = Base64Decode(e.Cipher).value();
      blob.back() ^= 1;
      e.Cipher = Base64Encode(blob);
    }
    ASSERT_TRUE(WriteFileAtomic(path, common::json::Encode(f, {.indent = 2}).value()));
    // Without this the memory level would answer and the altered file would never be read.
    forgetMemoryCache();
    ASSERT_TRUE(Obtain("search-api-key", ""));
    EXPECT_EQ(fake_->Calls(), 2u + round);
  }
}

TEST_F(ObtainTest, ACacheFileOthersCouldWriteIsNeverUsed) {
  PutPair("P", "search-api-key", "acct", "pw");
  ASSERT_TRUE(Obtain("search-api-key", ""));
  forgetMemoryCache();
  const std::string path = cachePath().value();
  const std::string before = ReadFile(path).value().value();
  // Once the file is writable by others, Obtain fails with ErrUntrusted, neither using its token
  // nor exchanging afresh, and leaves the file's bytes unchanged.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  auto r = Obtain("search-api-key", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrUntrusted)) << r.error().Message();
  EXPECT_EQ(fake_->Calls(), 1u);  // neither its token nor a fresh exchange
  EXPECT_EQ(ReadFile(path).value().value(), before);
}

TEST_F(ObtainTest, ConcurrentCallersShareOneExchange) {
  PutPair("P", "search-api-key", "acct", "pw");
  // The 200 ms delay keeps the first exchange in flight while the other threads arrive, so they
  // wait on it or find its cached token, and the issuer sees one call.
  fake_->delay = 200ms;
  std::vector<std::thread> threads;
  // Every slot starts as a failure so that a thread that never stored its result fails the check.
  std::vector<common::Result<Credential>> results(4, common::Fail("unset"));
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = Obtain("search-api-key", ""); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fake_->Calls(), 1u);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Value, "tok-1");
  }
}

TEST(TokenCache, Usable) {
  const common::Instant now = ReadMinuteStamp("2030-06-01 12:00").value();
  const struct {
    const char* expiresAt;
    std::optional<common::Instant> cachedAt;
    bool want;
  } cases[] = {
      {"", now.Add(-11h).value(), true},
      {"", now.Add(-12h).value(), false},
      {"", std::nullopt, false},
      {"2030-06-01 12:02", std::nullopt, true},
      {"2030-06-01 12:01", std::nullopt, false},  // must outlive now by more than a minute
      {"2030-06-01 11:59", now, false},
      {"garbage", now, false},
      {"9999-12-31 23:59", std::nullopt, true},
      {"2263-01-01 00:00", std::nullopt, true},
      {"1677-09-21 00:12", std::nullopt, false},
      {"", ReadMinuteStamp("9999-12-31 23:59"), true},  // its age ends past the year 9999, unwrapped
  };
  for (const auto& c : cases) EXPECT_EQ(usable(c.expiresAt, c.cachedAt, now), c.want) << c.expiresAt;
}

TEST(CleanText, MasksSecretsAndEscapesControls) {
  // Every occurrence of a secret becomes "***", and an empty secret in the list masks nothing.
  EXPECT_EQ(CleanText("a pw b pw", {"pw", ""}), "a *** b ***");
  // ESC, tab, CR, LF and DEL are written out as escape text, so none of them acts on a terminal.
  EXPECT_EQ(CleanText("x\x1b[0m\ty\r\n\x7f", {}), "x\\x1b[0m\\ty\\r\\n\\x7f");
  EXPECT_EQ(CleanText("c1 \xc2\x9b here, 中文 kept", {}), "c1 \\u009b here, 中文 kept");
}

}  // namespace
}  // namespace vault
