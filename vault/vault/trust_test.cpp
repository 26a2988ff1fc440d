// Vault paths that someone else made or can change are refused, and a store writer clears
// what interrupted writes left behind.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/json_writer.h"
#include "vault/vault/errors.h"
#include "vault/vault/issuers.h"
#include "vault/vault/obtain.h"
#include "vault/vault/owners.h"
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

// RunWithAccounts runs `body` in a child process that sees `passwd` and `group` as the account
// database: they are bound over /etc/passwd and /etc/group in a mount namespace of its own (in
// a user namespace that maps the user to itself when not run as root), so the machine's files
// stay as they are. HOME is `home` there. The child's answer is what `body` returns; an answer
// beginning "skip: " means that the machine allows no such namespace, or that the user is the
// overflow uid, which such a namespace cannot tell from the owners it leaves unmapped.
std::string RunWithAccounts(const std::string& scratch, const std::string& home, const std::string& passwd,
                            const std::string& group, const std::function<std::string()>& body) {
  const std::string pw = scratch + "/passwd", gr = scratch + "/group";
  for (const auto& [path, text] : {std::pair{pw, passwd}, std::pair{gr, group}}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "write failed";
    ::close(fd);
  }
  int answer[2];
  if (::pipe(answer) != 0) return "pipe failed";
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0 && uid == ReadIds().overflowUid) return "skip: the test's user is the overflow uid";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(answer[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(answer[1], text.data(), text.size());
      ::_exit(0);
    };
    auto put = [](const std::string& file, const std::string& text) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (uid == 0) {
      if (::unshare(CLONE_NEWNS) != 0) say("skip: no mount namespace: " + std::string(std::strerror(errno)));
    } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
               !put("/proc/self/uid_map", common::Sprintf("%d %d 1", uid, uid)) ||
               !put("/proc/self/gid_map", common::Sprintf("%d %d 1", gid, gid))) {
      say("skip: no user and mount namespace for uid " + std::to_string(uid) + ": " + std::strerror(errno));
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(pw.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(gr.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
      say("skip: cannot bind the account files: " + std::string(std::strerror(errno)));
    }
    ::setenv("HOME", home.c_str(), 1);
    say(body());
  }
  ::close(answer[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Group write on a folder above is the user's alone only when the group is the user's own:
// the primary group, with nobody else in any of its entries and no other account's primary
// group; write that an access control list grants anyone else is refused too. Each row is a
// 0775 home of the user's group as the account database (and the home's ACL) describe it.
TEST_F(TrustTest, AFolderAboveWritableByAGroupIsUsedOnlyWhenTheGroupIsTheUsers) {
  const uid_t me = ::geteuid(), bob = me + 1001, carol = me + 1002;
  const gid_t own = ::getegid(), staff = own + 1001;
  const std::string home = root_;
  const std::string users = common::Sprintf(
      "me:x:%d:%d::%s:/bin/sh\nbob:x:%d:%d::/home/bob:/bin/sh\n", me, own, home, bob, staff);
  const std::string groups = common::Sprintf("me:x:%d:\nstaff:x:%d:bob\n", own, staff);
  const std::string ownGroup = common::Sprintf("组 me（gid %d）", own);
  std::string many;
  for (int i = 0; i < 100000; ++i) many += common::Sprintf(i == 0 ? "u%06d" : ",u%06d", i);
  // An ACL as setfacl writes it: the owner, named users, the owning group, named groups, the
  // mask, others.
  auto acl = [](std::vector<AclEntry> named, uint16_t groupObj) {
    std::vector<AclEntry> all = {{kAclUserObj, 07, 0xffffffff}};
    for (const AclEntry& e : named) {
      if (e.Tag == kAclUser) all.push_back(e);
    }
    all.push_back({kAclGroupObj, groupObj, 0xffffffff});
    for (const AclEntry& e : named) {
      if (e.Tag == kAclGroup) all.push_back(e);
    }
    all.push_back({kAclMask, 07, 0xffffffff});
    all.push_back({kAclOther, 05, 0xffffffff});
    std::string value("\x02\0\0\0", 4);
    for (const AclEntry& e : all) {
      for (uint32_t v : {uint32_t(e.Tag) | uint32_t(e.Perm) << 16, e.Id}) {
        for (int i = 0; i < 4; ++i) value.push_back(static_cast<char>(v >> (8 * i)));
      }
    }
    return value;
  };
  const struct {
    const char* what;
    std::string passwd, group;
    std::string attribute, acl;  // an ACL attribute to set on the home, if any
    std::string refused;         // "" when the home is used; else a part of the refusal
  } cases[] = {
      {"the user's private group", users, groups, "", "", ""},
      {"another account's primary group too", users + common::Sprintf("carol:x:%d:%d::/home/carol:/bin/sh\n", carol, own),
       groups, "", "", ownGroup + "里还有 carol（以它为主组）：他们能把数据目录换掉"},
      {"another member", users, common::Sprintf("me:x:%d:bob\n", own), "", "", ownGroup + "里还有 bob"},
      {"another member on a second line of the gid", users,
       common::Sprintf("me:x:%d:\nalias:x:%d:bob\n", own, own), "", "", ownGroup + "里还有 bob"},
      {"a second line of the gid that lists only the user", users, common::Sprintf("me:x:%d:\nalias:x:%d:me\n", own, own),
       "", "", ""},
      // The walk reads an entry of any size up to 16 MiB; one it cannot read whole ends it on an
      // error, and a list that stopped early proves nothing.
      {"a group of 100,000 others besides", users, groups + common::Sprintf("big:x:%d:", staff + 1) + many + "\n", "", "",
       ""},
      {"an entry too long for the walk", users, groups + common::Sprintf("huge:x:%d:", staff + 1) + std::string(17 << 20, 'a') + "\n",
       "", "", "账户库列不全（读到一半出错），查不清" + ownGroup + "里还有谁，无从确认只有自己能写"},
      {"not the user's primary group", common::Sprintf("me:x:%d:%d::%s:/bin/sh\n", me, staff, home), groups, "", "",
       ownGroup + "不是当前用户 me（uid " + std::to_string(me) + "） 的主组"},
      {"an ACL that lets another user write", users, groups, "system.posix_acl_access",
       acl({{kAclUser, 07, bob}}, 05), "它的访问控制表（ACL）让 "},
      {"an ACL that lets another group write", users, groups, "system.posix_acl_access",
       acl({{kAclGroup, 07, staff}}, 05), "组或其他用户可写又没有粘滞位：组 "},
      {"an ACL that lets root write", users, groups, "system.posix_acl_access", acl({{kAclUser, 07, 0}}, 05), ""},
      {"an ACL that lets another user read and traverse", users, groups, "system.posix_acl_access",
       acl({{kAclUser, 05, bob}}, 07), ""},
      {"a default ACL", users, groups, "system.posix_acl_default", acl({{kAclUser, 07, bob}}, 07), ""},
  };
  ASSERT_TRUE(Update([](Store& s) { return s.Put({.Name = "K1", .Value = "v1"}); }));
  ASSERT_EQ(::chown(home.c_str(), me, own), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::removexattr(home.c_str(), "system.posix_acl_access");
    ::removexattr(home.c_str(), "system.posix_acl_default");
    ASSERT_EQ(::chmod(home.c_str(), 0775), 0);
    if (!c.attribute.empty() && ::setxattr(home.c_str(), c.attribute.c_str(), c.acl.data(), c.acl.size(), 0) != 0) {
      if (errno == ENOTSUP) {
        std::cout << "skipped: the file system of " << home << " keeps no ACL\n";
        continue;
      }
      FAIL() << "setxattr: " << std::strerror(errno);
    }
    const std::string answer = RunWithAccounts(root_, home, c.passwd, c.group, [] {
      auto dir = DataDir();
      if (!dir) return dir.error().Message();
      auto value = Load().value().Reveal("K1");
      return value ? "used: " + *value : value.error().Message();
    });
    if (answer.starts_with("skip: ")) GTEST_SKIP() << answer;
    if (c.refused.empty()) {
      EXPECT_EQ(answer, "used: v1");
    } else {
      EXPECT_TRUE(answer.starts_with("数据目录或凭据文件不可信：" + home + "（属主 ")) << answer;
      EXPECT_NE(answer.find("，权限 0775）是数据目录 " + dir_ + " 的上级目录，"), std::string::npos) << answer;
      EXPECT_NE(answer.find(c.refused), std::string::npos) << answer;
      EXPECT_NE(answer.find("\n  修正：chmod go-w " + home), std::string::npos) << answer;
    }
  }
  ::removexattr(home.c_str(), "system.posix_acl_access");
  ::removexattr(home.c_str(), "system.posix_acl_default");
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
}

}  // namespace
}  // namespace vault
