#include "reference/filesync/store.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/format.h"
#include "common/path_error.h"
#include "common/text.h"

namespace filesync {
namespace {

constexpr unsigned kGenerationsMode = 0750;
// The pointer holds one directory name; a longer file is no pointer, and reading it whole
// would let a huge one take the memory.
constexpr size_t kMaxPointerBytes = 64 << 10;

// A pointer that names anything but one entry of the generations directory would let the file's
// writer point the readers anywhere on the disk.
bool IsSingleName(std::string_view id) {
  if (id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

common::Result<void> MakeDirs(const std::string& path, unsigned mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return common::Fail(common::PathError("mkdir", path, ENOTDIR));
  }
  // Create the parent first, then this directory.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    TR_TRY(MakeDirs(trimmed.substr(0, slash), mode));
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    const int err = errno;
    // Another process may have made it in between; that is fine when it is a directory.
    if (::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return common::Fail(common::PathError("mkdir", trimmed, err));
  }
  return {};
}

common::Result<Store> NewStore(std::string root) {
  if (common::TrimSpace(root).empty()) return common::Fail("live directory is required");
  TR_TRY(MakeDirs(JoinPath(root, "generations"), kGenerationsMode));
  return Store(std::move(root));
}

common::Result<Resolved> Store::Current() const {
  const std::string generations = JoinPath(root_, "generations");
  auto content =
      common::ReadRegularFile(JoinPath(generations, "CURRENT"), kMaxPointerBytes, common::Context::Background());
  if (!content) return common::Fail(common::Errorf("no generation published: %w", content.error()));
  const std::string id(common::TrimSpace(*content));
  if (id.empty()) return common::Fail("the CURRENT pointer is empty");
  if (!IsSingleName(id)) {
    return common::Fail(common::Errorf("the CURRENT pointer %q does not name a generation directory", id));
  }
  std::string dir = JoinPath(generations, id);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    return common::Fail(
        common::Errorf("published generation %s is missing: %w", id, common::PathError("stat", dir, errno)));
  }
  return Resolved{id, std::move(dir)};
}

}  // namespace filesync
