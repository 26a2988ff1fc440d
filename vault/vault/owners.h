// Who besides the user can change a folder above the data directory: the two ordinary setups
// where an owner or a group that is not the user's still leaves it to the user and root.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vault {

// UnmappedOverflowOwner: `owner` is the kernel's overflow uid (/proc/sys/kernel/overflowuid)
// and this process runs in a user namespace whose uid map leaves that uid unmapped. Such a
// folder belongs to someone outside the namespace (root, for / and /home in a rootless
// container or sandbox): nobody inside can change it. False when either file cannot be read.
bool UnmappedOverflowOwner(uid_t owner);

// UidMapped: whether `uid` lies in one of the ranges of a uid map (the text of
// /proc/self/uid_map, lines of "inside outside count"). A map that does not read counts as
// mapping every uid.
bool UidMapped(uid_t uid, std::string_view uidMap);

// PrivateGroup: `gid` is the effective user's own group, as Debian's OpenSSH accepts it for a
// group-writable path: it is the user's primary group, its member list is empty or names only
// the user, and no other account has it as its primary group. False when the user or the
// group cannot be looked up.
bool PrivateGroup(gid_t gid);

// One account of the user database, as far as PrivateGroup looks at it.
struct Account {
  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

// IsPrivateGroup is PrivateGroup's rule over given facts: `user`, the member list of group
// `gid`, and every account of the user database.
bool IsPrivateGroup(gid_t gid, const Account& user, const std::vector<std::string>& members,
                    const std::vector<Account>& accounts);

}  // namespace vault
