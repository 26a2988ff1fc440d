#include "vault/vault/datadir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/file.h"
#include "common/format.h"
#include "common/path_error.h"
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

// A new, flushed 0600 temporary file beside `path` holding `data`; returns its name.
Result<std::string> WriteTemp(const std::string& path, std::string_view data) {
  std::string tmpl = JoinPath(DirName(path), "." + std::string(path.substr(path.rfind('/') + 1)) + ".tmp-XXXXXX");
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

}  // namespace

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
    return CleanPath(dir);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return Fail(Errorf("找不到用户目录：%w", common::Error("$HOME is not defined")));
  }
  return CleanPath(JoinPath(home, ".vexo"));
}

Result<std::string> StorePath() {
  std::string dir = TR_TRY(DataDir());
  return JoinPath(dir, "secrets.json");
}

Result<void> MakeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  if (errno != ENOENT) return Fail(PathError("mkdir", dir, errno));
  const std::string parent = DirName(dir);
  if (parent != dir) TR_TRY(MakeDirs(parent));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};
    return Fail(PathError("mkdir", dir, errno));
  }
  SyncDir(parent);
  return {};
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
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(PathError("open", path, errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Fail(PathError("lock", path, err));
  }
  return StoreLock(fd);
}

}  // namespace vault
