#include "vault/credkeep/transfer/transfer.h"

#include <gtest/gtest.h>

#include "vault/credkeep/transfer/package.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/store.h"
#include "vault/vault/test_env.h"

namespace vault {
namespace {

const std::string kPhrase = "transfer-pass-phrase";

class TransferTest : public testing::VaultDirTest {
 protected:
  void UseDir(const std::string& name) {
    std::string d = root_ + "/" + name;
    ::setenv("VEXO_CREDKEEP_DIR", d.c_str(), 1);
  }
  static void Put(Store& s, const std::string& name, const std::string& identity, const std::string& value,
                  const std::string& account = "", const std::string& instance = "") {
    PutRequest r;
    r.Name = name;
    r.Identity = identity;
    r.Value = value;
    r.Account = account;
    r.Instance = instance;
    auto ok = s.Put(r);
    ASSERT_TRUE(ok) << ok.error().Message();
  }
  // A store in directory "a" with two secrets of one slot, a pair and an unattached one.
  Store Source() {
    UseDir("a");
    Store s = emptyStore();
    Put(s, "K1", "search-api-key", "tok-1");
    Put(s, "K2", "search-api-key", "tok-2");
    Put(s, "P1", "my-db", "pw", "alice", "east");
    Put(s, "TMP1", "", "loose");
    s.Secrets["K1"].Note = "a<b";
    EXPECT_TRUE(s.Save());
    return s;
  }
};

TEST_F(TransferTest, ExportThenImportIntoAnotherDirectoryKeepsEverything) {
  Store src = Source();
  auto pkg = ExportPortable(src, kPhrase);
  ASSERT_TRUE(pkg) << pkg.error().Message();
  EXPECT_EQ(pkg->find("tok-1"), std::string::npos);

  UseDir("b");
  Store dst = emptyStore();
  auto n = ImportPortable(dst, *pkg, kPhrase, false);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 4);
  ASSERT_TRUE(dst.Save());
  Store back = Load().value();
  EXPECT_EQ(back.Defaults, src.Defaults);
  for (const auto& [name, s] : src.Secrets) {
    const Secret& got = back.Secrets.at(name);
    EXPECT_EQ(got.Identity, s.Identity);
    EXPECT_EQ(got.Instance, s.Instance);
    EXPECT_EQ(got.Form, s.Form);
    EXPECT_EQ(got.Account, s.Account);
    EXPECT_EQ(got.Note, s.Note);
    EXPECT_EQ(got.SavedAt, s.SavedAt);
    EXPECT_NE(got.Cipher, s.Cipher);  // sealed anew with this directory's key
  }
  EXPECT_EQ(back.Reveal("K1").value(), "tok-1");
  EXPECT_EQ(back.Reveal("P1").value(), "pw");
}

TEST_F(TransferTest, ImportIntoTheSourceNeedsReplace) {
  Store src = Source();
  std::string pkg = ExportPortable(src, kPhrase).value();
  Store same = Load().value();
  auto r = ImportPortable(same, pkg, kPhrase, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), ErrTransferConflict));
  EXPECT_EQ(r.error().Message(), "迁移包与当前凭据库冲突：名称 \"K1\" 已存在；确认迁移同一库时显式使用 -replace");
  EXPECT_EQ(same.Secrets.at("K1").Cipher, src.Secrets.at("K1").Cipher);  // untouched

  auto n = ImportPortable(same, pkg, kPhrase, true);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 4);
}

TEST_F(TransferTest, ReplaceDropsDefaultsOfReplacedSecretsUnlessThePackageSetsThem) {
  UseDir("a");
  Store a = emptyStore();
  Put(a, "K9", "search-api-key", "other");
  std::string pkg = ExportPortable(a, kPhrase).value();  // K9 is the default of search-api-key|token

  UseDir("b");
  Store b = emptyStore();
  Put(b, "K9", "my-slot", "mine");  // K9 is the default of my-slot|token here
  Put(b, "K1", "search-api-key", "keep");
  ASSERT_EQ(b.Defaults.at("my-slot|token"), "K9");
  auto r = ImportPortable(b, pkg, kPhrase, false);
  ASSERT_FALSE(r);  // the name K9 exists
  auto n = ImportPortable(b, pkg, kPhrase, true);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(b.Defaults.count("my-slot|token"), 0u);
  EXPECT_EQ(b.Defaults.at("search-api-key|token"), "K9");
  EXPECT_EQ(b.Reveal("K1").value(), "keep");
}

TEST_F(TransferTest, OccupiedDefaultSlotIsAConflictWithoutReplace) {
  UseDir("a");
  Store a = emptyStore();
  Put(a, "K9", "search-api-key", "other");
  std::string pkg = ExportPortable(a, kPhrase).value();
  UseDir("b");
  Store b = emptyStore();
  Put(b, "K1", "search-api-key", "mine");
  auto r = ImportPortable(b, pkg, kPhrase, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "迁移包与当前凭据库冲突：默认槽位 \"search-api-key|token\" 已指向 \"K1\"；显式使用 -replace 才可改写");
  EXPECT_EQ(b.Secrets.count("K9"), 0u);
}

TEST_F(TransferTest, NameEqualToAnIdentityIsAConflict) {
  UseDir("a");
  Store a = emptyStore();
  Put(a, "K9", "blue", "v");
  std::string pkg = ExportPortable(a, kPhrase).value();
  UseDir("b");
  Store b = emptyStore();
  Put(b, "blue", "", "v");  // a stored name that the package uses as an identity
  auto r = ImportPortable(b, pkg, kPhrase, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "迁移包与当前凭据库冲突：名称 \"blue\" 与凭据标识重名");
}

TEST_F(TransferTest, ExportRefusals) {
  UseDir("a");
  Store empty = emptyStore();
  EXPECT_EQ(ExportPortable(empty, "short").error().Message(), "迁移口令至少 12 个字符");
  EXPECT_EQ(ExportPortable(empty, kPhrase).error().Message(), "凭据库为空，无可导出的凭据");

  Store s = emptyStore();
  Put(s, "K1", "", "v");
  s.Secrets["K1"].Form = "password";
  EXPECT_EQ(ExportPortable(s, kPhrase).error().Message(), "导出 \"K1\"：凭据元数据无效或名称与标识重名");

  Store bad = emptyStore();
  Put(bad, "K1", "", "v");
  bad.Secrets["K1"].Cipher = Base64Encode(std::string(40, 'x'));
  auto r = ExportPortable(bad, kPhrase);
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), ErrUndecryptable));
  EXPECT_TRUE(r.error().Message().starts_with("导出 \"K1\"：密文无法解开")) << r.error().Message();
}

TEST_F(TransferTest, ImportSealsNothingWithAKeyThatOpensNothingStored) {
  Store src = Source();
  const std::string pkg = ExportPortable(src, kPhrase).value();
  UseDir("b");
  Store b = emptyStore();
  Put(b, "MINE", "", "mine");
  ASSERT_TRUE(WriteFileAtomic(root_ + "/b/secrets.key", std::string(32, 'k')));  // another, well-formed key
  auto r = ImportPortable(b, pkg, kPhrase, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), ErrUndecryptable)) << r.error().Message();
  EXPECT_EQ(b.Secrets.size(), 1u);
  EXPECT_TRUE(b.Defaults.empty());
}

TEST_F(TransferTest, ValuesThatAreNotUTF8AreNotExportedChanged) {
  UseDir("a");
  Store s = emptyStore();
  Put(s, "K1", "", "ok");
  s.Secrets["K2"] = s.Secrets["K1"];
  s.Secrets["K2"].Cipher = SealValue("\xff\xfe raw", KeyUse::kExisting).value().Cipher;  // stored by an older version
  auto r = ExportPortable(s, kPhrase);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "导出 \"K2\"：值不是合法的 UTF-8 文本，迁移包装不下它");
}

TEST_F(TransferTest, PackageDefaultThatDoesNotMatchItsSecretIsRefusedEvenWithReplace) {
  // A payload written by hand: the default names K1 under a slot of another form.
  std::string payload =
      R"({"version":1,"exportedAt":"2026-01-01T00:00:00Z","secrets":{"K1":{"identity":"x","form":"token","savedAt":"s","value":"v"}},"defaults":{"x|dsn":"K1"}})";
  std::string pkg = sealTransfer(payload, kPhrase).value();
  UseDir("b");
  Store b = emptyStore();
  auto r = ImportPortable(b, pkg, kPhrase, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "迁移包默认表不一致：\"x|dsn\"");
  EXPECT_TRUE(b.Secrets.empty());

  for (const std::string& p :
       {std::string(R"({"version":2,"secrets":{"K1":{"form":"token","value":"v"}}})"), std::string(R"({"version":1})")}) {
    auto e = ImportPortable(b, sealTransfer(p, kPhrase).value(), kPhrase, true);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Message(), "迁移包内容为空或版本无效");
  }
  auto e = ImportPortable(b, sealTransfer(R"({"version":1,"secrets":{" ":{"form":"token"}}})", kPhrase).value(), kPhrase, true);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "迁移包含无效凭据元数据");
  auto junk = ImportPortable(b, sealTransfer("[1", kPhrase).value(), kPhrase, true);
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().Message().starts_with("迁移包内容损坏：")) << junk.error().Message();
}

}  // namespace
}  // namespace vault
