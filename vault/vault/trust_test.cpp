// Vault paths that someone else made or can change are refused, and a store writer clears
// what interrupted writes left behind.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "common/json_writer.h"
#include "common/testing/accounts.h"
#include "vault/vault/errors.h"
#include "vault/vault/issuers.h"
#include "vault/vault/obtain.h"
#include "vault/vault/seal.h"
#include "vault/vault/store.h"
#include "vault/vault/test_env.h"
#include "vault/vault/token_cache.h"

namespace vault {
namespace {

namespace fs = std::filesystem;
using common::Is;

constexpr uid_t kOtherUid = 65534;

class TrustTest : public testing::VaultDirTest {
 protected:
  // Fill fills the data directory with every file of the vault, each as the vault makes it.
  void Fill() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ASSERT_TRUE(Update([](Store& s) { return s.Put({.Name = "K1", .Value = "v1"}); }));
    ASSERT_TRUE(WriteFileAtomic(Path("issuers.json"), R"({"issuers":{"a.b":"https://issuer.invalid"}})"));
    ASSERT_TRUE(WriteFileAtomic(Path("token-cache.json"), R"({"version":1,"tokens":{}})"));
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  }

  // The vault paths and an operation that must read each.
  struct Target {
    std::string name;  // "" for the data directory itself
    bool secret;       // key file, store, token cache: not even readable by others
    std::function<common::Error()> refusal;  // the operation's error, or "no error"
  };
  std::vector<Target> Targets() {
    auto errorOf = [](const auto& result) { return result ? common::Error("no error") : result.error(); };
    return {
        {"", false, [=] { return errorOf(DataDir()); }},
        {"secrets.key", true, [=] { return errorOf(Load().value().Reveal("K1")); }},
        {"secrets.json", true, [=] { return errorOf(Load()); }},
        {"issuers.json", false, [=] { return errorOf(LoadIssuers()); }},
        {"token-cache.json", true,
         [=] { return errorOf(cacheLookup("search-api-key", "", "acct", common::Instant::Now())); }},
    };
  }
  std::string PathOf(const Target& t) const { return t.name.empty() ? dir_ : Path(t.name); }
};

TEST_F(TrustTest, ModesAndLinksOthersCouldUseAreRefused) {
  struct Spoil {
    std::string what;
    mode_t fileMode, dirMode;  // 0: make it a symbolic link to a private copy instead
    bool refusedForAll;        // else only where the content is secret
  } spoils[] = {
      {"group-writable", 0620, 0770, true},
      {"writable by others", 0602, 0703, true},
      {"readable by group", 0640, 0750, false},
      {"readable by others", 0604, 0705, false},
      {"a symbolic link", 0, 0, true},
  };
  for (const Target& target : Targets()) {
    for (const Spoil& spoil : spoils) {
      SCOPED_TRACE(PathOf(target) + " " + spoil.what);
      Fill();
      EXPECT_EQ(target.refusal().Message(), "no error");
      const std::string path = PathOf(target);
      if (spoil.fileMode == 0) {
        fs::rename(path, path + ".real");
        fs::create_symlink(path + ".real", path);
      } else {
        ASSERT_EQ(::chmod(path.c_str(), target.name.empty() ? spoil.dirMode : spoil.fileMode), 0);
      }
      const common::Error err = target.refusal();
      if (spoil.refusedForAll || target.secret) {
        EXPECT_TRUE(Is(err, ErrUntrusted)) << err.Message();
        EXPECT_TRUE(err.Message().starts_with("数据目录或凭据文件不可信：" + path + "（属主 ")) << err.Message();
      } else {
        EXPECT_EQ(err.Message(), "no error");
      }
    }
  }
}

TEST_F(TrustTest, PathsOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files that belong to another user";
  for (const Target& target : Targets()) {
    SCOPED_TRACE(PathOf(target));
    Fill();
    ASSERT_EQ(::chown(PathOf(target).c_str(), kOtherUid, kOtherUid), 0);
    const common::Error err = target.refusal();
    EXPECT_TRUE(Is(err, ErrUntrusted)) << err.Message();
    EXPECT_NE(err.Message().find(PathOf(target) + "（属主 "), std::string::npos) << err.Message();
    EXPECT_NE(err.Message().find("uid 65534），权限 0"), std::string::npos)
        << err.Message();
    EXPECT_NE(err.Message().find("不属于当前用户"), std::string::npos) << err.Message();
  }

  // Another user's directory, made before ours could be: nothing is written into it.
  Fill();
  fs::remove_all(dir_);
  ASSERT_EQ(::mkdir(dir_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir_.c_str(), kOtherUid, kOtherUid), 0);
  auto made = MakeDirs(dir_);
  ASSERT_FALSE(made);
  EXPECT_TRUE(Is(made.error(), ErrUntrusted));
  auto sealed = SealValue("v", KeyUse::kCreateIfMissing);
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(Is(sealed.error(), ErrUntrusted)) << sealed.error().Message();
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TrustTest, TheUsersOwnPathsAreUsed) {
  Fill();
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);          // listable, but only the user writes in it
  ASSERT_EQ(::chmod(Path("issuers.json").c_str(), 0644), 0);  // no secret in it
  for (const Target& target : Targets()) EXPECT_EQ(target.refusal().Message(), "no error") << PathOf(target);
  // Files the vault creates are private.
  EXPECT_EQ(Mode(Path("secrets.key")), 0600);
  EXPECT_EQ(Mode(Path("secrets.json")), 0600);
}

TEST_F(TrustTest, AStoreWriterRemovesWhatInterruptedWritesLeft) {
  Fill();
  const std::vector<std::string> leftovers = {".secrets.json.tmp-Ab12Cd", ".secrets.key.tmp-Uv78Wx",
                                              ".secrets.before-import-20260131T090502.000123456.json.tmp-Xy34Zw",
                                              ".token-cache.json.tmp-Qr56St", ".operator-auth.json.tmp-Mn90Op"};
  // Anything else stays.
  const std::vector<std::string> others = {".issuers.json.tmp-Qr56St", "secrets.before-import-20260131T090502.000123456.json",
                                           "notes.txt"};
  for (const auto& name : leftovers) ASSERT_TRUE(WriteFileAtomic(Path(name), "old copy"));
  for (const auto& name : others) ASSERT_TRUE(WriteFileAtomic(Path(name), "keep"));
  ASSERT_TRUE(fs::create_directory(Path(".secrets.json.tmp-dir")));
  // A key or a token cache being written right now (by a process without the store lock)
  // holds its file locked.
  std::vector<int> live;
  for (const char* name : {".secrets.key.tmp-Live01", ".token-cache.json.tmp-Live02"}) {
    ASSERT_TRUE(WriteFileAtomic(Path(name), "in progress"));
    live.push_back(::open(Path(name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(live.back(), 0);
    ASSERT_EQ(::flock(live.back(), LOCK_EX), 0);
  }

  ASSERT_TRUE(Update([](Store& s) { return s.Put({.Name = "K2", .Value = "v2"}); }));
  for (int fd : live) ::close(fd);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(Path(name))) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(Path(name))) << name;
  EXPECT_TRUE(fs::is_directory(Path(".secrets.json.tmp-dir")));
  EXPECT_TRUE(fs::exists(Path(".secrets.key.tmp-Live01")));
  EXPECT_TRUE(fs::exists(Path(".token-cache.json.tmp-Live02")));
}

// Someone who can rename a folder above the data directory can put another directory in its
// place: such a folder is refused unless it is sticky, as /tmp is.
TEST_F(TrustTest, AFolderAboveTheDataDirectoryThatOthersCanChangeIsRefused) {
  ASSERT_TRUE(DataDir());
  ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
  auto refused = DataDir();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(common::Is(refused.error(), ErrUntrusted));
  EXPECT_TRUE(refused.error().Message().starts_with("数据目录或凭据文件不可信：" + root_ + "（属主 ")) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("，权限 0777）是数据目录 " + dir_ + " 的上级目录"), std::string::npos);
  EXPECT_NE(refused.error().Message().find("\n  修正：chmod go-w " + root_), std::string::npos);
  EXPECT_FALSE(Update([](Store& s) { return s.Put({.Name = "K1", .Value = "v"}); }));
  EXPECT_FALSE(fs::exists(dir_));

  ASSERT_EQ(::chmod(root_.c_str(), 01777), 0);  // sticky: nobody renames what is not theirs
  EXPECT_TRUE(DataDir());
  ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
}

// A home of umask 002 (Debian's useradd gives each user a group of their own) lets only the
// user write; a group with anyone else in it is refused.
TEST_F(TrustTest, AFolderAboveWritableOnlyByTheUsersPrivateGroupIsUsed) {
  ASSERT_TRUE(Update([](Store& s) { return s.Put({.Name = "K1", .Value = "v1"}); }));
  const auto own = common::testing::PrivateGroupOfThisUser();
  if (!own) {
    GTEST_SKIP() << "the primary group of uid " << ::geteuid() << " has other members here";
  }
  ASSERT_EQ(::chown(root_.c_str(), ::geteuid(), *own), 0);
  ASSERT_EQ(::chmod(root_.c_str(), 0775), 0);
  auto dir = DataDir();
  EXPECT_TRUE(dir) << dir.error().Message();
  EXPECT_TRUE(Update([](Store& s) { return s.Put({.Name = "K2", .Value = "v2"}); }));
  EXPECT_EQ(Load().value().Reveal("K1").value(), "v1");
  ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);  // others still may not
  EXPECT_FALSE(DataDir());
  ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
}

TEST_F(TrustTest, AFolderAboveWritableByAGroupWithOthersInItIsRefused) {
  // Another group: as root, that of nobody; otherwise one this user belongs to besides.
  std::optional<gid_t> shared;
  if (::geteuid() == 0) {
    shared = kOtherUid;
  } else {
    const passwd* me = ::getpwuid(::geteuid());
    gid_t groups[256];
    const int n = me == nullptr ? 0 : ::getgroups(256, groups);
    for (int i = 0; i < n && !shared; ++i) {
      if (groups[i] != me->pw_gid) shared = groups[i];
    }
  }
  if (!shared) GTEST_SKIP() << "uid " << ::geteuid() << " belongs to no group besides its own";
  ASSERT_TRUE(DataDir());
  ASSERT_EQ(::chown(root_.c_str(), ::geteuid(), *shared), 0);
  ASSERT_EQ(::chmod(root_.c_str(), 0775), 0);
  auto refused = DataDir();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(common::Is(refused.error(), ErrUntrusted));
  EXPECT_NE(refused.error().Message().find("，权限 0775）是数据目录 " + dir_ + " 的上级目录，组或其他用户可写又没有粘滞位"),
            std::string::npos)
      << refused.error().Message();
  EXPECT_FALSE(Update([](Store& s) { return s.Put({.Name = "K1", .Value = "v"}); }));
  ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
}

}  // namespace
}  // namespace vault
