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
// every call; the directory is not created here. An existing directory must pass CheckOwned
// (Access::kOwn), so that nothing is read from or written to a directory that someone else
// made or can change; and every existing folder above it, up to "/", must belong to the user
// or root and be writable by nobody else unless it is sticky (as /tmp is), so that nobody else
// can put another directory in its place. Inside a user namespace the folders above the user's
// home folder that show as the overflow uid count as root's, and group write is allowed to the
// user's own private group (see owners.h). A process whose own uid its namespace leaves
// unmapped trusts no path at all.
common::Result<std::string> DataDir();
// StorePath: the secret store file, DataDir()/secrets.json.
common::Result<std::string> StorePath();

using common::CleanPath;
// JoinPath joins a directory and a name with one "/".
std::string JoinPath(std::string_view dir, std::string_view name);
// DirName: the directory part of a path ("." for a bare name).
std::string DirName(std::string_view path);

// MakeDirs creates `dir` and its missing parents with mode 0700; existing ones keep their mode.
// `dir` itself must then pass CheckOwned (Access::kOwn), also when another process made it
// first.
common::Result<void> MakeDirs(const std::string& dir);

// How closely a vault path must be held. Every one is owned by the effective user (or root,
// who can read everything anyway), is no symbolic link, and cannot be written by group or
// others: otherwise someone else could plant a key, a store or an issuer address.
enum class Access {
  kOwn,      // the data directory, the issuer table, the operator record
  kPrivate,  // the key file, the store, the token cache: not readable by group or others either
};

// CheckOwned refuses with ErrUntrusted a path that breaks the rules of `access`; the message
// names the path, its owner and mode, and the chmod or chown that mends it. A missing path
// passes.
common::Result<void> CheckOwned(const std::string& path, Access access);

// ReadFile reads a whole file; nullopt when it does not exist. Other failures carry the
// system's text.
common::Result<std::optional<std::string>> ReadFile(const std::string& path);

// OpenOwnedFile opens a vault file for reading without following a link and holds the opened
// file to CheckOwned's rules (nothing can be swapped in between); nullopt when it does not
// exist. The caller closes the descriptor.
common::Result<std::optional<int>> OpenOwnedFile(const std::string& path, Access access);
// ReadOwnedFile: ReadFile of a file that OpenOwnedFile accepts.
common::Result<std::optional<std::string>> ReadOwnedFile(const std::string& path, Access access);

// WriteFileAtomic replaces `path` whole: the bytes go to a new 0600 temporary file in the same
// directory, which is flushed, renamed over `path`, and the directory flushed. On failure the
// old file stays as it was and the temporary file is removed.
common::Result<void> WriteFileAtomic(const std::string& path, std::string_view data);

// CreateFileExclusive makes `path` appear whole with `data` (mode 0600) only when no file of
// that name exists: a flushed temporary file is hard-linked to the name. False when the name
// already existed (nothing written).
common::Result<bool> CreateFileExclusive(const std::string& path, std::string_view data);

// RemoveTempLeftovers removes the temporary files that killed writes of `path`
// (WriteFileAtomic, CreateFileExclusive) left beside it: this user's, and only those that no
// write in progress holds.
void RemoveTempLeftovers(const std::string& path);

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

// The token cache and the operator passphrase record, files of the data directory.
inline constexpr std::string_view kCacheFileName = "token-cache.json";
inline constexpr std::string_view operatorAuthFile = "operator-auth.json";

// The name of every copy of the store that an import keeps: this prefix, a time stamp, ".json".
inline constexpr std::string_view kImportBackupPrefix = "secrets.before-import-";

// LockStore creates the data directory when needed and waits for the exclusive store lock;
// after a second of waiting it says on standard error that it waits for the lock. Holding it,
// it removes the temporary files that interrupted saves, key creations, import backups,
// token-cache writes and operator records left behind (those that no write in progress
// holds).
common::Result<StoreLock> LockStore();

}  // namespace vault
