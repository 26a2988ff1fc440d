#include "vault/vault/datadir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/format.h"
#include "common/path_error.h"
#include "vault/vault/errors.h"
#include "vault/vault/owners.h"
#include "vault/vault/util.h"

namespace vault {

using common::Errorf;
using common::Fail;
using common::Result;

namespace {

constexpr std::string_view kDirEnv = "VEXO_CREDKEEP_DIR";

// Flushes a directory so that a rename, link or creation inside it survives a crash.
void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The name of every temporary file that a write of the file `name` makes begins with this.
std::string TempPrefix(std::string_view name) { return "." + std::string(name) + ".tmp-"; }

// A temporary file of a write in progress: its name, and a descriptor that holds an exclusive
// lock on it until the write has given it its final name or removed it. Leftovers of killed
// writes are removed only when nobody holds that lock (RemoveUnheld).
class TempFile {
 public:
  TempFile(std::string name, int lock) : name_(std::move(name)), lock_(lock) {}
  TempFile(TempFile&& other) noexcept : name_(std::move(other.name_)), lock_(std::exchange(other.lock_, -1)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (lock_ >= 0) ::close(lock_);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int lock_;
};

// A new, flushed 0600 temporary file beside `path` holding `data`, locked (see TempFile).
Result<TempFile> WriteTemp(const std::string& path, std::string_view data) {
  std::string tmpl = JoinPath(DirName(path), TempPrefix(path.substr(path.rfind('/') + 1)) + "XXXXXX");
  std::vector<char> name;
  int fd = -1;
  // Between its creation and its lock, another process's sweep may take the new file for a
  // leftover and remove it: then a new one is made.
  for (int attempt = 0; fd < 0; ++attempt) {
    name.assign(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Fail(PathError("create", tmpl, errno));
    // A file system without such locks keeps the file unlocked, as a write always did.
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct stat st {};
    if (!taken && ::fstat(fd, &st) == 0 && st.st_nlink > 0) break;
    ::close(fd);
    fd = -1;
    if (attempt == 3) return Fail(PathError("lock", name.data(), EAGAIN));
  }
  std::string tmp(name.data());
  auto fail = [&](common::Error err) -> Result<TempFile> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(err));
  };
  if (::fchmod(fd, 0600) != 0) return fail(PathError("chmod", tmp, errno));
  if (auto r = WriteAll(fd, data, tmp); !r) return fail(r.error());
  if (::fsync(fd) != 0) return fail(PathError("sync", tmp, errno));
  const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // shares the lock, which lasts while either is open
  if (lock < 0) return fail(PathError("dup", tmp, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    ::close(lock);
    return Fail(PathError("close", tmp, err));
  }
  return TempFile(std::move(tmp), lock);
}

// Refused: ErrUntrusted naming the path, its owner and mode, why it is refused and the mend.
common::Error Refused(const std::string& path, const struct stat& st, const Ids& ids, const std::string& reason,
                      const std::string& fix) {
  return Errorf("%w：%s（属主 %s，权限 %04o）%s\n  修正：%s", ErrUntrusted, ShownPath(path), AccountName(st.st_uid, ids),
                static_cast<unsigned>(st.st_mode & 07777), reason, fix);
}

// Where the process's own uid cannot be told from the owners its namespace leaves unmapped,
// every file may be the user's or anyone's: nothing is trusted.
std::optional<common::Error> OwnerUnseenRefusal(const std::string& path, const struct stat& st, const Ids& ids) {
  if (ids.SelfUnseen()) {
    return Refused(path, st, ids,
                   common::Sprintf("无从判断属主：当前进程的 uid 在它的用户命名空间里没有映射（显示为溢出 uid %d），"
                                   "每个文件的属主也都显示成它，分不清哪些是自己的",
                                   ids.overflowUid),
                   "写好 uid 映射再运行（如 unshare --user --map-current-user），或在用户命名空间外运行");
  }
  if (ids.SelfLikeUnseen()) {
    return Refused(path, st, ids,
                   common::Sprintf("无从判断属主：当前进程的 uid 正是溢出 uid %d，这个用户命名空间没有映射的属主也都显示成它，"
                                   "分不清哪些是自己的",
                                   ids.overflowUid),
                   "换一个 uid 不是溢出 uid 的用户运行，或在用户命名空间外运行");
  }
  return std::nullopt;
}

// Refusal: the error for a path whose status breaks the rules of `access`; nullopt when the
// path may be used.
std::optional<common::Error> Refusal(const std::string& path, const struct stat& st, Access access) {
  const Ids ids = ReadIds();
  const uid_t me = ids.me;
  const unsigned mode = st.st_mode & 07777;
  std::string reason;
  std::string fix;
  if (auto unseen = OwnerUnseenRefusal(path, st, ids)) return unseen;
  if (S_ISLNK(st.st_mode)) {
    reason = "是符号链接：数据目录与其中的凭据文件都不跟随链接";
    fix = "换成真实的目录或文件（VEXO_CREDKEEP_DIR 可以直接指向真实目录）";
  } else if (st.st_uid != me && st.st_uid != 0) {
    reason = "不属于当前用户 " + AccountName(me, ids);
    fix = common::Sprintf("确属本人就 chown %d %s；不然别用它：移走它，或用 VEXO_CREDKEEP_DIR 换一个自己的目录", me,
                          ShownPath(path));
  } else if ((mode & 022) != 0) {
    reason = "组或其他用户可写";
    fix = common::Sprintf("chmod %s %s", S_ISDIR(st.st_mode) ? "700" : access == Access::kPrivate ? "600" : "go-w",
                          ShownPath(path));
  } else if (access == Access::kPrivate && (mode & 044) != 0) {
    reason = "组或其他用户可读";
    fix = "chmod 600 " + ShownPath(path);
  } else {
    return std::nullopt;
  }
  return Refused(path, st, ids, reason, fix);
}

// The folders above the user's home folder ($HOME, links resolved), nearest first; none when
// HOME is unset, relative or missing.
std::vector<std::string> FoldersAboveHome() {
  const char* home = std::getenv("HOME");
  char resolved[PATH_MAX];
  if (home == nullptr || home[0] != '/' || ::realpath(home, resolved) == nullptr) return {};
  std::vector<std::string> out;
  for (std::string p = resolved; p != "/";) {
    p = DirName(p);
    out.push_back(p);
  }
  return out;
}

// AncestorRefusal: the error for a folder above the data directory that someone other than the
// user and root could change (then they could put another directory in its place); nullopt
// when it passes. A sticky folder (such as /tmp) lets nobody rename what is not theirs.
//
// Two ordinary setups pass as well. In a user namespace every owner it does not map shows as
// the overflow uid: the folders above the user's home folder (/ and /home in a rootless
// container or sandbox) count as root's then, any other such folder is refused, since its
// owner cannot be seen. And group write by the user's own private group (a home of umask 002)
// lets in nobody else, also when it is granted through an ACL; write that an ACL grants anyone
// else is refused.
std::optional<common::Error> AncestorRefusal(const std::string& path, const struct stat& st, const std::string& dataDir,
                                             const Ids& ids, const std::vector<std::string>& aboveHome) {
  if (auto unseen = OwnerUnseenRefusal(path, st, ids)) return unseen;
  const unsigned mode = st.st_mode & 07777;
  if (st.st_uid != ids.me && st.st_uid != 0) {
    if (ids.InNamespace() && st.st_uid == ids.overflowUid) {
      if (std::find(aboveHome.begin(), aboveHome.end(), path) == aboveHome.end()) {
        return Refused(path, st, ids,
                       common::Sprintf("是数据目录 %s 的上级目录，属主从这个用户命名空间里看不到（显示为溢出 uid %d），"
                                       "看不出是谁：它的属主也许能把数据目录换掉",
                                       ShownPath(dataDir), ids.overflowUid),
                       "把数据目录放到用户目录（HOME）下：用户命名空间里只有用户目录以上的目录算作 root 的；"
                       "或用 VEXO_CREDKEEP_DIR 换一个只属于自己的目录");
      }
    } else {
      return Refused(path, st, ids,
                     common::Sprintf("是数据目录 %s 的上级目录，却不属于当前用户 %s 或 root：它的属主能把数据目录换掉",
                                     ShownPath(dataDir), AccountName(ids.me, ids)),
                     "用 VEXO_CREDKEEP_DIR 把数据目录放到只属于自己或 root 的目录下");
    }
  }
  if ((mode & S_ISVTX) != 0 || (mode & 022) == 0) return std::nullopt;
  auto refused = [&](const std::string& why) {
    return Refused(path, st, ids,
                   common::Sprintf("是数据目录 %s 的上级目录，组或其他用户可写又没有粘滞位：%s", ShownPath(dataDir), why),
                   common::Sprintf("chmod go-w %s（或像 /tmp 那样加粘滞位：chmod +t %s）", ShownPath(path), ShownPath(path)));
  };
  if ((mode & 002) != 0) return refused("别人能把数据目录换掉");
  // The group bits of a folder with an extended ACL are its mask: the write they show may be
  // another user's or another group's.
  int err = 0;
  const auto acl = ReadAcl(path, err);
  if (!acl) {
    return refused(common::Sprintf("它的访问控制表（ACL）读不出（%v），无从确认只有自己能写", PathError("getxattr", path, err)));
  }
  const AclWriters writers = acl->empty() ? AclWriters{{}, {st.st_gid}} : WritersOf(*acl, ids.me, st.st_gid);
  if (!writers.Users.empty()) {
    const uid_t writer = writers.Users.front();
    // An entry for an id this namespace does not map shows as (uid_t)-1 and may be anyone
    // outside, root or not: refused, saying so and what helps.
    if (writer == static_cast<uid_t>(-1) || (ids.uids && !ids.uids->Maps(writer))) {
      return Refused(path, st, ids,
                     common::Sprintf("是数据目录 %s 的上级目录，组或其他用户可写又没有粘滞位：它的访问控制表（ACL）让 "
                                     "uid %d 也能写，这是本用户命名空间没有映射的 id，在这里看不出是谁：他也许能把数据目录换掉",
                                     ShownPath(dataDir), writer),
                     common::Sprintf("在用户命名空间外运行；或在命名空间外用 getfacl %s 查出这一条，再用 setfacl -x 去掉它"
                                     "（或 chmod go-w %s）",
                                     ShownPath(path), ShownPath(path)));
    }
    return refused(common::Sprintf("它的访问控制表（ACL）让 %s 也能写：他能把数据目录换掉", AccountName(writer, ids)));
  }
  for (gid_t gid : writers.Groups) {
    if (auto why = GroupRefusal(gid, ids)) return refused(*why);
  }
  return std::nullopt;
}

// CheckAncestors holds every existing folder above the data directory, up to "/" and with
// links resolved, to AncestorRefusal's rules, as OpenSSH's StrictModes does for its files.
// Folders still missing are made later with mode 0700.
Result<void> CheckAncestors(const std::string& dir) {
  std::string existing = DirName(dir);
  struct stat st {};
  while (::stat(existing.c_str(), &st) != 0) {
    if (existing == "/" || (errno != ENOENT && errno != ENOTDIR)) return Fail(PathError("stat", existing, errno));
    existing = DirName(existing);
  }
  char resolved[PATH_MAX];
  if (::realpath(existing.c_str(), resolved) == nullptr) return Fail(PathError("realpath", existing, errno));
  const Ids ids = ReadIds();
  const std::vector<std::string> aboveHome = ids.InNamespace() ? FoldersAboveHome() : std::vector<std::string>();
  for (std::string p = resolved;; p = DirName(p)) {
    if (::stat(p.c_str(), &st) != 0) return Fail(PathError("stat", p, errno));
    if (auto refused = AncestorRefusal(p, st, dir, ids, aboveHome)) return Fail(std::move(*refused));
    if (p == "/") return {};
  }
}

// RemoveUnheld removes the regular files of this user in `dir` that `leftover` picks and that
// no write in progress holds (see TempFile).
template <class Pick>
void RemoveUnheld(const std::string& dir, Pick leftover) {
  if (const Ids ids = ReadIds(); ids.SelfUnseen() || ids.SelfLikeUnseen()) return;  // every file would look like this user's
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    struct stat st {};
    if (!leftover(std::string_view(e->d_name)) || ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(::dirfd(d), e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

// Removes the temporary files that interrupted writes of the store, the key file, import
// backups, the token cache and the operator record left in `dir`. Writers of the cache and
// the record take no store lock, but a write in progress holds its file, so none is lost.
void RemoveLeftovers(const std::string& dir) {
  const std::string prefixes[] = {TempPrefix("secrets.json"), TempPrefix("secrets.key"), TempPrefix(kCacheFileName),
                                  TempPrefix(operatorAuthFile)};
  const std::string backup = "." + std::string(kImportBackupPrefix);
  RemoveUnheld(dir, [&](std::string_view name) {
    return std::any_of(std::begin(prefixes), std::end(prefixes), [&](const std::string& p) { return name.starts_with(p); }) ||
           (name.starts_with(backup) && name.find(".tmp-") != name.npos);
  });
}

}  // namespace

void RemoveTempLeftovers(const std::string& path) {
  const std::string prefix = TempPrefix(path.substr(path.rfind('/') + 1));
  RemoveUnheld(DirName(path), [&](std::string_view name) { return name.starts_with(prefix); });
}

Result<void> CheckOwned(const std::string& path, Access access) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(PathError("lstat", path, errno));
  }
  if (auto refused = Refusal(path, st, access)) return Fail(std::move(*refused));
  return {};
}

Result<std::optional<int>> OpenOwnedFile(const std::string& path, Access access) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<int>();
    if (err == ELOOP) TR_TRY(CheckOwned(path, access));  // a link: refused with its own status
    return Fail(PathError("open", path, err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(PathError("stat", path, err));
  }
  if (auto refused = Refusal(path, st, access)) {
    ::close(fd);
    return Fail(std::move(*refused));
  }
  return std::optional<int>(fd);
}

Result<std::optional<std::string>> ReadOwnedFile(const std::string& path, Access access) {
  std::optional<int> fd = TR_TRY(OpenOwnedFile(path, access));
  if (!fd) return std::optional<std::string>();
  auto data = common::ReadOpenFile(*fd, ShownPath(path));
  ::close(*fd);
  if (!data) return Fail(std::move(data.error()));
  return std::optional<std::string>(std::move(*data));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Result<std::string> DataDir() {
  const std::string dir = EnvTrimmed(std::string(kDirEnv));
  if (!dir.empty()) {
    if (dir.front() != '/') return Fail(Errorf("%s 必须是绝对路径", kDirEnv));
    std::string clean = CleanPath(dir);
    TR_TRY(CheckOwned(clean, Access::kOwn));
    TR_TRY(CheckAncestors(clean));
    return clean;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return Fail(Errorf("找不到用户目录：%w", common::Error("$HOME is not defined")));
  }
  std::string clean = CleanPath(JoinPath(home, ".vexo"));
  TR_TRY(CheckOwned(clean, Access::kOwn));
  TR_TRY(CheckAncestors(clean));
  return clean;
}

Result<std::string> StorePath() {
  std::string dir = TR_TRY(DataDir());
  return JoinPath(dir, "secrets.json");
}

namespace {

Result<void> MakeDirsFrom(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  if (errno != ENOENT) return Fail(PathError("mkdir", dir, errno));
  const std::string parent = DirName(dir);
  if (parent != dir) TR_TRY(MakeDirsFrom(parent));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};
    return Fail(PathError("mkdir", dir, errno));
  }
  SyncDir(parent);
  return {};
}

}  // namespace

Result<void> MakeDirs(const std::string& dir) {
  TR_TRY(MakeDirsFrom(dir));
  return CheckOwned(dir, Access::kOwn);
}

Result<std::optional<std::string>> ReadFile(const std::string& path) {
  auto data = ReadFileShown(path);
  if (!data) {
    if (common::Is(data.error(), common::ErrNotExist)) return std::optional<std::string>();
    return Fail(std::move(data.error()));
  }
  return std::optional<std::string>(std::move(*data));
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data) {
  const TempFile temp = TR_TRY(WriteTemp(path, data));
  const std::string& tmp = temp.name();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(PathError("rename", path, err));
  }
  SyncDir(DirName(path));
  return {};
}

Result<bool> CreateFileExclusive(const std::string& path, std::string_view data) {
  const TempFile temp = TR_TRY(WriteTemp(path, data));
  const std::string& tmp = temp.name();
  const int rc = ::link(tmp.c_str(), path.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0) {
    if (err == EEXIST) return false;
    return Fail(PathError("link", path, err));
  }
  SyncDir(DirName(path));
  return true;
}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

Result<StoreLock> LockStore() {
  std::string dir = TR_TRY(DataDir());
  if (auto r = MakeDirs(dir); !r) return Fail(Errorf("建目录失败：%w", r.error()));
  std::string path = JoinPath(dir, "secrets.lock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(PathError("open", path, errno));
  // Another writer holds the lock: after a second of waiting quietly, say what is waited for.
  const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int op = LOCK_EX | LOCK_NB;
  while (::flock(fd, op) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return Fail(PathError("lock", path, err));
    }
    if (std::chrono::steady_clock::now() < quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const std::string notice = common::Sprintf("正在等待凭据库锁 %s：另一个 credkeep 命令在改库\n", ShownPath(path));
    if (::write(STDERR_FILENO, notice.data(), notice.size()) < 0) {
      // Nowhere to say it; the wait goes on all the same.
    }
    op = LOCK_EX;
  }
  RemoveLeftovers(dir);
  return StoreLock(fd);
}

}  // namespace vault
