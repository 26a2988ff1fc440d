#include "common/format.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/store.h"
#include "vault/vault/test_env.h"

namespace vault {
namespace {

using common::Is;

class OperationsTest : public testing::VaultDirTest {
 protected:
  // Stops the test at once on failure, printing the name and the message.
  void Put(PutRequest r) {
    auto res = store_.Put(r);
    ASSERT_TRUE(res) << r.Name << ": " << res.error().Message();
  }
  // Returns a placeholder error when Put unexpectedly succeeds, so callers that compare messages
  // fail on the text.
  common::Error PutFails(PutRequest r) {
    auto res = store_.Put(r);
    EXPECT_FALSE(res) << r.Name;
    return res ? common::Error("no error") : res.error();
  }
  // Keys take the form identity|form when the instance is empty, as in every test here.
  std::string DefaultOf(const std::string& key) {
    auto it = store_.Defaults.find(key);
    return it == store_.Defaults.end() ? "<none>" : it->second;
  }
  Store store_ = emptyStore();
};

// search-api-key is a business-token identity, so giving an account infers user-token and puts K3
// in a separate slot. K2 is stored but does not take over K1's default.
TEST_F(OperationsTest, FirstSecretOfASlotBecomesItsDefault) {
  Put({.Name = "K1", .Identity = "search-api-key", .Value = "v1"});
  Put({.Name = "K2", .Identity = "search-api-key", .Value = "v2"});
  Put({.Name = "K3", .Identity = "search-api-key", .Account = "u1", .Value = "v3"});
  EXPECT_EQ(store_.Secrets.at("K1").Form, "token");
  EXPECT_EQ(store_.Secrets.at("K3").Form, "user-token");
  EXPECT_EQ(DefaultOf("search-api-key|token"), "K1");
  EXPECT_EQ(DefaultOf("search-api-key|user-token"), "K3");
  EXPECT_EQ(store_.Reveal("K2").value(), "v2");
  EXPECT_EQ(store_.RevealPair("K3").value(), (std::pair<std::string, std::string>{"u1", "v3"}));
}

// The cases walk inferForm's branches. "my-thing" is unknown to the ledger, so a blank account " "
// still gives token. search-api-key gives token or user-token. vexo-account gives account-password
// only with an account, and otherwise empty, unless an existing form such as dsn is passed in.
TEST_F(OperationsTest, FormInference) {
  struct Case {
    std::string identity, account, existing, want;
  } cases[] = {
      {"", "", "", "token"},
      {"my-thing", " ", "", "token"},
      {"my-thing", "bob", "", "account-password"},
      {"search-api-key", "", "", "token"},
      {"search-api-key", "u", "", "user-token"},
      {"vexo-account", "u", "", "account-password"},
      {"vexo-account", "", "", ""},
      {"vexo-account", "", "dsn", "dsn"},
  };
  for (const auto& c : cases) EXPECT_EQ(inferForm(c.identity, c.account, c.existing), c.want) << c.identity;
}

// K1, bound to x, makes x an identity, so a new secret named "x" is refused.
TEST_F(OperationsTest, PutRefusals) {
  Put({.Name = "K1", .Identity = "x", .Value = "v"});
  struct Case {
    PutRequest req;
    const common::Error* sentinel;
    std::string message;
  } cases[] = {
      {{.Name = "  "}, nullptr, "名称不能为空"},
      {{.Name = "K9", .Instance = "a"}, nullptr, "实例只能随标识一起给：-inst 需要 -i"},
      {{.Name = "search-api-key"}, &ErrNameIsIdentity, "名称与标识重名：\"search-api-key\" 已经是一个标识"},
      {{.Name = "x"}, &ErrNameIsIdentity, "名称与标识重名：\"x\" 已经是一个标识"},
      {{.Name = "K9", .KeepValue = true}, &ErrNoSecret, "库中无此密钥：\"K9\" 不在库里，没有可保留的值"},
      {{.Name = "K9", .Identity = "K1"}, &ErrNameIsIdentity, "名称与标识重名：\"K1\" 已经是一个名称，不能同时当标识"},
      {{.Name = "K9", .Identity = "K9"}, &ErrNameIsIdentity, "名称与标识重名：\"K9\" 不能同时当自己的标识"},
      {{.Name = "K9", .Identity = "vexo-account"}, nullptr,
       "推断不出形态，请显式指定（token | user-token | account-password | dsn）"},
      {{.Name = "K9", .Form = "password"}, nullptr,
       "形态 \"password\" 不在封闭集里（token | user-token | account-password | dsn）"},
  };
  // The count must stay unchanged after every case, which shows that no refusal stored anything.
  const auto before = store_.Secrets.size();
  for (const auto& c : cases) {
    common::Error err = PutFails(c.req);
    EXPECT_EQ(err.Message(), c.message);
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(Is(err, *c.sentinel)) << c.message;
    }
  }
  EXPECT_EQ(store_.Secrets.size(), before);
}

TEST_F(OperationsTest, UpdatesKeepWhatIsNotGiven) {
  // Identity x is unknown to the ledger and an account is given, so the form infers to
  // account-password. The account will be trimmed while the note keeps its spaces.
  Put({.Name = "K1", .Identity = "x", .Instance = "i", .Account = " acct ", .Principal = "p", .ExpiresAt = "2030-01-01 00:00",
       .Note = " n ", .Value = "v1"});
  // A marker SavedAt shows whether the next Put restamps it.
  store_.Secrets.at("K1").SavedAt = "old";
  const std::string cipher = store_.Secrets.at("K1").Cipher;
  // Only a new value is given, so every other field must survive from the first Put, while SavedAt
  // is restamped.
  Put({.Name = "K1", .Value = "v2"});
  Secret s = store_.Secrets.at("K1");
  EXPECT_EQ(s.Identity, "x");
  EXPECT_EQ(s.Instance, "i");
  EXPECT_EQ(s.Form, "account-password");
  EXPECT_EQ(s.Account, "acct");
  EXPECT_EQ(s.Principal, "p");
  EXPECT_EQ(s.ExpiresAt, "2030-01-01 00:00");
  EXPECT_EQ(s.Note, " n ");
  EXPECT_NE(s.SavedAt, "old");
  EXPECT_EQ(store_.Reveal("K1").value(), "v2");

  store_.Secrets.at("K1").SavedAt = "old";
  const std::string cipher2 = store_.Secrets.at("K1").Cipher;
  // KeepValue keeps the cipher and SavedAt while Account changes and the clear flags empty
  // principal and note.
  Put({.Name = "K1", .Account = "new", .ClearPrincipal = true, .ClearNote = true, .KeepValue = true});
  s = store_.Secrets.at("K1");
  EXPECT_EQ(s.Account, "new");
  EXPECT_EQ(s.SavedAt, "old");
  EXPECT_EQ(s.Cipher, cipher2);
  EXPECT_EQ(s.Principal, "");
  EXPECT_EQ(s.Note, "");
  // cipher (for v1) and cipher2 (for v2) differ, so the equality check above can pass only because
  // KeepValue left the cipher alone.
  EXPECT_NE(cipher, cipher2);
}

// The hand-off follows byte order, not insertion order: K1, K3 and K2 are put in that order, yet
// x|token passes from K1 to K2.
TEST_F(OperationsTest, ChangingTheSlotHandsTheDefaultOn) {
  Put({.Name = "K1", .Identity = "x", .Value = "v"});
  Put({.Name = "K3", .Identity = "x", .Value = "v"});
  Put({.Name = "K2", .Identity = "x", .Value = "v"});
  // Changing K1's form to dsn moves it to slot x|dsn, where it is the only secret and so the
  // default.
  Put({.Name = "K1", .Form = "dsn", .KeepValue = true});
  EXPECT_EQ(DefaultOf("x|token"), "K2");
  EXPECT_EQ(DefaultOf("x|dsn"), "K1");
  // Moving the default to another identity.
  ASSERT_TRUE(store_.SetDefault("y", "K2"));
  // K2 leaving x hands x|token to K3, the only token secret left under x, since K1 now sits in
  // dsn.
  EXPECT_EQ(DefaultOf("x|token"), "K3");
  EXPECT_EQ(DefaultOf("y|token"), "K2");
  ASSERT_TRUE(store_.SetDefault("z", "K3"));
  // Once K3 has left too, no token secret remains under x and the slot has no default.
  EXPECT_EQ(DefaultOf("x|token"), "<none>");
  // SetDefault replaces an existing default.
  Put({.Name = "K4", .Identity = "z", .Value = "v"});
  // Put does not displace K3 as the default of z|token; only SetDefault does.
  EXPECT_EQ(DefaultOf("z|token"), "K3");
  ASSERT_TRUE(store_.SetDefault("z", "K4"));
  EXPECT_EQ(DefaultOf("z|token"), "K4");

  // A name cannot be used as an identity, whichever secret it would point to.
  auto e1 = store_.SetDefault("K1", "K4");
  ASSERT_FALSE(e1);
  EXPECT_EQ(e1.error().Message(), "名称与标识重名：\"K1\" 是一个名称，不是标识");
  auto e2 = store_.SetDefault("z", "nope");
  ASSERT_FALSE(e2);
  EXPECT_TRUE(Is(e2.error(), ErrNoSecret));
  EXPECT_EQ(e2.error().Message(), "库中无此密钥：\"nope\"");
}

// "K10" sorts before "K2" by bytes, so it succeeds K1.
TEST_F(OperationsTest, RemovingTheDefaultPicksTheNextByByteOrder) {
  for (const char* n : {"K1", "K2", "K10"}) Put({.Name = n, .Identity = "x", .Value = "v"});
  ASSERT_TRUE(store_.Remove("K1"));
  EXPECT_EQ(DefaultOf("x|token"), "K10");
  ASSERT_TRUE(store_.Remove("K2"));
  // Removing a secret that is not the default leaves the default alone.
  EXPECT_EQ(DefaultOf("x|token"), "K10");
  ASSERT_TRUE(store_.Remove("K10"));
  EXPECT_EQ(DefaultOf("x|token"), "<none>");
  auto r = store_.Remove("K10");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNoSecret));
}

// tok expired in 2000 and pw has an account, so x holds a token slot and an account-password slot.
// "other" lives under instance b and is not among the rows for the empty instance.
TEST_F(OperationsTest, RevealAll) {
  Put({.Name = "tok", .Identity = "x", .ExpiresAt = "2000-01-01 00:00", .Value = "t"});
  Put({.Name = "pw", .Identity = "x", .Account = "me", .Principal = "ann", .Value = "p"});
  Put({.Name = "other", .Identity = "x", .Instance = "b", .Value = "o"});
  auto rows = store_.RevealAll("x", "");
  ASSERT_TRUE(rows) << rows.error().Message();
  // Two rows, in byte order of form: account-password first, token second.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Form, "account-password");
  EXPECT_EQ((*rows)[0].Account, "me");
  EXPECT_EQ((*rows)[0].Principal, "ann");
  EXPECT_EQ((*rows)[0].Value, "p");
  EXPECT_EQ((*rows)[1].Name, "tok");
  EXPECT_TRUE((*rows)[1].Expired);
  // Instance b gives its own rows; "other" is the only secret there.
  EXPECT_EQ(store_.RevealAll("x", "b").value().at(0).Value, "o");

  auto none = store_.RevealAll("y", "");
  EXPECT_EQ(none.error().Message(), "库中无此密钥：标识 \"y\" 下没有密钥");
  auto noneInst = store_.RevealAll("x", "c");
  EXPECT_EQ(noneInst.error().Message(), "库中无此密钥：标识 \"x\" 实例 \"c\" 下没有密钥");

  // A slot without default is skipped; no row at all is its own error.
  store_.Defaults.erase("x|token");
  // Erasing one default makes RevealAll skip that form instead of failing.
  EXPECT_EQ(store_.RevealAll("x", "").value().size(), 1u);
  store_.Defaults.erase("x|account-password");
  EXPECT_EQ(store_.RevealAll("x", "").error().Message(), "库中无此密钥：标识 \"x\" 下没有可用的默认");

  // A dangling default is reported, without sentinel.
  store_.Defaults["x|token"] = "ghost";
  // A default pointing at a missing name fails RevealAll outright, unlike a missing default.
  auto dangling = store_.RevealAll("x", "");
  ASSERT_FALSE(dangling);
  EXPECT_FALSE(Is(dangling.error(), ErrNoSecret));
  EXPECT_EQ(dangling.error().Message(), "库不一致：标识 \"x\" 的 token 默认指向不存在的名称 \"ghost\"");
}

// tok's cipher is replaced by bytes the key cannot open. Because tok is the token default,
// RevealAll fails instead of returning pw's row alone.
TEST_F(OperationsTest, RevealAllFailsOnAnUndecryptableDefault) {
  Put({.Name = "pw", .Identity = "x", .Account = "me", .Value = "p"});
  Put({.Name = "tok", .Identity = "x", .Value = "t"});
  store_.Secrets.at("tok").Cipher = Base64Encode(std::string(40, 'z'));
  auto rows = store_.RevealAll("x", "");
  ASSERT_FALSE(rows);
  EXPECT_TRUE(Is(rows.error(), ErrUndecryptable));
}

// With the key file gone while K1 is still sealed, sealing K2 must neither create a new key nor
// store K2.
TEST_F(OperationsTest, SealingNeverSplitsTheStoreAcrossKeys) {
  Put({.Name = "K1", .Value = "v"});
  ASSERT_EQ(::unlink(Path("secrets.key").c_str()), 0);
  common::Error err = PutFails({.Name = "K2", .Value = "w"});
  EXPECT_TRUE(Is(err, ErrUndecryptable)) << err.Message();
  EXPECT_FALSE(std::filesystem::exists(Path("secrets.key")));
  EXPECT_FALSE(store_.Secrets.contains("K2"));
  // Keeping the value seals nothing and still works.
  Put({.Name = "K1", .Note = "n", .KeepValue = true});
}

// A well-formed key that opens no stored record is refused for new values and for updated values
// alike. KeepValue still works because it seals nothing.
TEST_F(OperationsTest, AKeyThatOpensNothingStoredSealsNothing) {
  Put({.Name = "K1", .Value = "v1"});
  const std::string key = ReadFile(Path("secrets.key")).value().value();
  ASSERT_TRUE(WriteFileAtomic(Path("secrets.key"), std::string(32, 'k')));  // well formed, but another key
  common::Error err = PutFails({.Name = "K2", .Value = "v2"});
  EXPECT_TRUE(Is(err, ErrUndecryptable)) << err.Message();
  EXPECT_EQ(err.Message(), "密文无法解开：密钥文件 " + Path("secrets.key") +
                               " 解不开库中已有的密钥（如 \"K1\"），不拿它加密新值，免得一个库里混着两把密钥\n"
                               "  放回原来的密钥文件再试");
  // An update that supplies a new value is refused in the same way as a new name.
  EXPECT_TRUE(PutFails({.Name = "K1", .Value = "v1b"}).Message().starts_with("密文无法解开：密钥文件"));
  EXPECT_FALSE(store_.Secrets.contains("K2"));
  Put({.Name = "K1", .Note = "n", .KeepValue = true});  // seals nothing

  // Putting the original key back makes K1 readable again.
  ASSERT_TRUE(WriteFileAtomic(Path("secrets.key"), key));
  EXPECT_EQ(store_.Reveal("K1").value(), "v1");
  // One record that opens is enough; records of another scheme are not counted.
  store_.Secrets["BAD"] = Secret{.Form = "token", .Scheme = std::string(kScheme), .Cipher = Base64Encode(std::string(40, 'z'))};
  store_.Secrets["OLD"] = Secret{.Form = "token", .Scheme = "dpapi", .Cipher = "AAAA"};
  Put({.Name = "K2", .Value = "v2"});
  // After these erasures only OLD is left, and its scheme differs, so nothing of this scheme is
  // sealed and K3 seals and reads back.
  store_.Secrets.erase("K1");
  store_.Secrets.erase("K2");
  store_.Secrets.erase("BAD");
  Put({.Name = "K3", .Value = "v3"});
  EXPECT_EQ(store_.Reveal("K3").value(), "v3");
}

// Exactly maxTextBytes (4096) and maxValueBytes (1048576) are accepted, and one byte more is
// refused with the field's label. Name and identity swap their first byte so that they differ, as
// Put requires, while staying at the limit.
TEST_F(OperationsTest, StoredTextsAreBoundedAndPrintable) {
  const std::string text(maxTextBytes, 't');
  const std::string value(maxValueBytes, 'v');
  Put({.Name = "N" + text.substr(1), .Identity = "I" + text.substr(1), .Instance = text, .Account = text,
       .Principal = text, .Note = text, .Value = value});
  // Values are checked only for size and UTF-8, so terminal escapes and C1 bytes are stored.
  Put({.Name = "K1", .Value = "line one\nline two\x1b[2J\t\xc2\x9b"});  // a value may hold anything that is UTF-8
  struct Case {
    PutRequest req;
    std::string message;
  } cases[] = {
      {{.Name = text + "x"}, "名称太长：4097 字节，上限 4096 字节"},
      {{.Name = "K9", .Identity = text + "x"}, "标识太长：4097 字节，上限 4096 字节"},
      {{.Name = "K9", .Identity = "i", .Instance = text + "x"}, "实例太长：4097 字节，上限 4096 字节"},
      {{.Name = "K9", .Account = text + "x"}, "账号太长：4097 字节，上限 4096 字节"},
      {{.Name = "K9", .Principal = text + "x"}, "主体太长：4097 字节，上限 4096 字节"},
      {{.Name = "K9", .Note = text + "x"}, "备注太长：4097 字节，上限 4096 字节"},
      {{.Name = "K9", .Value = value + "x"}, "值太长：1048577 字节，上限 1048576 字节（1 MiB）"},
      {{.Name = "EVIL\x1b]0;title\a\nFAKE-LINE"},
       "名称里有控制字符：\"EVIL\\x1b]0;title\\a\\nFAKE-LINE\"；列出时它们会操纵终端，不收"},
      {{.Name = "K9", .Identity = "a\tb"}, "标识里有控制字符：\"a\\tb\"；列出时它们会操纵终端，不收"},
      {{.Name = "K9", .Identity = "i", .Instance = "\x7f"}, "实例里有控制字符：\"\\x7f\"；列出时它们会操纵终端，不收"},
      {{.Name = "K9", .Account = "a\xc2\x9b"}, "账号里有控制字符：\"a\\u009b\"；列出时它们会操纵终端，不收"},
      {{.Name = "K9", .Principal = "p\r"}, "主体里有控制字符：\"p\\r\"；列出时它们会操纵终端，不收"},
      {{.Name = "K9", .Note = "note\x1b[2J"}, "备注里有控制字符：\"note\\x1b[2J\"；列出时它们会操纵终端，不收"},
      {{.Name = "K9", .Note = "\xff"}, "备注不是合法的 UTF-8 文本：\"\\xff\""},
      {{.Name = "K9", .Value = "\xff"}, "值不是合法的 UTF-8 文本：库与迁移包都是 JSON 文本，装不下它"},
  };
  const auto before = store_.Secrets.size();
  // Every case must fail with its exact message, and the count must not change.
  for (const auto& c : cases) EXPECT_EQ(PutFails(c.req).Message(), c.message);
  EXPECT_EQ(store_.Secrets.size(), before);
}

// Keeps saving until the file would exceed maxStoreBytes. saved ends as the loop index of the
// first refused Save: five values on disk, with BIG5 only in memory.
TEST_F(OperationsTest, SavesNeverGrowTheStoreBeyondWhatAPackageCarries) {
  const std::string value(maxValueBytes, 'v');
  int saved = 0;
  common::Result<void> r;
  for (; saved < 10; ++saved) {
    Put({.Name = "BIG" + std::to_string(saved), .Value = value});
    if (r = store_.Save(); !r) break;
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(saved, 5);  // a 1 MiB value takes about 1.4 MB in the file
  EXPECT_TRUE(r.error().Message().starts_with("库文件 " + Path("secrets.json") + " 会超过 8 MiB 上限（")) << r.error().Message();
  EXPECT_LE(std::filesystem::file_size(Path("secrets.json")), maxStoreBytes);
  // The refused Save left the file as it was, so a fresh Load lacks BIG5. Removing BIG5 from
  // memory lets the next Save fit again.
  EXPECT_FALSE(Load().value().Secrets.contains("BIG5"));
  ASSERT_TRUE(store_.Remove("BIG5"));
  ASSERT_TRUE(store_.Save());
}

// Expected order: the bound identities first (b before search-api-key), then within search-api-key
// the empty instance before "i", then the unbound aaa and loose by name.
TEST_F(OperationsTest, ListOrder) {
  Put({.Name = "loose", .Value = "v"});
  Put({.Name = "b2", .Identity = "b", .Value = "v"});
  Put({.Name = "b1", .Identity = "b", .Value = "v"});
  Put({.Name = "a-inst", .Identity = "search-api-key", .Instance = "i", .Principal = "ann", .Value = "v"});
  Put({.Name = "a-def", .Identity = "search-api-key", .Value = "v"});
  Put({.Name = "aaa", .Value = "v"});
  auto items = store_.List();
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"b2", "b1", "a-def", "a-inst", "aaa", "loose"}));
  // b is unknown to the ledger while search-api-key is known. b2 is the default of b|token because
  // it was put first.
  EXPECT_FALSE(items[0].InLedger);
  EXPECT_TRUE(items[0].Default);
  EXPECT_FALSE(items[1].Default);
  EXPECT_TRUE(items[2].InLedger);
  EXPECT_TRUE(items[3].Default);
  EXPECT_EQ(FilterItems(items, "ann").size(), 1u);
  EXPECT_TRUE(FilterItems(items, "bob").empty());
  // The expected JSON has no keys for a-inst's empty account, expiry and note, nor for its false
  // Expired flag.
  EXPECT_EQ(common::json::Encode(items[3]).value(),
            R"({"name":"a-inst","identity":"search-api-key","instance":"i","form":"token","principal":"ann",)"
            R"("default":true,"savedAt":")" +
                items[3].SavedAt + R"(","inLedger":true})");
}

// The failing callback puts K2 successfully, then fails on an empty name. K2 must not reach the
// file, which shows that a failed callback saves nothing.
TEST_F(OperationsTest, UpdateHoldsTheLockAndSavesOnlyOnSuccess) {
  ASSERT_TRUE(Update([](Store& s) { return s.Put({.Name = "K1", .Value = "v"}); }));
  auto failed = Update([](Store& s) -> common::Result<void> {
    TR_TRY(s.Put({.Name = "K2", .Value = "v"}));
    return s.Put({.Name = ""});
  });
  ASSERT_FALSE(failed);
  auto s = Load().value();
  EXPECT_TRUE(s.Secrets.contains("K1"));
  EXPECT_FALSE(s.Secrets.contains("K2"));
}

class ExpiryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The earlier TZ is kept so that TearDown can restore it, or unset TZ if it was unset before.
    const char* tz = std::getenv("TZ");
    savedTZ_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
  void TearDown() override {
    savedTZ_ ? ::setenv("TZ", savedTZ_->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }
  // Parses a minute stamp in the pinned zone and adds seconds, so a test can place now inside a
  // minute.
  static common::Instant At(const char* stamp, int seconds) {
    std::tm tm{};
    ::strptime(stamp, "%Y-%m-%d %H:%M", &tm);
    return common::LocalInstant(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, seconds).value();
  }
  std::optional<std::string> savedTZ_;
};

TEST_F(ExpiryTest, ParseExpiry) {
  // now carries 45 seconds, yet relative results come out to the minute: "90m" from 10:00:45 gives
  // 11:30.
  const common::Instant now = At("2026-03-01 10:00", 45);
  struct Case {
    const char* raw;
    std::string want;  // "!" + message
  } cases[] = {
      {"  ", ""},
      {"90m", "2026-03-01 11:30"},
      {"1h30m", "2026-03-01 11:30"},
      {"720h", "2026-03-31 10:00"},
      {"1.5h", "2026-03-01 11:30"},
      {"2026-12-31", "2026-12-31 00:00"},
      {" 2026-12-31 23:59 ", "2026-12-31 23:59"},
      {"2026-12-31 7:05", "2026-12-31 07:05"},
      {"0h", "!有效期得是正的，得到 \"0h\""},
      {"-1h", "!有效期得是正的，得到 \"-1h\""},
      {"1d", "!看不懂的到期说法 \"1d\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）"},
      {"2026-2-03", "!看不懂的到期说法 \"2026-2-03\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）"},
      {"2026-02-30", "!看不懂的到期说法 \"2026-02-30\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）"},
      {"2026-12-31 24:00", "!看不懂的到期说法 \"2026-12-31 24:00\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）"},
      {"h", "!看不懂的到期说法 \"h\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）"},
      // Every date from the year 1 to 9999 is kept as written, past 2262 and before 1678 too.
      {"0000-01-01 00:00", "!看不懂的到期说法 \"0000-01-01 00:00\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）"},
      {"0000-12-31", "!看不懂的到期说法 \"0000-12-31\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）"},
      {"0001-01-01", "0001-01-01 00:00"},
      {"1677-09-21 0:12", "1677-09-21 00:12"},
      {"1678-01-01", "1678-01-01 00:00"},
      {"2262-04-12", "2262-04-12 00:00"},
      {"2263-01-01", "2263-01-01 00:00"},
      {"9999-12-31", "9999-12-31 00:00"},
      {"9999-12-31 23:59", "9999-12-31 23:59"},
      {"10000-01-01", "!看不懂的到期说法 \"10000-01-01\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）"},
      // The longest duration (just below 2^63 nanoseconds) lands in 2318, not back in 1734.
      {"2562047h", "2318-06-11 09:00"},
      {"2562048h", "!看不懂的到期说法 \"2562048h\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）"},
  };
  for (const auto& c : cases) {
    auto r = ParseExpiry(c.raw, now);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.raw;
      EXPECT_EQ(r.error().Message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(r) << c.raw << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.raw;
    }
  }
}

// A stamp names the last minute in which a secret is still valid: at 10:05:00 it has not expired,
// and one microsecond later it has. Empty or unreadable stamps never expire.
TEST_F(ExpiryTest, ExpiredFromTheFirstInstantAfterTheStamp) {
  EXPECT_FALSE(expired("2026-03-01 10:05", At("2026-03-01 10:04", 59)));
  EXPECT_FALSE(expired("2026-03-01 10:05", At("2026-03-01 10:05", 0)));
  EXPECT_TRUE(expired("2026-03-01 10:05", At("2026-03-01 10:05", 0).Add(std::chrono::microseconds(1)).value()));
  EXPECT_FALSE(expired("", At("2030-01-01 00:00", 0)));
  EXPECT_FALSE(expired("someday", At("2030-01-01 00:00", 0)));
  // Stamps at the ends of the years compare as the dates they name.
  // A stamp of the year 0, which set took before, stays expired.
  for (const char* past : {"0000-01-01 00:00", "0001-01-01 00:00", "1677-09-21 00:12", "2026-03-01 10:04"}) {
    EXPECT_TRUE(expired(past, At("2026-03-01 10:05", 0))) << past;
  }
  // Far-future stamps have not expired today. Checked one second after the last minute of 9999,
  // both count as expired, so the comparison still holds at the top of the range.
  for (const char* future : {"2263-01-01 00:00", "9999-12-31 23:59"}) {
    EXPECT_FALSE(expired(future, At("2026-03-01 10:05", 0))) << future;
    EXPECT_TRUE(expired(future, At("9999-12-31 23:59", 1))) << future;
  }
}

}  // namespace
}  // namespace vault
