/*
 * Runs ExportPortable and ImportPortable end to end against store directories, using UseDir to
 * switch the directory so that source and destination stores act as separate machines with their
 * own keys. Source builds a populated store, while quickPackage and payloadOf seal hand-written
 * payloads cheaply so that import's decoding rules can be probed one malformed record at a time.
 * The tests cover round trips, conflicts that need replace, and how defaults are kept, dropped or
 * passed on. They also check that every refusal leaves the destination store's encoding exactly as
 * it was before the call.
 */
#include "vault/credkeep/transfer/transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/format.h"
#include "vault/credkeep/transfer/package.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/store.h"
#include "vault/vault/test_env.h"

namespace vault {
namespace {

// Twenty characters, above the 12-character minimum that ExportRefusals shows failing; every
// package here is sealed and opened with it.
const std::string kPhrase = "transfer-pass-phrase";

// A package of `payload` as sealTransfer writes it, but with the fewest iterations a reader
// takes, so that a table of packages stays quick.
std::string quickPackage(const std::string& payload) {
  // Fixed salt and nonce make each package depend only on its payload text.
  const std::string salt(16, 's'), nonce(12, 'n');
  // The iteration count used here is the same one written into the header below, so the reader
  // derives the same 32-byte key.
  const std::string key = pbkdf2SHA256(kPhrase, salt, transferMinIterations, 32);
  // AES-GCM appends a 16-byte tag, so a 40-byte payload needs a 56-byte buffer.
  std::string sealed(payload.size() + 16, '\0');
  // The additional data must be the same bytes the reader authenticates with, or opening fails.
  EXPECT_TRUE(AesGcmSeal(reinterpret_cast<const uint8_t*>(key.data()), nonce, transferAAD, payload,
                         reinterpret_cast<uint8_t*>(sealed.data())));
  // Binary fields are Base64 so that the package stays a JSON text.
  return common::Sprintf(
      R"({"format":"vexo-secret-transfer","version":1,"kdf":"pbkdf2-hmac-sha256","iterations":%d,"salt":"%s","nonce":"%s","ciphertext":"%s"})",
      transferMinIterations, Base64Encode(salt), Base64Encode(nonce), Base64Encode(sealed));
}

// A payload of version 1 around the given "secrets" and "defaults" texts.
std::string payloadOf(const std::string& secrets, const std::string& defaults = "{}") {
  // Plain concatenation leaves secrets and defaults unparsed here, so a case can put raw bytes,
  // duplicate keys or lone surrogate escapes straight into the payload.
  return R"({"version":1,"exportedAt":"2026-01-01T00:00:00Z","secrets":)" + secrets + R"(,"defaults":)" + defaults +
         "}";
}

// root_ comes from the base fixture; UseDir picks subdirectories under it.
class TransferTest : public testing::VaultDirTest {
 protected:
  // Later store calls in a test take their directory from this variable, so switching between a
  // and b switches both the store file and its key.
  void UseDir(const std::string& name) {
    std::string d = root_ + "/" + name;
    ::setenv("VEXO_CREDKEEP_DIR", d.c_str(), 1);
  }
  // An ASSERT_TRUE failure inside this void helper returns only from the helper, and the calling
  // test goes on running.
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
    // P1 carries account and instance, fields that the round trip must preserve.
    Put(s, "P1", "my-db", "pw", "alice", "east");
    // With no identity, TMP1 can hold no default that export keeps.
    Put(s, "TMP1", "", "loose");
    // A character that JSON writers may escape checks that the note survives encoding unchanged.
    s.Secrets["K1"].Note = "a<b";
    // Saved so that ImportIntoTheSourceNeedsReplace can Load this same store back from directory
    // a.
    EXPECT_TRUE(s.Save());
    return s;
  }
};

TEST_F(TransferTest, ExportThenImportIntoAnotherDirectoryKeepsEverything) {
  Store src = Source();
  auto pkg = ExportPortable(src, kPhrase);
  ASSERT_TRUE(pkg) << pkg.error().Message();
  // The package text must never hold a value in the clear.
  EXPECT_EQ(pkg->find("tok-1"), std::string::npos);

  UseDir("b");
  Store dst = emptyStore();
  // Four secrets come in: K1, K2, P1 and TMP1.
  auto n = ImportPortable(dst, *pkg, kPhrase, false);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 4);
  ASSERT_TRUE(dst.Save());
  // Reloading from disk checks what Save wrote, not only the in-memory merge.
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
  // Load reads directory a again, the store whose names the package carries.
  Store same = Load().value();
  auto r = ImportPortable(same, pkg, kPhrase, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), ErrTransferConflict));
  // Payload secrets sit in a std::map, so they are checked in name order and K1, the first of K1,
  // K2, P1 and TMP1, is the one named.
  EXPECT_EQ(r.error().Message(), "迁移包与当前凭据库冲突：名称 \"K1\" 已存在；确认迁移同一库时显式使用 -replace");
  EXPECT_EQ(same.Secrets.at("K1").Cipher, src.Secrets.at("K1").Cipher);  // untouched

  // With replace, the same package merges into its own store and all four secrets are sealed
  // again.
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
  // The incoming K9 moves from my-slot to search-api-key, so its old slot's default is passed on
  // rather than simply dropped.
  auto n = ImportPortable(b, pkg, kPhrase, true);
  ASSERT_TRUE(n) << n.error().Message();
  // K9 was the only secret of my-slot, so no default remains there, and the package's default
  // overrides b's K1 in search-api-key|token.
  EXPECT_EQ(b.Defaults.count("my-slot|token"), 0u);
  EXPECT_EQ(b.Defaults.at("search-api-key|token"), "K9");
  // K1 is not in the package, so its value stays as it was.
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
  // Without replace, a slot that already points at another name is refused even though K9 itself
  // is new.
  auto r = ImportPortable(b, pkg, kPhrase, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "迁移包与当前凭据库冲突：默认槽位 \"search-api-key|token\" 已指向 \"K1\"；显式使用 -replace 才可改写");
  // The refusal comes before any sealing, so K9 was never added.
  EXPECT_EQ(b.Secrets.count("K9"), 0u);
}

TEST_F(TransferTest, NameEqualToAnIdentityIsAConflict) {
  UseDir("a");
  Store a = emptyStore();
  // The package's K9 has identity blue, which clashes with b's stored name blue once both are
  // merged.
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
  // The passphrase length is checked before emptiness, so an empty store with a short passphrase
  // reports the length.
  EXPECT_EQ(ExportPortable(empty, "short").error().Message(), "迁移口令至少 12 个字符");
  EXPECT_EQ(ExportPortable(empty, kPhrase).error().Message(), "凭据库为空，无可导出的凭据");

  Store s = emptyStore();
  Put(s, "K1", "", "v");
  // The metadata refusal expected here shows that ValidForm rejects password; K1 is not an
  // identity, so only the form can cause it.
  s.Secrets["K1"].Form = "password";
  EXPECT_EQ(ExportPortable(s, kPhrase).error().Message(), "导出 \"K1\"：凭据元数据无效或名称与标识重名");

  Store bad = emptyStore();
  Put(bad, "K1", "", "v");
  // Forty bytes that are not a sealed record make Reveal fail; the export error wraps
  // ErrUndecryptable and puts the name in front.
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
  // checkKey finds that the 32-byte key cannot open MINE, so import stops before SealValue would
  // use it.
  auto r = ImportPortable(b, pkg, kPhrase, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), ErrUndecryptable)) << r.error().Message();
  // Only MINE remains and no default was added.
  EXPECT_EQ(b.Secrets.size(), 1u);
  EXPECT_TRUE(b.Defaults.empty());
}

TEST_F(TransferTest, ValuesThatAreNotUTF8AreNotExportedChanged) {
  UseDir("a");
  Store s = emptyStore();
  Put(s, "K1", "", "ok");
  // K2 copies K1's metadata and then gets a cipher whose plaintext bytes are not UTF-8.
  s.Secrets["K2"] = s.Secrets["K1"];
  s.Secrets["K2"].Cipher = SealValue("\xff\xfe raw", KeyUse::kExisting).value().Cipher;  // stored by an older version
  auto r = ExportPortable(s, kPhrase);
  ASSERT_FALSE(r);
  // Reveal succeeds; it is the UTF-8 check over the revealed value that refuses K2, naming the
  // value field.
  EXPECT_EQ(r.error().Message(), "导出 \"K2\"：值不是合法的 UTF-8 文本，迁移包装不下它");
}

TEST_F(TransferTest, PackageDefaultThatDoesNotMatchItsSecretIsRefusedEvenWithReplace) {
  // A payload written by hand: the default names K1 under a slot of another form.
  std::string payload =
      R"({"version":1,"exportedAt":"2026-01-01T00:00:00Z","secrets":{"K1":{"identity":"x","form":"token","savedAt":"s","value":"v"}},"defaults":{"x|dsn":"K1"}})";
  // sealTransfer is called directly, so this payload skips the check that export runs on its own
  // output.
  std::string pkg = sealTransfer(payload, kPhrase).value();
  UseDir("b");
  Store b = emptyStore();
  // Replace does not help, because readPayload refuses the default before the store is consulted.
  auto r = ImportPortable(b, pkg, kPhrase, true);
  ASSERT_FALSE(r);
  // K1 has identity x and form token, so its slot is x|token, not x|dsn.
  EXPECT_EQ(r.error().Message(), "迁移包默认表不一致：\"x|dsn\"");
  EXPECT_TRUE(b.Secrets.empty());

  for (const std::string& p :
       {std::string(R"({"version":2,"secrets":{"K1":{"form":"token","value":"v"}}})"), std::string(R"({"version":1})")}) {
    auto e = ImportPortable(b, sealTransfer(p, kPhrase).value(), kPhrase, true);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Message(), "迁移包内容为空或版本无效");
  }
  // In the per-record loop, the blank-name check comes before the missing-value check, so a name
  // of one space is reported as invalid metadata.
  auto e = ImportPortable(b, sealTransfer(R"({"version":1,"secrets":{" ":{"form":"token"}}})", kPhrase).value(), kPhrase, true);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "迁移包含无效凭据元数据");
  // Unterminated JSON fails in parsing, and the parser's error follows the common prefix.
  auto junk = ImportPortable(b, sealTransfer("[1", kPhrase).value(), kPhrase, true);
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().Message().starts_with("迁移包内容损坏：")) << junk.error().Message();
}

// A store that an older import left with a default for a name without identity, and each
// change that set, use and rm make to it: whatever the store then holds exports to a package
// that import takes, and the defaults that describe a slot come along.
TEST_F(TransferTest, EveryStoreStateExportsWhatImportTakes) {
  UseDir("b");
  Store probe = emptyStore();
  // Empty identity plus form token gives slot |token, and readPayload refuses a default whose
  // secret has no identity.
  auto refused = ImportPortable(
      probe, quickPackage(payloadOf(R"({"Z":{"form":"token","savedAt":"s","value":"v"}})", R"({"|token":"Z"})")),
      kPhrase, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "迁移包默认表不一致：\"|token\"");
  EXPECT_TRUE(probe.Secrets.empty());

  struct Case {
    const char* name;
    std::function<void(Store&)> change;
  };
  const std::vector<Case> cases = {
      {"as left", [](Store&) {}},
      {"rm Z", [](Store& s) { ASSERT_TRUE(s.Remove("Z")); }},
      {"set -keep -i X Z",
       [](Store& s) {
         PutRequest r;
         r.Name = "Z";
         r.Identity = "X";
         r.KeepValue = true;
         ASSERT_TRUE(s.Put(r));
       }},
      {"use -i X Z", [](Store& s) { ASSERT_TRUE(s.SetDefault("X", "Z")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the vector gives each case its own directories; the third case, for
    // example, uses src-2 and dst-2.
    UseDir(std::string("src-") + std::to_string(&c - cases.data()));
    Store src = emptyStore();
    Put(src, "Z", "", "zz");
    Put(src, "K1", "search-api-key", "tok-1");
    src.Defaults["|token"] = "Z";  // as the older import wrote it
    c.change(src);
    // Export must leave out the |token default, whether Z has no identity, is gone, or now belongs
    // to X|token, so that the package stays importable.
    auto pkg = ExportPortable(src, kPhrase);
    ASSERT_TRUE(pkg) << pkg.error().Message();
    UseDir(std::string("dst-") + std::to_string(&c - cases.data()));
    Store dst = emptyStore();
    auto n = ImportPortable(dst, *pkg, kPhrase, false);
    ASSERT_TRUE(n) << n.error().Message();
    // No case may carry the stale default across.
    EXPECT_EQ(dst.Defaults.count("|token"), 0u);
    EXPECT_EQ(dst.Defaults.at("search-api-key|token"), "K1");
    // Only the cases that give Z identity X expect an X|token default naming Z.
    if (dst.Secrets.contains("Z") && !dst.Secrets.at("Z").Identity.empty()) {
      EXPECT_EQ(dst.Defaults.at("X|token"), "Z");
    }
  }
}

TEST_F(TransferTest, ReplaceThatMovesADefaultNamePassesTheSlotOn) {
  UseDir("a");
  Store a = emptyStore();
  Put(a, "K1", "other-id", "moved");
  const std::string pkg = ExportPortable(a, kPhrase).value();

  UseDir("b");
  Store b = emptyStore();
  // K1 is created first and becomes the default of my-id|token, as the assertion below confirms.
  Put(b, "K1", "my-id", "one");
  Put(b, "K2", "my-id", "two");
  Put(b, "K3", "my-id", "three");
  ASSERT_EQ(b.Defaults.at("my-id|token"), "K1");
  // The incoming K1 has identity other-id, so the my-id|token default is moved on rather than
  // dropped.
  auto n = ImportPortable(b, pkg, kPhrase, true);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(b.Defaults.at("my-id|token"), "K2");  // as rm K1 would leave it
  EXPECT_EQ(b.Defaults.at("other-id|token"), "K1");
}

// Every refusal leaves the store as it was and names what it refuses.
TEST_F(TransferTest, ImportRefusesWhatItWouldTakeChangedOrCouldNotUse) {
  UseDir("b");
  Store b = emptyStore();
  Put(b, "MINE", "", "mine");
  // The encoded store is the baseline that every refusal must leave untouched.
  const std::string before = b.Encode().value();
  // Fields common to every record, spliced into each case.
  const std::string ok = R"("form":"token","savedAt":"s")";
  struct Case {
    std::string payload;
    std::string message;  // the start of the refusal
  };
  const std::vector<Case> cases = {
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"a)" "\xff" R"("}})"), "迁移包凭据 \"K1\" 无效：文本里有不是 UTF-8"},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"a\ud800"}})"), "迁移包凭据 \"K1\" 无效：文本里有不是 UTF-8"},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"a\udc00\ud800"}})"), "迁移包凭据 \"K1\" 无效：文本里有不是 UTF-8"},
      {payloadOf(R"({"A":{)" + ok + R"(,"value":"v"},"K\ud800":{)" + ok + R"(,"value":"v"}})"),
       "迁移包凭据 \"K\uFFFD\" 无效：文本里有不是 UTF-8"},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"v","note":")" "\xc3" R"("}})"), "迁移包凭据 \"K1\" 无效：文本里有不是 UTF-8"},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"v"}})", R"({"\ud800|token":"K1"})"), "迁移包内容损坏：文本里有不是 UTF-8"},
      {payloadOf(R"({"K1":{)" + ok + R"(}})"), "迁移包凭据 \"K1\" 无效：没有值"},
      // null read as a text would become an empty value unseen; an empty value is written "".
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":null}})"), "迁移包凭据 \"K1\" 无效：没有值"},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"v","expiresAt":"not-a-date"}})"), "迁移包凭据 \"K1\" 无效：到期 \"not-a-date\""},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"v","instance":"east"}})"), "迁移包凭据 \"K1\" 无效：有实例却没有标识"},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"v"},"K1":{)" + ok + R"(,"value":"w"}})"), "迁移包凭据 \"K1\" 出现了不止一次"},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"v","Value":"w"}})"), "迁移包凭据 \"K1\" 无效：键 \"Value\" 不认识或重复"},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"v","value":"w"}})"), "迁移包凭据 \"K1\" 无效：键 \"value\" 不认识或重复"},
      {payloadOf(R"({"K1":{)" + ok + R"(,"value":"v","colour":"red"}})"), "迁移包凭据 \"K1\" 无效：键 \"colour\" 不认识或重复"},
      {R"({"version":1,"secrets":{"K1":{)" + ok + R"(,"value":"v"}},"SECRETS":{"K2":{)" + ok + R"(,"value":"w"}}})",
       "迁移包内容损坏：键 \"SECRETS\" 不认识或重复"},
      {payloadOf(R"({"K1":{"identity":"x",)" + ok + R"(,"value":"v"}})", R"({"x|token":"K1","x|token":"K1"})"),
       "迁移包默认槽位 \"x|token\" 出现了不止一次"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Replace is set so that no name conflict can hide the decoding refusal under test.
    auto r = ImportPortable(b, quickPackage(c.payload), kPhrase, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.message)) << r.error().Message();
    EXPECT_EQ(b.Encode().value(), before);
  }

  // What is written correctly comes in unchanged: an escaped U+FFFD and an escaped pair.
  auto n = ImportPortable(b, quickPackage(payloadOf(R"({"K1":{)" + ok + R"(,"value":"a\ufffd\ud83d\ude00"}})")),
                          kPhrase, false);
  ASSERT_TRUE(n) << n.error().Message();
  // The escaped U+FFFD stays as it is, and the escaped pair becomes one four-byte character.
  EXPECT_EQ(b.Reveal("K1").value(), "a\uFFFD\U0001F600");
}

// Texts that set refuses for new input but earlier releases stored (control characters,
// beyond 4 KiB) and a value beyond set's 1 MiB move byte for byte, in both directions.
TEST_F(TransferTest, TextsAnEarlierReleaseStoredMoveByteForByte) {
  UseDir("a");
  Store s = emptyStore();
  Put(s, "K1", "x", "v1");
  Put(s, "K2", "", "v2");
  // Control characters, a lone DEL and a two-byte C1 sequence are valid UTF-8, so they pass
  // export's check.
  const std::string tab = "line one\nline two\tcolumn\r\x1b[31m\x7f\xc2\x85" "end";
  // Three times maxTextBytes exceeds what set takes for a note, yet it must arrive intact.
  const std::string longNote(maxTextBytes * 3, 'n');
  // The length of 17 keeps the embedded NUL and the text after it, which a C-string constructor
  // would cut off.
  const std::string odd = std::string("EVIL\x1b]0;t\a\nNAME\0nul", 17);
  // One byte over maxValueBytes, sealed directly to get past Put's cap.
  const std::string bigValue(maxValueBytes + 1, 'v');
  s.Secrets["K1"].Note = tab;
  s.Secrets["K1"].Account = "a\tb";
  s.Secrets["K2"].Note = longNote;
  // The odd name takes over K2's metadata and sealed value, and K2 is then erased.
  s.Secrets[odd] = s.Secrets["K2"];
  s.Secrets.erase("K2");
  ASSERT_TRUE(s.Put({.Name = "BIG", .Value = "small"}));
  s.Secrets["BIG"].Cipher = SealValue(bigValue, KeyUse::kExisting).value().Cipher;
  s.Secrets["K1"].ExpiresAt = "0000-01-01 00:00";  // set took the year 0 before
  auto pkg = ExportPortable(s, kPhrase);
  ASSERT_TRUE(pkg) << pkg.error().Message();

  UseDir("b");
  Store b = emptyStore();
  auto n = ImportPortable(b, *pkg, kPhrase, false);
  ASSERT_TRUE(n) << n.error().Message();
  // Three secrets: K1, BIG and the odd name.
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(b.Secrets.at("K1").Note, tab);
  EXPECT_EQ(b.Secrets.at("K1").Account, "a\tb");
  EXPECT_EQ(b.Secrets.at("K1").ExpiresAt, "0000-01-01 00:00");
  EXPECT_EQ(b.Secrets.at(odd).Note, longNote);
  EXPECT_EQ(b.Reveal(odd).value(), "v2");
  EXPECT_EQ(b.Reveal("BIG").value(), bigValue);
  // K1 with identity x keeps its default through the transfer.
  EXPECT_EQ(b.Defaults.at("x|token"), "K1");
}

// A store that import would refuse (an instance without identity, which set never made) is
// not exported into a package that cannot be read back.
TEST_F(TransferTest, ExportRefusesWhatImportWouldRefuse) {
  UseDir("a");
  Store s = emptyStore();
  Put(s, "K1", "", "v");
  // checkSecret refuses this, so export's own readPayload pass rejects the package.
  s.Secrets["K1"].Instance = "east";
  auto r = ExportPortable(s, kPhrase);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("导出的迁移包会被 import 拒收：迁移包凭据 \"K1\" 无效：有实例却没有标识"))
      << r.error().Message();
  // A text that is not UTF-8 would arrive mended into U+FFFD.
  s.Secrets["K1"].Instance.clear();
  // A lone byte of this value does not form valid UTF-8.
  s.Secrets["K1"].Note = "caf\xe9";
  r = ExportPortable(s, kPhrase);
  ASSERT_FALSE(r);
  // Export's field check catches it before encoding and names the note field, so the readPayload
  // pass is never reached.
  EXPECT_EQ(r.error().Message(), "导出 \"K1\"：备注不是合法的 UTF-8 文本，迁移包装不下它");
}

}  // namespace
}  // namespace vault
