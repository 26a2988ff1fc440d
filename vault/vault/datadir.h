// The vault's per-user data directory and the crash-safe file primitives every vault file
// goes through: created directories are 0700, created files 0600, and a file is replaced only
// once its new content is on disk, so a crash leaves either the old or the new file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace vault {

// DataDir: "VEXO_CREDKEEP_DIR" (trimmed, absolute, cleaned) or $HOME/.vexo. Read anew on
// every call; the directory is not created here.
common::Result<std::string> DataDir();
// StorePath: the secret store file, DataDir()/secrets.json.
common::Result<std::string> StorePath();

using common::CleanPath;
// JoinPath joins a directory and a name with one "/".
std::string JoinPath(std::string_view dir, std::string_view name);
// DirName: the directory part of a path ("." for a bare name).
std::string DirName(std::string_view path);

// MakeDirs creates `dir` and its missing parents with mode 0700; existing ones keep their mode.
common::Result<void> MakeDirs(const std::string& dir);

// ReadFile reads a whole file; nullopt when it does not exist. Other failures carry the
// system's text.
common::Result<std::optional<std::string>> ReadFile(const std::string& path);

// WriteFileAtomic replaces `path` whole: the bytes go to a new 0600 temporary file in the same
// directory, which is flushed, renamed over `path`, and the directory flushed. On failure the
// old file stays as it was and the temporary file is removed.
common::Result<void> WriteFileAtomic(const std::string& path, std::string_view data);

// CreateFileExclusive makes `path` appear whole with `data` (mode 0600) only when no file of
// that name exists: a flushed temporary file is hard-linked to the name. False when the name
// already existed (nothing written).
common::Result<bool> CreateFileExclusive(const std::string& path, std::string_view data);

// StoreLock is an exclusive lock on "secrets.lock" in the data directory. A command that
// changes the store holds it from Load to Save, so concurrent writers never lose a change.
class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(StoreLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StoreLock& operator=(StoreLock&& other) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();
  bool held() const { return fd_ >= 0; }

 private:
  friend common::Result<StoreLock> LockStore();
  explicit StoreLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// LockStore creates the data directory when needed and waits for the exclusive store lock.
common::Result<StoreLock> LockStore();

}  // namespace vault
