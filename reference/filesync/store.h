// Store: the reference root on disk and its pointer to the currently published generation.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace filesync {

// Resolved names the current generation: its id (the pointer's content) and its directory.
struct Resolved {
  std::string ID;
  std::string Dir;
};

// Store resolves ROOT/generations/CURRENT. It holds the root as the caller gave it (blanks kept)
// and nothing else: every Current call reads the pointer again, so a switch published between
// two calls is seen by the second.
class Store {
 public:
  const std::string& Root() const { return root_; }

  // Current reads the pointer and checks that the generation it names exists. Failures keep
  // the file system's error as their cause ("no generation published: %w", "published
  // generation %s is missing: %w"); a pointer that is no regular file (common::RegularFile)
  // or longer than 64 KiB, an empty pointer and one that is not a single directory name are
  // refused.
  common::Result<Resolved> Current() const;

 private:
  friend common::Result<Store> NewStore(std::string root);
  explicit Store(std::string root) : root_(std::move(root)) {}
  std::string root_;
};

// NewStore creates ROOT/generations (and its missing parents, mode 0750) when missing. A root
// that is blank fails with "live directory is required"; a creation failure is returned as it is.
common::Result<Store> NewStore(std::string root);

using common::CleanPath;

// JoinPath joins two paths with one separator and cleans the result.
std::string JoinPath(std::string_view dir, std::string_view name);

// MakeDirs creates `path` and its missing parents with `mode`; an existing directory is fine.
common::Result<void> MakeDirs(const std::string& path, unsigned mode);

// ReadFile reads a whole file; failures are path errors ("open PATH: reason").
using common::ReadFile;

}  // namespace filesync
