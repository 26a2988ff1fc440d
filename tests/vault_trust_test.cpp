// End-to-end tests of whom the vault trusts with the folders above its data directory, in the
// setups that differ from a plain account: user namespaces (containers, sandboxes), a home of
// the user's own group, access control lists; and that toolrelay, which holds the credentials it
// resolved, leaves no core file.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/format.h"
#include "common/utf8.h"
#include "research/common/fake_service.h"
#include "tests/process.h"

namespace vault_trust {
namespace {

namespace fs = std::filesystem;

const std::string kCredkeepBinary = CREDKEEP_PATH;
const std::string kToolrelayBinary = TOOLRELAY_PATH;

// Run as root, the tests use these ids: the vault's user, and a user that is not in the way.
constexpr uid_t kUser = 65533;
constexpr uid_t kStranger = 12345;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Spill writes a file in one write, as a file of /proc takes it (`create`: a file of its own).
void Spill(const std::string& path, const std::string& text, bool create = true) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())) << path << ": " << std::strerror(errno);
  ::close(fd);
}

// The value of a "system.posix_acl_access" attribute as setfacl -m u:UID:PERM writes it on a
// folder of mode 0775 (or 0755, `groupPerm` 05): the owner, the named user, the owning group,
// the mask, others.
std::string NamedUserAcl(uid_t uid, uint16_t perm, uint16_t groupPerm = 07) {
  std::string value("\x02\0\0\0", 4);
  const uint32_t none = 0xffffffff;
  for (const auto& [tag, p, id] : {std::tuple{0x01u, 07u, none}, std::tuple{0x02u, unsigned(perm), uint32_t(uid)},
                                   std::tuple{0x04u, unsigned(groupPerm), none}, std::tuple{0x10u, 07u, none},
                                   std::tuple{0x20u, 05u, none}}) {
    for (uint32_t v : {tag | p << 16, id}) {
      for (int i = 0; i < 4; ++i) value.push_back(static_cast<char>(v >> (8 * i)));
    }
  }
  return value;
}

class VaultTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vault-trust-e2e-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    home_ = root_ + "/home";
    for (const char* v : {"VEXO_CREDKEEP_DIR", "VEXO_ISSUERS_FILE", "VEXO_EXCHANGE_URL", "VEXO_ASSET_API_KEY"}) {
      ::unsetenv(v);
    }
    ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
    if (::geteuid() == 0) {
      // Root would map root: the vault's user is another uid, running copies of the programs
      // from the test's own folder (the checkout may be closed to it).
      ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
      ASSERT_EQ(::chown(home_.c_str(), kUser, kUser), 0);
      as_ = common::Sprintf("setpriv --reuid=%d --regid=%d --clear-groups ", kUser, kUser);
      credkeep_ = Copy(kCredkeepBinary);
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Copy(const std::string& program) const {
    const std::string copy = root_ + "/" + fs::path(program).filename().string();
    EXPECT_TRUE(fs::copy_file(program, copy));
    EXPECT_EQ(::chmod(copy.c_str(), 0755), 0);
    return copy;
  }

  // Sh runs a shell script with $CK (credkeep), $AS (the words that run a command as the
  // vault's user), HOME at the user's home and the default data directory under it.
  e2e::Outcome Sh(const std::string& script, const std::string& input = "", std::vector<std::string> env = {}) const {
    env.insert(env.end(), {"CK=" + credkeep_, "AS=" + as_, "HOME=" + home_});
    return e2e::Run("/bin/sh", {"-c", script}, input, env);
  }

  // WithAccounts: the words of a script that runs `command` (words of sh, run as the vault's
  // user, taking the script's further arguments as "$@") seeing the files $PW and $GR as
  // /etc/passwd and /etc/group. They are bound over those in a mount namespace of the run's own,
  // so the machine's files stay as they are: as root, the user is set after; otherwise the
  // mount namespace lies in a user namespace that maps the user to itself, whose capabilities
  // the command does not keep.
  static std::string WithAccounts(const std::string& command) {
    const std::string bind = "mount --bind \"$PW\" /etc/passwd && mount --bind \"$GR\" /etc/group && exec ";
    if (::geteuid() == 0) return "unshare --mount sh -c '" + bind + "$AS " + command + "' sh";
    return "unshare --user --map-current-user --mount --keep-caps sh -c '" + bind +
           "setpriv --inh-caps=-all --ambient-caps=-all " + command + "' sh";
  }

  // NoNamespace: the reason to skip when the machine allows the vault's user no user namespace.
  std::string NoNamespace() const {
    auto probe = Sh("$AS unshare --user --map-current-user true");
    return probe.status == 0 ? "" : "no user namespace for the vault's user here: " + probe.err;
  }
  // NoMappedNamespace: NoNamespace, or the reason to skip when the vault's user is the overflow
  // uid, which a namespace that maps it cannot tell from the owners it leaves unmapped (see
  // TheOverflowUidTrustsNoFileInAUserNamespace).
  std::string NoMappedNamespace() const {
    if (UserIsOverflow()) return "the test's user is the overflow uid: in a user namespace the vault refuses every file";
    return NoNamespace();
  }
  static bool UserIsOverflow() { return ::geteuid() != 0 && ::geteuid() == OverflowUid(); }

  static uid_t OverflowUid() { return static_cast<uid_t>(std::stoul(Slurp("/proc/sys/kernel/overflowuid"))); }

  // SetHomeAcl gives the home the ACL `acl` (as its `attribute`), after which it must show as
  // 0775; the reason to skip when its file system keeps no ACL, else "".
  std::string SetHomeAcl(const std::string& acl, const char* attribute = "system.posix_acl_access") const {
    if (::setxattr(home_.c_str(), attribute, acl.data(), acl.size(), 0) != 0) {
      if (errno == ENOTSUP) return "the file system of " + home_ + " keeps no ACL";
      ADD_FAILURE() << "setxattr: " << std::strerror(errno);
      return "";
    }
    struct stat st {};
    EXPECT_EQ(::stat(home_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775);
    return "";
  }

  // Toolrelay: toolrelay as the vault's user can start it, and a frame of a research call whose
  // credential comes from the vault, sent to the service at `url`.
  std::pair<std::string, std::string> Toolrelay(const std::string& url) const {
    const std::string frame = R"({"id":1,"fn":"aiquery.tables","payload":"{\"endpoint\":\")" + url +
                              R"(\",\"prefix\":\"/t\",\"query\":\"q\"}"})"
                              "\n";
    return {::geteuid() == 0 ? Copy(kToolrelayBinary) : kToolrelayBinary, frame};
  }

  // ExpectRefused: credkeep failed with exit code 1, answering nothing, and its message holds `part`.
  static void ExpectRefused(const e2e::Outcome& r, const std::string& part) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  }

  // ExpectUsed: credkeep answered the stored "v1" (`used`), or refused the home because its ACL
  // lets another user write.
  static void ExpectUsed(const e2e::Outcome& r, bool used) {
    if (!used) return ExpectRefused(r, "组或其他用户可写又没有粘滞位：它的访问控制表（ACL）让 ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "v1");
  }

  std::string root_, home_;
  std::string as_;
  std::string credkeep_ = kCredkeepBinary;
};

// Inside a user namespace that maps only the user (unshare --user --map-current-user, bubblewrap,
// Flatpak) or maps the user to root (--map-root-user), / and the folders up to the home show as
// the overflow uid: they count as root's, and the same vault works inside and out. A folder of
// another user shows as that uid too, but it is not above the home: refused, as outside.
TEST_F(VaultTrustTest, AUserNamespaceTrustsOnlyTheFoldersAboveTheHome) {
  if (auto reason = NoMappedNamespace(); !reason.empty()) GTEST_SKIP() << reason;
  const std::string overflow = Slurp("/proc/sys/kernel/overflowuid");
  auto root = Sh("$AS unshare --user --map-current-user stat -c %u /");
  if (root.out != overflow) GTEST_SKIP() << "/ shows as uid " << root.out << " inside, not the overflow uid";

  ASSERT_EQ(Sh("$AS \"$CK\" set K1", "v1\n").status, 0);
  for (const char* map : {"--map-current-user", "--map-root-user"}) {
    SCOPED_TRACE(map);
    const std::string inside = std::string("$AS unshare --user ") + map + " \"$CK\" ";
    auto get = Sh(inside + "get K1");
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "v1");
    auto set = Sh(inside + "set K2", "v2\n");
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(Sh("$AS \"$CK\" get K2").out, "v2");
  }
  // Root's folders on the way (/tmp, and the test's own folder when run as root) count as root's
  // only because they lie above the home: with the home elsewhere, the same vault is refused.
  const std::string shown = overflow.substr(0, overflow.find('\n'));
  const std::vector<std::string> vexo = {"VEXO_CREDKEEP_DIR=" + home_ + "/.vexo"};
  auto above = Sh("$AS unshare --user --map-current-user \"$CK\" get K1", "", vexo);
  EXPECT_EQ(above.status, 0) << above.err;
  EXPECT_EQ(above.out, "v1");
  auto elsewhere = Sh("HOME=/usr $AS unshare --user --map-current-user \"$CK\" get K1", "", vexo);
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_EQ(elsewhere.out, "");
  const fs::path nearest = ::geteuid() == 0 ? fs::canonical(root_) : fs::canonical(root_).parent_path();
  EXPECT_TRUE(elsewhere.err.starts_with("credkeep: 数据目录或凭据文件不可信：" + nearest.string() + "（属主 uid " + shown + "，"))
      << elsewhere.err;
  EXPECT_NE(elsewhere.err.find("属主从这个用户命名空间里看不到（显示为溢出 uid " + shown + "）"), std::string::npos)
      << elsewhere.err;

  // The data directory keeps its own rule inside too.
  ASSERT_EQ(::chmod((home_ + "/.vexo").c_str(), 0770), 0);
  auto open = Sh("$AS unshare --user --map-current-user \"$CK\" get K1");
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.err.find("组或其他用户可写"), std::string::npos) << open.err;

  if (::geteuid() != 0) return;  // another user's folder needs root to make
  const std::string theirs = root_ + "/theirs", data = theirs + "/data";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kStranger, kStranger), 0);
  ASSERT_EQ(::chown(data.c_str(), kUser, kUser), 0);
  const std::vector<std::string> there = {"VEXO_CREDKEEP_DIR=" + data};
  auto outside = Sh("$AS \"$CK\" set K1", "v1\n", there);
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find("（属主 uid 12345，权限 0755）是数据目录 " + data + " 的上级目录，却不属于当前用户"),
            std::string::npos)
      << outside.err;
  for (const char* map : {"--map-current-user", "--map-root-user"}) {
    SCOPED_TRACE(map);
    auto inside = Sh(std::string("$AS unshare --user ") + map + " \"$CK\" set K1", "v1\n", there);
    EXPECT_EQ(inside.status, 1);
    EXPECT_EQ(inside.err, "credkeep: 数据目录或凭据文件不可信：" + theirs + "（属主 uid " + shown + "，权限 0755）是数据目录 " +
                              data + " 的上级目录，属主从这个用户命名空间里看不到（显示为溢出 uid " + shown +
                              "），看不出是谁：它的属主也许能"
                              "把数据目录换掉\n  修正：把数据目录放到用户目录（HOME）下：用户命名空间里只有用户目录以上的目录算作 "
                              "root 的；或用 VEXO_CREDKEEP_DIR 换一个只属于自己的目录\n");
    EXPECT_TRUE(fs::is_empty(data));
  }
}

// Rootless podman, toolbox and distrobox give the user's own uid and a range of subordinate
// ids, the overflow uid among them: newuidmap writes such a map from outside. The host's folders
// show as the overflow uid there, mapped or not, and the vault works; the user's own ids map to
// themselves, so a home of the user's own group works too.
TEST_F(VaultTrustTest, AKeepIdUserNamespaceReadsAndWritesTheVault) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write a map of subordinate ids";
  ASSERT_EQ(Sh("$AS \"$CK\" set K1", "v1\n").status, 0);
  // podman run --userns=keep-id for uid U: "0 200000 U; U U 1; U+1 200000+U+1 65536-U".
  const std::string map = common::Sprintf("0 200000 %d\n%d %d 1\n%d %d %d\n", kUser, kUser, kUser, kUser + 1,
                                          200000 + kUser + 1, 65536 - kUser);
  const std::string pw = root_ + "/passwd", gr = root_ + "/group";
  // `accounts`: the run sees $PW and $GR as the account database, bound in a mount namespace of
  // its own before the user is set (status 124 when the machine allows none).
  auto run = [&](const std::string& script, const std::string& input = "", bool accounts = false) {
    const std::string in = root_ + "/in", out = root_ + "/out", err = root_ + "/err";
    Spill(in, input);
    e2e::Outcome o;
    const int fds[3] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                        ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    const std::string env[] = {"HOME=" + home_, "CK=" + credkeep_, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    const char* envp[] = {env[0].c_str(), env[1].c_str(), env[2].c_str(), nullptr};
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < 3; ++i) ::dup2(fds[i], i);
      if (accounts && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       ::mount(pw.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                       ::mount(gr.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)) {
        const std::string why = std::strerror(errno);
        (void)!::write(2, why.data(), why.size());
        (void)!::write(ready[1], "m", 1);
        ::_exit(124);
      }
      char byte = 0;
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0 || ::unshare(CLONE_NEWUSER) != 0) {
        byte = 'x';
      }
      (void)!::write(ready[1], &byte, 1);
      if (byte != 0 || ::read(go[0], &byte, 1) != 1) ::_exit(125);
      ::execve("/bin/sh", const_cast<char**>(argv), const_cast<char**>(envp));
      ::_exit(127);
    }
    char byte = 'x';
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    const std::string proc = "/proc/" + std::to_string(pid);
    if (byte == 0) {
      Spill(proc + "/uid_map", map, false);
      Spill(proc + "/gid_map", map, false);
      EXPECT_EQ(::write(go[1], "g", 1), 1);
    }
    for (int fd : {fds[0], fds[1], fds[2], ready[0], ready[1], go[0], go[1]}) ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = Slurp(out);
    o.err = Slurp(err);
    return o;
  };
  auto ids = run("stat -c '%u %U' / && cat /proc/self/uid_map");
  if (ids.status == 125) GTEST_SKIP() << "no user namespace for uid " << kUser << " here";
  ASSERT_EQ(ids.status, 0) << ids.err;
  ASSERT_TRUE(ids.out.starts_with("65534 ")) << ids.out;  // root's /, seen as the mapped overflow uid
  ASSERT_NE(ids.out.find("65534     265534          3"), std::string::npos) << ids.out;

  auto get = run("\"$CK\" get K1");
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "v1");
  auto set = run("\"$CK\" set K2", "v2\n");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Sh("$AS \"$CK\" get K2").out, "v2");

  // The user's ids map to themselves here, so the group rule reads the account database: a 0775
  // home of the user's own group is used, one whose group lets another user in is not.
  Spill(pw, common::Sprintf("me:x:%d:%d::%s:/bin/sh\nbob:x:%d:%d::/nonexistent:/bin/sh\n", kUser, kUser, home_, kStranger,
                            kStranger));
  ASSERT_EQ(::chmod(home_.c_str(), 0775), 0);
  Spill(gr, common::Sprintf("me:x:%d:\n", kUser));
  auto own = run("\"$CK\" get K1", "", true);
  if (own.status == 124) GTEST_SKIP() << "no mount namespace here: " << own.err;
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.out, "v1");
  Spill(gr, common::Sprintf("me:x:%d:bob\n", kUser));
  auto shared = run("\"$CK\" get K1", "", true);
  ExpectRefused(shared, "（属主 me（uid 65533），权限 0775）是数据目录 " + home_ +
                "/.vexo 的上级目录，组或其他用户可写又没有粘滞位：组 me（gid 65533）里还有 bob：他们能把数据目录换掉");
}

// A home of umask 002 that only the user's own group may write is the user's. Each row is such a
// home, 0775, as the account database (bound over /etc/passwd and /etc/group in a mount
// namespace of the run's own) and the home's ACL describe it; the machine's files stay as they
// are.
TEST_F(VaultTrustTest, AHomeWritableOnlyByTheUsersOwnGroupIsUsed) {
  if (::geteuid() != 0) {
    if (auto reason = NoMappedNamespace(); !reason.empty()) GTEST_SKIP() << reason;
  }
  const uid_t me = ::geteuid() == 0 ? kUser : ::geteuid();
  const gid_t own = ::geteuid() == 0 ? kUser : ::getegid();
  const std::string pw = root_ + "/passwd", gr = root_ + "/group";
  Spill(pw, common::Sprintf("me:x:%d:%d::%s:/bin/sh\nbob:x:%d:%d::/nonexistent:/bin/sh\n", me, own, home_, kStranger,
                            kStranger));
  auto ck = [&](const std::vector<std::string>& args, const std::string& input = "") {
    std::string script = WithAccounts("\"$CK\" \"$@\"");
    for (const std::string& a : args) script += " " + a;
    return Sh(script, input, {"PW=" + pw, "GR=" + gr});
  };
  ASSERT_EQ(::chown(home_.c_str(), me, own), 0);
  ASSERT_EQ(::chmod(home_.c_str(), 0775), 0);

  Spill(gr, common::Sprintf("me:x:%d:\n", own));
  auto set = ck({"set", "K1"}, "v1\n");
  if (set.status != 0 && set.err.find("credkeep:") == std::string::npos) GTEST_SKIP() << "no mount namespace here: " << set.err;
  EXPECT_EQ(set.status, 0) << set.err;
  auto get = ck({"get", "K1"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "v1");
  struct stat st {};
  EXPECT_EQ(::stat((home_ + "/.vexo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700);

  // groupadd -o -g GID alias; gpasswd -a bob alias: getgrgid shows only the first line.
  Spill(gr, common::Sprintf("me:x:%d:\nalias:x:%d:bob\n", own, own));
  auto alias = ck({"get", "K1"});
  ExpectRefused(alias, "，权限 0775）是数据目录 " + home_ + "/.vexo 的上级目录，组或其他用户可写又没有粘滞位：组 me（gid " +
                std::to_string(own) + "）里还有 bob：他们能把数据目录换掉\n  修正：chmod go-w " + home_);

  // setfacl -m u:bob:rwx ~ shows as 0775 too; u:bob:rx lets bob only read and traverse.
  Spill(gr, common::Sprintf("me:x:%d:\n", own));
  for (const uint16_t perm : {07, 05}) {
    if (auto skip = SetHomeAcl(NamedUserAcl(kStranger, perm)); !skip.empty()) GTEST_SKIP() << skip;
    ExpectUsed(ck({"get", "K1"}), perm == 05);
  }
  // setfacl -d -m u:bob:rwx ~ (only what is made in the home later inherits it) leaves the home
  // the user's.
  ASSERT_EQ(::removexattr(home_.c_str(), "system.posix_acl_access"), 0) << std::strerror(errno);
  ASSERT_EQ(SetHomeAcl(NamedUserAcl(kStranger, 07), "system.posix_acl_default"), "");
  ExpectUsed(ck({"get", "K1"}), true);
}

// setfacl -m u:root:rwx ~ on a 0755 home (it then shows as 0775) lets in nobody whom the owner
// rule does not trust already: the vault is used. The same entry for another user is refused.
TEST_F(VaultTrustTest, AnAclEntryForRootLetsInNobodyNew) {
  ASSERT_EQ(Sh("$AS \"$CK\" set K1", "v1\n").status, 0);
  ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
  for (const uid_t uid : {uid_t{0}, kStranger}) {
    SCOPED_TRACE(uid);
    if (auto skip = SetHomeAcl(NamedUserAcl(uid, 07, 05)); !skip.empty()) GTEST_SKIP() << skip;
    ExpectUsed(Sh("$AS \"$CK\" get K1"), uid == 0);
  }
}

// Inside `unshare --user --map-current-user` the same entry for root names an id the namespace
// does not map (it shows as (uid_t)-1), which may be anyone outside: refused, saying so and what
// helps. Outside the namespace the vault is used as before.
TEST_F(VaultTrustTest, AnAclEntryForAnIdTheNamespaceDoesNotMapIsRefusedSayingSo) {
  if (auto reason = NoMappedNamespace(); !reason.empty()) GTEST_SKIP() << reason;
  ASSERT_EQ(Sh("$AS \"$CK\" set K1", "v1\n").status, 0);
  ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
  if (auto skip = SetHomeAcl(NamedUserAcl(0, 07, 05)); !skip.empty()) GTEST_SKIP() << skip;
  ExpectUsed(Sh("$AS \"$CK\" get K1"), true);
  auto inside = Sh("$AS unshare --user --map-current-user \"$CK\" get K1");
  ExpectRefused(inside, "，权限 0775）是数据目录 " + home_ + "/.vexo 的上级目录，组或其他用户可写又没有粘滞位：它的访问控制表"
                        "（ACL）让 uid 4294967295 也能写，这是本用户命名空间没有映射的 id，在这里看不出是谁：他也许能把数据目录换掉\n"
                        "  修正：在用户命名空间外运行；或在命名空间外用 getfacl " + home_ + " 查出这一条，再用 setfacl -x 去掉它"
                        "（或 chmod go-w " + home_ + "）\n");
}

// A folder that someone else named with a bidirectional control and a terminal escape, or with a
// byte that is no part of a UTF-8 character (0x9b, the 8-bit CSI), is named escaped in the
// refusal, as list shows names: in credkeep's message, always UTF-8 text, and alike in
// toolrelay's reply.
TEST_F(VaultTrustTest, ARefusedFolderIsNamedWithItsControlsEscaped) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"evil\u202etxt.\x1b[2Jx", "evil\\u202etxt.\\x1b[2Jx"},
      {"c\x9b" "31m", "c\\x9b31m"},
  };
  research::testing::FakeService service;
  const auto [toolrelay, frame] = Toolrelay(service.URL());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string evil = root_ + "/" + c.name;
    ASSERT_EQ(::mkdir(evil.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(evil.c_str(), 0777), 0);  // anyone may replace what is in it
    const std::string dir = evil + "/home/.vexo";
    const std::string shownEvil = root_ + "/" + c.shown;
    auto ck = Sh("$AS \"$CK\" get K1", "", {"VEXO_CREDKEEP_DIR=" + dir});
    ExpectRefused(ck, "）是数据目录 " + shownEvil + "/home/.vexo 的上级目录，组或其他用户可写又没有粘滞位：");
    EXPECT_TRUE(ck.err.starts_with("credkeep: 数据目录或凭据文件不可信：" + shownEvil + "（属主 ")) << ck.err;
    EXPECT_NE(ck.err.find("\n  修正：chmod go-w " + shownEvil + "（或像 /tmp 那样加粘滞位：chmod +t " + shownEvil + "）\n"),
              std::string::npos)
        << ck.err;
    EXPECT_TRUE(common::ValidUTF8(ck.err)) << ck.err;
    for (const std::string raw : {"\u202e", "\x1b", "\u009b"}) EXPECT_EQ(ck.err.find(raw), std::string::npos) << ck.err;

    auto relay = Sh("$AS \"$TR\"", frame, {"TR=" + toolrelay, "VEXO_CREDKEEP_DIR=" + dir});
    EXPECT_EQ(relay.status, 0) << relay.err;
    // In the reply's JSON every backslash of the escaped name is doubled.
    std::string inJson;
    for (char ch : shownEvil) inJson += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_TRUE(relay.out.starts_with(R"({"id":1,"ok":false,"code":6,"message":"数据目录或凭据文件不可信：)" + inJson))
        << relay.out;
    for (const std::string raw : {"\u202e", "\\u001b", "\uFFFD"}) {
      EXPECT_EQ(relay.out.find(raw), std::string::npos) << relay.out;
    }
  }
  EXPECT_EQ(service.Last().count, 0);
}

// Under --map-root-user the user's own group shows as gid 0, which the account database knows
// as root's group: it cannot tell who is in the user's group, so group write is refused there as
// it is outside.
TEST_F(VaultTrustTest, ASharedGroupIsRefusedUnderMapRootUser) {
  if (auto reason = NoMappedNamespace(); !reason.empty()) GTEST_SKIP() << reason;
  const uid_t me = ::geteuid() == 0 ? kUser : ::geteuid();
  const gid_t own = ::geteuid() == 0 ? kUser : ::getegid();
  const std::string pw = root_ + "/passwd", gr = root_ + "/group";
  Spill(pw, common::Sprintf("root:x:0:0::/root:/bin/sh\nme:x:%d:%d::%s:/bin/sh\nbob:x:%d:%d::/nonexistent:/bin/sh\n", me,
                            own, home_, kStranger, kStranger));
  Spill(gr, common::Sprintf("root:x:0:\nme:x:%d:bob\n", own));
  ASSERT_EQ(Sh("$AS \"$CK\" set K1", "v1\n").status, 0);
  ASSERT_EQ(::chown(home_.c_str(), me, own), 0);
  ASSERT_EQ(::chmod(home_.c_str(), 0775), 0);
  auto ck = [&](const std::string& inside) {
    return Sh(WithAccounts(inside + " \"$CK\" get K1"), "", {"PW=" + pw, "GR=" + gr});
  };
  auto outside = ck("");
  if (outside.err.find("credkeep:") == std::string::npos) GTEST_SKIP() << "no mount namespace here: " << outside.err;
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find(common::Sprintf("组 me（gid %d）里还有 bob：他们能把数据目录换掉", own)), std::string::npos)
      << outside.err;
  auto inside = ck("unshare --user --map-root-user");
  ExpectRefused(inside, "（属主 uid 0，权限 0775）是数据目录 " + home_ +
                "/.vexo 的上级目录，组或其他用户可写又没有粘滞位：组 gid 0 在这个用户命名空间外不是同一个号");
}

// Under plain `unshare --user` no uid map is written: the process's own uid and every file's
// owner show as the overflow uid, so no file can be told from the user's own. Nothing is
// trusted: not the vault, not an issuer table of another user, in credkeep and in toolrelay.
TEST_F(VaultTrustTest, AProcessWithoutAUidMapTrustsNoFile) {
  if (auto reason = NoNamespace(); !reason.empty()) GTEST_SKIP() << reason;
  research::testing::FakeService issuer;  // the issuer stand-in doubles as the research service
  issuer.Answer(200, R"({"user":"alice","token":"t"})");
  ASSERT_EQ(Sh("$AS \"$CK\" set -i vexo-account -u me ROOT", "my password\n").status, 0);
  ASSERT_EQ(Sh("$AS \"$CK\" set -i wrendb-mcp-key ASSET", "asset-key\n").status, 0);
  const std::string table = root_ + "/issuers.json";
  Spill(table, R"({"default":")" + issuer.URL() + R"("})");
  ASSERT_EQ(::chmod(table.c_str(), 0644), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(table.c_str(), kStranger, kStranger), 0);  // another user's
  }

  const std::string cause = "无从判断属主：当前进程的 uid 在它的用户命名空间里没有映射（显示为溢出 uid 65534）";
  auto get = Sh("$AS unshare --user \"$CK\" get ROOT");
  ExpectRefused(get, cause);
  auto obtain = Sh("$AS unshare --user \"$CK\" obtain search-api-key", "", {"VEXO_ISSUERS_FILE=" + table});
  EXPECT_EQ(obtain.status, 1);
  EXPECT_EQ(obtain.out, "");
  EXPECT_TRUE(obtain.err.starts_with("credkeep: 数据目录或凭据文件不可信：" + table + "（属主 uid 65534")) << obtain.err;
  EXPECT_NE(obtain.err.find(cause), std::string::npos) << obtain.err;

  // toolrelay's credential lookup goes through the same checks.
  const auto [toolrelay, frame] = Toolrelay(issuer.URL());
  auto relay = Sh("$AS unshare --user \"$TR\"", frame, {"TR=" + toolrelay, "VEXO_ISSUERS_FILE=" + table});
  EXPECT_EQ(relay.status, 0) << relay.err;
  EXPECT_TRUE(relay.out.starts_with(R"({"id":1,"ok":false,"code":6,"message":"数据目录或凭据文件不可信：)")) << relay.out;
  EXPECT_NE(relay.out.find(cause), std::string::npos) << relay.out;
  EXPECT_EQ(issuer.Last().count, 0);

  // With its uid mapped, the same programs read the vault: toolrelay (its core files off) calls
  // the service with the stored key.
  if (UserIsOverflow()) return;  // no map tells its files apart (TheOverflowUidTrustsNoFileInAUserNamespace)
  auto mapped = Sh("$AS unshare --user --map-current-user \"$TR\"", frame, {"TR=" + toolrelay});
  EXPECT_EQ(mapped.status, 0) << mapped.err;
  EXPECT_EQ(issuer.Last().count, 1) << mapped.out;
  EXPECT_EQ(issuer.Header("X-MCP-API-KEY"), "asset-key");
  auto own = Sh("$AS unshare --user --map-current-user \"$CK\" get ROOT");
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.out, "my password");

}

// A user whose uid is the overflow uid (nobody) has a vault of its own outside any user
// namespace. Inside one, every owner the namespace does not map shows as that same uid, so no
// file can be told from the user's own: nothing is trusted there.
TEST_F(VaultTrustTest, TheOverflowUidTrustsNoFileInAUserNamespace) {
  const uid_t nobody = OverflowUid();
  std::string as;
  std::string home = home_;
  if (::geteuid() == 0) {
    home = root_ + "/nobody";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), nobody, nobody), 0);
    as = common::Sprintf("setpriv --reuid=%d --regid=%d --clear-groups ", nobody, nobody);
  } else if (::geteuid() != nobody) {
    GTEST_SKIP() << "needs root, or the overflow uid " << nobody << " as the test's user";
  }
  auto ck = [&](const std::string& words, const std::string& input = "") {
    return Sh("HOME=\"$NH\" " + as + words, input, {"NH=" + home});
  };
  auto set = ck("\"$CK\" set K1", "v1\n");
  EXPECT_EQ(set.status, 0) << set.err;
  auto get = ck("\"$CK\" get K1");
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "v1");

  auto probe = ck("unshare --user --map-current-user true");
  if (probe.status != 0) GTEST_SKIP() << "no user namespace for uid " << nobody << " here: " << probe.err;
  auto inside = ck("unshare --user --map-current-user \"$CK\" get K1");
  EXPECT_EQ(inside.status, 1);
  EXPECT_EQ(inside.out, "");
  EXPECT_TRUE(inside.err.starts_with("credkeep: 数据目录或凭据文件不可信：" + home + "/.vexo（属主 ")) << inside.err;
  EXPECT_TRUE(inside.err.ends_with(common::Sprintf("，权限 0700）无从判断属主：当前进程的 uid 正是溢出 uid %d，这个用户命名空间没有"
                                                   "映射的属主也都显示成它，分不清哪些是自己的\n  修正：换一个 uid 不是溢出 uid "
                                                   "的用户运行，或在用户命名空间外运行\n",
                                                   nobody)))
      << inside.err;
}

// toolrelay holds the credentials it resolved: killed by a signal that would write a core file,
// it writes none, whatever the core size limit it was started with.
TEST_F(VaultTrustTest, ToolrelayKilledLeavesNoCoreFile) {
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  if (core.rlim_max == 0) GTEST_SKIP() << "core files cannot be allowed here (hard limit 0)";
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const rlimit all{core.rlim_max, core.rlim_max};  // ulimit -c unlimited, as far as allowed
    if (::setrlimit(RLIMIT_CORE, &all) != 0 || ::chdir(root_.c_str()) != 0) ::_exit(126);
    ::execl(kToolrelayBinary.c_str(), kToolrelayBinary.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Once it answers a frame, it is past its start.
  const std::string frame = "{\"id\":1,\"fn\":\"formula.version\"}\n";
  ASSERT_EQ(::write(in[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  char buf[256];
  EXPECT_GT(::read(out[0], buf, sizeof buf), 0);
  ::kill(pid, SIGSEGV);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(in[1]);
  ::close(out[0]);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "a core file was written (core_pattern: " << Slurp("/proc/sys/kernel/core_pattern")
                                  << ")";
  for (const auto& e : fs::directory_iterator(root_)) EXPECT_FALSE(e.path().filename().string().starts_with("core")) << e.path();
}

}  // namespace
}  // namespace vault_trust
