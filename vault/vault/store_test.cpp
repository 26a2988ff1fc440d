/*
 * Tests that load, upgrade, save and re-encode the secret store, working through the files of a
 * temporary data directory and, for the parse cases, through parse on text alone. StoreFileTest
 * gives each case its own directory; WriteStore plants a file, Load or parse reads it, and
 * FileText checks whether a failed or refused step left the bytes alone. Most upgrade cases use
 * empty or fake ciphers, so only the cases that call Reveal need values that Cipher sealed with a
 * real key. A last test mutates seed files at random and requires that every readable result
 * re-encodes to a stable text.
 */
#include <map>
#include <random>
#include <string>

#include "common/format.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/store.h"
#include "vault/vault/test_env.h"

namespace vault {
namespace {

using common::Sprintf;

// Paths resolve inside dir_, the data directory of VaultDirTest, so the store functions under test
// read and write the same secrets.json.
class StoreFileTest : public testing::VaultDirTest {
 protected:
  void WriteStore(const std::string& text) {
    ASSERT_TRUE(MakeDirs(dir_));
    ASSERT_TRUE(WriteFileAtomic(Path("secrets.json"), text));
  }
  // The key is created on first use, so a later Reveal of a secret planted with this cipher can
  // open it with the same key file.
  std::string Cipher(const std::string& value) { return SealValue(value, KeyUse::kCreateIfMissing).value().Cipher; }
  // A missing file reads as "<missing>", so a comparison fails visibly instead of matching an
  // empty text.
  std::string FileText() { return ReadFile(Path("secrets.json")).value().value_or("<missing>"); }
};

TEST_F(StoreFileTest, MissingFileIsAnEmptyStoreAndCreatesNothing) {
  auto s = Load();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Version, 4);
  EXPECT_TRUE(s->Secrets.empty());
  // Loading alone must not create the data directory.
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

TEST_F(StoreFileTest, SaveIsByteExact) {
  Store s = emptyStore();
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(FileText(), "{\n  \"version\": 4,\n  \"secrets\": {},\n  \"defaults\": {}\n}");
  // The file is owner read-write only and the directory owner-only.
  EXPECT_EQ(Mode(Path("secrets.json")), 0600);
  EXPECT_EQ(Mode(dir_), 0700);

  Secret k;
  k.Identity = "search-api-key";
  k.Form = "token";
  k.Note = "a<b & \"c\"";
  k.Scheme = "aesgcm-keyfile";
  k.Cipher = "QUJD";
  k.SavedAt = "2026-01-02 03:04";
  s.Secrets["K1"] = k;
  // Cipher has no kOmitEmpty, so an empty value is still written below, unlike the empty texts,
  // which vanish.
  s.Secrets["plain"] = Secret{.Form = "dsn", .Scheme = "aesgcm-keyfile", .Cipher = "", .SavedAt = "x"};
  s.Defaults["search-api-key|token"] = "K1";
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(FileText(),
            "{\n"
            "  \"version\": 4,\n"
            "  \"secrets\": {\n"
            "    \"K1\": {\n"
            "      \"identity\": \"search-api-key\",\n"
            "      \"form\": \"token\",\n"
            "      \"note\": \"a\\u003cb \\u0026 \\\"c\\\"\",\n"
            "      \"scheme\": \"aesgcm-keyfile\",\n"
            "      \"cipher\": \"QUJD\",\n"
            "      \"savedAt\": \"2026-01-02 03:04\"\n"
            "    },\n"
            "    \"plain\": {\n"
            "      \"form\": \"dsn\",\n"
            "      \"scheme\": \"aesgcm-keyfile\",\n"
            "      \"cipher\": \"\",\n"
            "      \"savedAt\": \"x\"\n"
            "    }\n"
            "  },\n"
            "  \"defaults\": {\n"
            "    \"search-api-key|token\": \"K1\"\n"
            "  }\n"
            "}");
  // Reading back undoes the escapes exactly.
  auto back = Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Secrets.at("K1").Note, "a<b & \"c\"");
  EXPECT_EQ(back->Defaults.at("search-api-key|token"), "K1");
}

TEST_F(StoreFileTest, VersionOneUpgrades) {
  const std::string c = Cipher("v1-value");
  // A version 1 file has no "version" key: each top-level member is one secret holding only a
  // cipher and bookkeeping.
  WriteStore(Sprintf(R"({"search-api-key": {"cipher": %q, "note": "old", "savedAt": "2020-01-01 00:00"},
                        "mydb": {"cipher": %q}})",
                     c, c));
  auto s = Load();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Version, 4);
  ASSERT_EQ(s->Secrets.size(), 2u);
  // The entry named search-api-key comes back as search-api-key-2 with no identity, while mydb
  // keeps its name; the sealed value survives either way.
  const Secret& renamed = s->Secrets.at("search-api-key-2");
  EXPECT_EQ(renamed.Identity, "");
  EXPECT_EQ(renamed.Form, "token");
  EXPECT_EQ(renamed.Note, "old");
  EXPECT_EQ(renamed.Scheme, "aesgcm-keyfile");
  EXPECT_TRUE(s->Defaults.empty());
  EXPECT_EQ(s->Reveal("mydb").value(), "v1-value");
}

TEST_F(StoreFileTest, VersionTwoUpgrades) {
  const std::string c = Cipher("v2");
  // In version 2, an entry with several values becomes one secret per label, named entry-label,
  // with the entry name as identity and the first label as slot default; a single value keeps the
  // bare entry name and no identity.
  WriteStore(Sprintf(R"({"version": 2, "entries": {
      "search-api-key": {"type": "api", "note": "n", "values": [
          {"label": "a", "scheme": "aesgcm-keyfile", "cipher": %q, "savedAt": "t1"},
          {"label": "b", "scheme": "aesgcm-keyfile", "cipher": %q, "savedAt": "t2"}]},
      "mydb": {"type": "dsn", "values": [{"label": "main", "scheme": "aesgcm-keyfile", "cipher": %q}]},
      "pair": {"type": "x", "values": [{"label": "p", "scheme": "aesgcm-keyfile", "cipher": %q},
                                       {"label": "q", "scheme": "aesgcm-keyfile", "cipher": %q}]}}})",
                     c, c, c, c, c));
  auto s = Load();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Secrets.at("search-api-key-a").Identity, "search-api-key");
  EXPECT_EQ(s->Secrets.at("search-api-key-b").Form, "token");
  EXPECT_EQ(s->Secrets.at("search-api-key-a").Note, "n");
  EXPECT_EQ(s->Secrets.at("mydb").Identity, "");
  EXPECT_EQ(s->Secrets.at("mydb").Form, "token");
  EXPECT_EQ(s->Secrets.at("pair-p").Identity, "pair");
  EXPECT_EQ((std::map<std::string, std::string>{{"pair|token", "pair-p"},
                                                {"search-api-key|token", "search-api-key-a"}}),
            s->Defaults);
  EXPECT_EQ(s->Reveal("pair-q").value(), "v2");
}

TEST_F(StoreFileTest, VersionThreeUpgrades) {
  // Version 3 defaults are keyed by identity, with "@" for an instance, and forms may be missing
  // or given as "type".
  WriteStore(R"({"version": 3, "secrets": {
      "conn": {"identity": "vexo-account", "type": "dsn", "scheme": "aesgcm-keyfile", "cipher": "", "savedAt": "t"},
      "pw": {"identity": "vexo-account", "instance": "a", "scheme": "aesgcm-keyfile", "cipher": "", "savedAt": "t"},
      "K1": {"identity": "x", "scheme": "aesgcm-keyfile", "cipher": "", "savedAt": "t"},
      "K2": {"identity": "x", "form": "token", "scheme": "aesgcm-keyfile", "cipher": "", "savedAt": "t"}},
    "defaults": {"x": "K1", "x@a": "K2", "gone": "nobody"}})");
  auto s = Load();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Secrets.at("conn").Form, "dsn");
  EXPECT_EQ(s->Secrets.at("pw").Form, "account-password");
  EXPECT_EQ(s->Secrets.at("K1").Form, "token");
  // Only one default survives in the new identity|form key; "gone" is dropped because it names no
  // secret.
  EXPECT_EQ((std::map<std::string, std::string>{{"x|token", "K2"}}), s->Defaults);
}

TEST_F(StoreFileTest, VersionFourIsTakenAsItIs) {
  // Key case is ignored, unknown members are skipped, and a default naming a missing secret is
  // kept, since version 4 is not normalized.
  WriteStore(R"({"Version": 4, "SECRETS": {"K1": {"identity": "x", "form": "dsn", "scheme": "s", "cipher": "c",
      "savedAt": "t", "unknown": 1}}, "defaults": {"x|token": "missing"}})");
  auto s = Load();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Secrets.at("K1").Form, "dsn");
  EXPECT_EQ(s->Defaults.at("x|token"), "missing");
}

// A text that is not UTF-8 (or an escaped surrogate without its pair) reads as U+FFFD: the
// store notes which secret and text, in any version, so that export can refuse it.
TEST(StoreFileChanged, TextsReadChangedAreNotedBySecretAndField) {
  // Each case parses text alone; changed maps a secret name to the word recorded for its first
  // changed text.
  const struct {
    const char* what;
    std::string text;
    std::map<std::string, std::string> changed;
  } cases[] = {
      {"nothing changed", R"({"version": 4, "secrets": {"K1": {"form": "token", "note": "caf\u00e9 \ufffd"}}})", {}},
      {"a note", "{\"version\": 4, \"secrets\": {\"K1\": {\"form\": \"token\", \"note\": \"caf\xe9\"}, \"K2\": {\"form\": \"token\"}}}",
       {{"K1", "备注"}}},
      {"an escaped lone surrogate", R"({"version": 4, "secrets": {"K1": {"form": "token", "account": "a\ud800"}}})",
       {{"K1", "账号"}}},
      {"a name", "{\"version\": 4, \"secrets\": {\"K\xff\": {\"form\": \"token\"}}}", {{"K\uFFFD", "名称"}}},
      {"the first of two texts, and a second secret", "{\"version\": 3, \"secrets\": {\"A\": {\"identity\": \"i\xc3\", "
       "\"principal\": \"p\xc3\"}, \"B\": {\"expiresAt\": \"\xff\"}}}",
       {{"A", "标识"}, {"B", "到期"}}},
      {"a key nobody reads", "{\"version\": 4, \"secrets\": {\"K1\": {\"form\": \"token\", \"x\xff\": \"y\"}}}", {}},
      {"version 1", "{\"K1\": {\"cipher\": \"x\", \"note\": \"\xff\"}, \"vexo-account\": {\"savedAt\": \"\xff\"}}",
       {{"K1", "备注"}, {"vexo-account-2", "保存时刻"}}},
      {"version 2", "{\"version\": 2, \"entries\": {\"search-api-key\": {\"type\": \"api\", \"note\": \"n\xff\", \"values\": "
       "[{\"label\": \"a\"}, {\"label\": \"b\xff\"}]}, \"m\": {\"values\": [{\"label\": \"x\", \"savedAt\": \"\xff\"}]}}}",
       {{"search-api-key-a", "备注"}, {"search-api-key-b\uFFFD", "备注"}, {"m", "保存时刻"}}},
  };
  // parse needs no file; "/f" only feeds error messages.
  for (const auto& c : cases) {
    auto store = parse(c.text, "/f");
    ASSERT_TRUE(store) << c.what << ": " << store.error().Message();
    EXPECT_EQ(store->ChangedOnRead, c.changed) << c.what;
  }
}

TEST_F(StoreFileTest, DamagedFilesFailAndStayUntouched) {
  // Empty, truncated and wrongly shaped texts of versions 1, 2 and 4 must each be refused.
  const std::string cases[] = {"", "{", "[1,2]", R"({"version": 1, "a": {}})", R"({"version": 4, "secrets": 5})",
                               R"({"version": 2, "entries": []})"};
  for (const auto& text : cases) {
    WriteStore(text);
    auto s = Load();
    ASSERT_FALSE(s) << text;
    EXPECT_TRUE(s.error().Message().starts_with("密钥库损坏（" + Path("secrets.json") + "）：")) << s.error().Message();
    // A failed load leaves the damaged file byte for byte as it was.
    EXPECT_EQ(FileText(), text);
  }
}

TEST_F(StoreFileTest, NewerVersionIsReadButNeverSavedOver) {
  // The unknown "future" member would be lost by a save, which is one reason the file must stay as
  // written.
  const std::string text = R"({"version": 7, "secrets": {}, "defaults": {}, "future": {"keep": true}})";
  WriteStore(text);
  auto s = Load();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Version, 7);
  auto saved = s->Save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().Message().find("版本 7"), std::string::npos) << saved.error().Message();
  EXPECT_EQ(FileText(), text);
}

TEST_F(StoreFileTest, UnreadableFile) {
  // A directory in place of the file makes reading fail, which is reported with a different prefix
  // than damage.
  ASSERT_TRUE(MakeDirs(Path("secrets.json")));  // a directory in its place
  auto s = Load();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("读取密钥库失败：")) << s.error().Message();
}

// The override is trimmed and normalized, and must be absolute; a blank override falls back to
// .vexo under HOME, with HOME's trailing slash dropped.
TEST(DataDir, FromTheEnvironment) {
  struct Case {
    const char* env;
    const char* home;
    std::string want;  // "!" + message for an error
  } cases[] = {
      {" /tmp/v//a/../b/ ", "/h", "/tmp/v/b"},
      {"relative/dir", "/h", "!VEXO_CREDKEEP_DIR 必须是绝对路径"},
      {"   ", "/home/u/", "/home/u/.vexo"},
      {nullptr, "/home/u", "/home/u/.vexo"},
      {nullptr, nullptr, "!找不到用户目录：$HOME is not defined"},
  };
  // HOME is put back after the loop so that later tests see the same environment.
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  for (const auto& c : cases) {
    c.env ? ::setenv("VEXO_CREDKEEP_DIR", c.env, 1) : ::unsetenv("VEXO_CREDKEEP_DIR");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto d = DataDir();
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(d) << c.want;
      EXPECT_EQ(d.error().Message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(d) << c.want;
      EXPECT_EQ(*d, c.want);
    }
  }
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("VEXO_CREDKEEP_DIR");
}

}  // namespace
}  // namespace vault

namespace vault {
namespace {

// Damaged and odd store files of every version: whatever reads is written as text that reads
// back to the same text, and an upgrade leaves no default naming a missing secret.
TEST(StoreFileMutations, ReadableStoresRoundTrip) {
  // One valid seed per version 4, 3, 2 and 1, in that order.
  const std::string seeds[] = {
      R"({"version": 4, "secrets": {"K1": {"identity": "x", "form": "token", "scheme": "aesgcm-keyfile", "cipher": "QUJD", "savedAt": "t"}}, "defaults": {"x|token": "K1"}})",
      R"({"version": 3, "secrets": {"a": {"identity": "vexo-account", "type": "dsn", "cipher": "x"}, "b": {"identity": "x"}}, "defaults": {"x": "b", "x@i": "a"}})",
      R"({"version": 2, "entries": {"search-api-key": {"type": "api", "values": [{"label": "a", "cipher": "x"}, {"label": "b"}]}, "m": {"type": "dsn", "values": [{"label": ""}]}}})",
      R"({"search-api-key": {"cipher": "x", "note": "<n>"}, "search-api-key-2": {"cipher": "y"}})",
  };
  const std::string pieces[] = {"\"", "{", "}", ",", ":", "null", "\"version\": 3,", "\"x|token\"", "\\u00e9",
                                "\xff", "\"search-api-key\"", "[]", "\"K1\"", "4", "-1"};
  // A fixed seed makes every run try the same 4000 mutated texts, so a failure can be reproduced.
  std::mt19937 rng(7);
  int readable = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[rng() % std::size(seeds)];
    // One to three edits per round: insert a piece, erase up to three bytes, or overwrite one byte
    // with a random value.
    for (int m = static_cast<int>(rng() % 3); m >= 0; --m) {
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, pieces[rng() % std::size(pieces)]); break;
        case 1: text.erase(at, rng() % 4); break;
        default: if (at < text.size()) text[at] = static_cast<char>(rng()); break;
      }
    }
    auto store = parse(text, "/f");
    if (!store) continue;
    ++readable;
    // Only upgraded stores are held to having no dangling default; a version 4 text is taken as it
    // is and may keep one.
    if (store->Version < storeVersion || text.find("\"version\"") == std::string::npos) {
      for (const auto& [key, name] : store->Defaults) ASSERT_TRUE(store->Secrets.contains(name)) << text;
    }
    auto saved = store->Encode();
    ASSERT_TRUE(saved) << text;
    auto again = parse(*saved, "/f");
    ASSERT_TRUE(again) << text << "\n" << again.error().Message();
    // A second encode of the reread text must equal the first, so whatever a save writes reads
    // back unchanged.
    ASSERT_EQ(again->Encode().value(), *saved) << text;
  }
  // This checks that the mutations leave enough readable texts for the checks above to mean
  // something.
  EXPECT_GT(readable, 100);
}

}  // namespace
}  // namespace vault
