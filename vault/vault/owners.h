// Who besides the user can change a folder above the data directory, as far as this process can
// see it: the ids of its user namespace, the user's own private group, and access control lists.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vault {

// IdMap is the id map of a user namespace (the text of /proc/self/uid_map or gid_map): lines of
// "inside outside count".
class IdMap {
 public:
  // Parse reads a map; nullopt when a line does not read. An empty text (no map written yet)
  // maps nothing.
  static std::optional<IdMap> Parse(std::string_view text);
  // Maps: `id`, as seen inside, stands for some id outside.
  bool Maps(uint64_t id) const;
  // MapsToItself: `id` stands for the same id outside.
  bool MapsToItself(uint64_t id) const;
  // Whole: every id maps to itself, as in the initial namespace.
  bool Whole() const;

 private:
  struct Range {
    uint64_t inside = 0, outside = 0, count = 0;
  };
  std::vector<Range> ranges_;
};

// Ids is what this process can tell of the owners it sees. A user namespace shows every owner it
// does not map as the kernel's overflow uid, whoever that is outside, and the account database
// names ids as they are outside.
struct Ids {
  uid_t me = 0;                      // the effective uid, as seen inside
  std::optional<IdMap> uids, gids;   // nullopt when the map cannot be read
  uid_t overflowUid = 65534;         // /proc/sys/kernel/overflowuid (65534 when unreadable)

  // InNamespace: a user namespace that leaves some uid unmapped (known from a readable map).
  bool InNamespace() const { return uids && !uids->Whole(); }
  // SelfUnseen: the process's own uid is the overflow uid and not mapped (plain `unshare
  // --user`, before any map is written). Then every owner shows as that uid: no file can be
  // told from the user's own. An unreadable map counts as unmapped here.
  bool SelfUnseen() const { return me == overflowUid && !(uids && uids->Maps(me)); }
  // SelfLikeUnseen: the process's own uid is the overflow uid and mapped, in a namespace that
  // leaves other uids unmapped (nobody running `unshare --user --map-current-user`): every owner
  // the namespace does not map shows as the user's own uid, so again no file can be told from
  // the user's own.
  bool SelfLikeUnseen() const { return me == overflowUid && InNamespace() && uids->Maps(me); }
  // UidIsItself / GidIsItself: the id stands for the same id outside, so that what the account
  // database says of it is about this id.
  bool UidIsItself(uid_t id) const { return uids && uids->MapsToItself(id); }
  bool GidIsItself(gid_t id) const { return gids && gids->MapsToItself(id); }
};

// ReadIds reads the effective uid, the id maps of this process's user namespace and the overflow
// uid, anew on every call.
Ids ReadIds();

// One account of the user database, as far as the group rule looks at it.
struct Account {
  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

// GroupOthers: who besides `user` group `gid` lets in, by given facts: each name listed as a
// member by any entry of that gid (`members`) other than the user's, then each account of
// another uid whose primary group it is (marked "（以它为主组）"), in that order, once each.
std::vector<std::string> GroupOthers(gid_t gid, const Account& user, const std::vector<std::string>& members,
                                     const std::vector<Account>& accounts);

// IsPrivateGroup: `gid` is the user's own group, as Debian's OpenSSH accepts it for a
// group-writable path: the user's primary group, and GroupOthers finds nobody.
bool IsPrivateGroup(gid_t gid, const Account& user, const std::vector<std::string>& members,
                    const std::vector<Account>& accounts);

// WalkEntries lists a whole enumeration of the account database. `step(buf)` is one
// getpwent_r-style call with a scratch buffer: it returns 0 having appended an entry, ENOENT
// (or 0 without one) at the end, ERANGE for a larger buffer, or another error. Any other error
// fails the walk (nullopt): a list that stopped early proves nothing about who is left out.
template <class Step>
std::optional<size_t> WalkEntries(Step step) {
  std::vector<char> buf(4096);
  for (size_t count = 0;;) {
    bool appended = false;
    const int rc = step(buf, appended);
    if (rc == ERANGE && buf.size() < (1u << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && appended) {
      ++count;
      continue;
    }
    if (rc == ENOENT || rc == 0) return count;
    return std::nullopt;
  }
}

// GroupRefusal: nullopt when group `gid` writing a folder lets in nobody but the effective user
// (IsPrivateGroup over the user database: every group entry of that gid and every account);
// otherwise the reason, in words for the refusal: who else is in the group, or what could not be
// read. The database is read only for ids that the user namespace maps to themselves.
std::optional<std::string> GroupRefusal(gid_t gid, const Ids& ids);

// AccountName: "name（uid N）" when the account database knows the uid as seen here, else
// "uid N".
std::string AccountName(uid_t uid, const Ids& ids);

// One entry of an access control list, as the "system.posix_acl_access" attribute holds it.
struct AclEntry {
  uint16_t Tag = 0;   // kAclUserObj...kAclOther
  uint16_t Perm = 0;  // read 4, write 2, execute 1
  uint32_t Id = 0;    // the uid or gid of a named entry
};
inline constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                          kAclMask = 0x10, kAclOther = 0x20;

// ParseAcl reads the value of "system.posix_acl_access" (version 2); nullopt when it does not.
std::optional<std::vector<AclEntry>> ParseAcl(std::string_view value);
// ReadAcl reads the extended access ACL of `path`: an empty list when it has none (or its file
// system keeps none), nullopt with `err` set when it cannot be read.
std::optional<std::vector<AclEntry>> ReadAcl(const std::string& path, int& err);

// AclWriters: who an ACL lets write besides the owner, through its mask: named users other than
// `me` and root (ids as this namespace shows them; the owner rule trusts both already), and the
// groups (the owning group `owningGroup` when its entry allows it, named groups).
struct AclWriters {
  std::vector<uid_t> Users;
  std::vector<gid_t> Groups;
};
AclWriters WritersOf(const std::vector<AclEntry>& acl, uid_t me, gid_t owningGroup);

}  // namespace vault
