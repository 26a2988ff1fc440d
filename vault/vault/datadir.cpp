#include "vault/vault/datadir.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/file.h"
#include "common/format.h"
#include "common/path_error.h"
#include "vault/vault/errors.h"
#include "vault/vault/util.h"

namespace vault {

using common::Errorf;
using common::Fail;
using common::Result;

namespace {

constexpr std::string_view kDirEnv = "VEXO_CREDKEEP_DIR";

using common::PathError;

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

// A new, flushed 0600 temporary file beside `path` holding `data`; returns its name.
Result<std::string> WriteTemp(const std::string& path, std::string_view data) {
  std::string tmpl = JoinPath(DirName(path), TempPrefix(path.substr(path.rfind('/') + 1)) + "XXXXXX");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(PathError("create", tmpl, errno));
  std::string tmp(name.data());
  auto fail = [&](common::Error err) -> Result<std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(err));
  };
  if (::fchmod(fd, 0600) != 0) return fail(PathError("chmod", tmp, errno));
  if (auto r = WriteAll(fd, data, tmp); !r) return fail(r.error());
  if (::fsync(fd) != 0) return fail(PathError("sync", tmp, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(PathError("close", tmp, err));
  }
  return tmp;
}

std::string UserText(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[1024];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return common::Sprintf("%s（uid %d）", pw.pw_name, uid);
  }
  return common::Sprintf("uid %d", uid);
}

// Refusal: the error for a path whose status breaks the rules of `access`; nullopt when the
// path may be used.
std::optional<common::Error> Refusal(const std::string& path, const struct stat& st, Access access) {
  const uid_t me = ::geteuid();
  const unsigned mode = st.st_mode & 07777;
  std::string reason;
  std::string fix;
  if (S_ISLNK(st.st_mode)) {
    reason = "是符号链接：数据目录与其中的凭据文件都不跟随链接";
    fix = "换成真实的目录或文件（VEXO_CREDKEEP_DIR 可以直接指向真实目录）";
  } else if (st.st_uid != me && st.st_uid != 0) {
    reason = "不属于当前用户 " + UserText(me);
    fix = common::Sprintf("确属本人就 chown %d %s；不然别用它：移走它，或用 VEXO_CREDKEEP_DIR 换一个自己的目录", me, path);
  } else if ((mode & 022) != 0) {
    reason = "组或其他用户可写";
    fix = common::Sprintf("chmod %s %s", S_ISDIR(st.st_mode) ? "700" : access == Access::kPrivate ? "600" : "go-w", path);
  } else if (access == Access::kPrivate && (mode & 044) != 0) {
    reason = "组或其他用户可读";
    fix = "chmod 600 " + path;
  } else {
    return std::nullopt;
  }
  return Errorf("%w：%s（属主 %s，权限 %04o）%s\n  修正：%s", ErrUntrusted, path, UserText(st.st_uid), mode, reason, fix);
}

// Removes the temporary files that interrupted writes of the store and of import backups
// left in `dir`.
void RemoveLeftovers(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string store = TempPrefix("secrets.json");
  const std::string backup = "." + std::string(kImportBackupPrefix);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    const bool leftover = name.starts_with(store) || (name.starts_with(backup) && name.find(".tmp-") != name.npos);
    struct stat st {};
    if (leftover && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

}  // namespace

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
  auto data = common::ReadOpenFile(*fd, path);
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
    return clean;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return Fail(Errorf("找不到用户目录：%w", common::Error("$HOME is not defined")));
  }
  std::string clean = CleanPath(JoinPath(home, ".vexo"));
  TR_TRY(CheckOwned(clean, Access::kOwn));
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
  auto data = common::ReadFile(path);
  if (!data) {
    if (common::Is(data.error(), common::ErrNotExist)) return std::optional<std::string>();
    return Fail(std::move(data.error()));
  }
  return std::optional<std::string>(std::move(*data));
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data) {
  std::string tmp = TR_TRY(WriteTemp(path, data));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(PathError("rename", path, err));
  }
  SyncDir(DirName(path));
  return {};
}

Result<bool> CreateFileExclusive(const std::string& path, std::string_view data) {
  std::string tmp = TR_TRY(WriteTemp(path, data));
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
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Fail(PathError("lock", path, err));
  }
  RemoveLeftovers(dir);
  return StoreLock(fd);
}

}  // namespace vault
