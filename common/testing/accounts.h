#pragma once

// The test user's own group, for tests of folders that only that group may write.

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace common::testing {

// PrivateGroupOfThisUser: the effective user's primary group when nobody else is in it (no
// other member, no other account's primary group), as Debian's useradd -m makes one per user;
// nullopt otherwise. Reads the user database; not for concurrent use.
inline std::optional<gid_t> PrivateGroupOfThisUser() {
  const uid_t me = ::geteuid();
  const passwd* pw = ::getpwuid(me);
  if (pw == nullptr) return std::nullopt;
  const gid_t primary = pw->pw_gid;
  const std::string name = pw->pw_name;
  const group* gr = ::getgrgid(primary);
  if (gr == nullptr) return std::nullopt;
  bool alone = true;
  for (char** m = gr->gr_mem; *m != nullptr; ++m) alone = alone && name == *m;
  ::setpwent();
  while (const passwd* other = ::getpwent()) alone = alone && (other->pw_gid != primary || other->pw_uid == me);
  ::endpwent();
  return alone ? std::optional<gid_t>(primary) : std::nullopt;
}

}  // namespace common::testing
