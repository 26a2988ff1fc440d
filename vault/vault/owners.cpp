/*
 * Works out who besides the effective user could write a folder, from what this process can see.
 * ReadIds takes the user-namespace id maps and the overflow uid from /proc, and IdMap turns each
 * map into ranges that can be asked about one id. GroupRefusal trusts the passwd and group
 * databases only for ids the maps send to themselves; it then looks up the user, walks every group
 * entry and every account under one shared mutex, and hands the facts to GroupOthers. On the ACL
 * side, ReadAcl fetches the raw extended attribute, ParseAcl decodes it, and WritersOf keeps the
 * entries whose write bit survives the mask.
 */
#include "vault/vault/owners.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/format.h"
#include "common/text.h"
#include "vault/vault/util.h"

namespace vault {

namespace {

// The kernel files are a line or a few; anything longer is not what is looked for.
constexpr size_t kProcFileCap = 64 << 10;

// A refusal names at most this many of the others in a group; a large group is counted.
constexpr size_t kNamesShown = 8;

// Gives nullopt when the file cannot be read or when any line fails to parse, so callers cannot
// tell those two cases apart.
std::optional<IdMap> readMap(const char* path) {
  const auto text = common::ReadFile(path, kProcFileCap);
  if (!text) return std::nullopt;
  return IdMap::Parse(*text);
}

// Runs `lookup` (a getpwuid_r-style call) with a buffer that grows while it is too small.
template <class Lookup>
bool withBuffer(Lookup lookup) {
  // Starts at 4096 bytes and doubles on each ERANGE: 4096, 8192, and so on up to 16 MiB. A further
  // ERANGE at that size gives up with false. The callers ignore the bool and rely on their
  // optional staying empty.
  std::vector<char> buf(4096);
  for (;;) {
    const int rc = lookup(buf);
    if (rc != ERANGE) return rc == 0;
    if (buf.size() >= (1u << 24)) return false;
    buf.resize(buf.size() * 2);
  }
}

std::optional<Account> accountOf(uid_t uid) {
  std::optional<Account> out;
  withBuffer([&](std::vector<char>& buf) {
    struct passwd pw {};
    struct passwd* got = nullptr;
    const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &got);
    // rc 0 with a null result means no such entry, so a missing account and a failed lookup both
    // leave `out` as nullopt.
    if (rc == 0 && got != nullptr) out = Account{got->pw_name, got->pw_uid, got->pw_gid};
    return rc;
  });
  return out;
}

std::optional<std::string> groupName(gid_t gid) {
  std::optional<std::string> out;
  withBuffer([&](std::vector<char>& buf) {
    struct group gr {};
    struct group* got = nullptr;
    const int rc = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &got);
    if (rc == 0 && got != nullptr) out = got->gr_name;
    return rc;
  });
  return out;
}

// The enumerations keep their place in the C library's global state, so one caller at a time
// walks them.
std::mutex& walking() {
  static std::mutex m;
  return m;
}

// Every name that any group entry of `gid` lists as a member. A second line with the same gid
// (groupadd -o) is a group of its own to the system, and getgrgid shows only the first.
std::optional<std::vector<std::string>> membersOf(gid_t gid) {
  // The lock covers setgrent, the whole walk and endgrent, so no other walker can move the shared
  // read position in between.
  std::lock_guard<std::mutex> hold(walking());
  std::vector<std::string> members;
  ::setgrent();
  const auto walked = WalkEntries([&](std::vector<char>& buf, bool& appended) {
    struct group gr {};
    struct group* got = nullptr;
    const int rc = ::getgrent_r(&gr, buf.data(), buf.size(), &got);
    if (rc == 0 && got != nullptr) {
      if (got->gr_gid == gid) {
        // gr_mem is a null-terminated array. Duplicates across entries are kept here and dropped
        // later by GroupOthers.
        for (char** m = got->gr_mem; m != nullptr && *m != nullptr; ++m) members.emplace_back(*m);
      }
      // Set for every entry read, matching or not. WalkEntries takes 0 without an entry as the
      // end, so setting it only on matches would stop the walk at the first other group.
      appended = true;
    }
    return rc;
  });
  ::endgrent();
  // A walk that failed midway yields nullopt rather than the members gathered so far.
  if (!walked) return std::nullopt;
  return members;
}

std::optional<std::vector<Account>> allAccounts() {
  std::lock_guard<std::mutex> hold(walking());
  std::vector<Account> out;
  ::setpwent();
  const auto walked = WalkEntries([&](std::vector<char>& buf, bool& appended) {
    struct passwd pw {};
    struct passwd* got = nullptr;
    const int rc = ::getpwent_r(&pw, buf.data(), buf.size(), &got);
    if (rc == 0 && got != nullptr) {
      out.push_back({got->pw_name, got->pw_uid, got->pw_gid});
      appended = true;
    }
    return rc;
  });
  ::endpwent();
  if (!walked) return std::nullopt;
  return out;
}

std::string groupText(gid_t gid) {
  // Falls back to the bare gid when the group database has no name for it.
  if (const auto name = groupName(gid)) return common::Sprintf("组 %s（gid %d）", ShownPath(*name), gid);
  return common::Sprintf("组 gid %d", gid);
}

std::string namesText(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    if (i > 0) out += "、";
    out += ShownPath(names[i]);
  }
  // The count is the whole list, not the remainder: with 10 names, 8 are shown and the suffix says
  // 10.
  if (names.size() > kNamesShown) out += common::Sprintf(" 等 %d 个", names.size());
  return out;
}

}  // namespace

std::optional<IdMap> IdMap::Parse(std::string_view text) {
  IdMap map;
  // The text is copied because istringstream needs an owning string. Blank lines are skipped, so
  // empty text yields a map with no ranges.
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (common::TrimSpace(line).empty()) continue;
    std::istringstream fields(line);
    Range r;
    std::string rest;
    // Each line must hold exactly three unsigned numbers. A short line, a non-number or an extra
    // token (as in "0 0 1 2") rejects the whole map.
    if (!(fields >> r.inside >> r.outside >> r.count) || (fields >> rest)) return std::nullopt;
    map.ranges_.push_back(r);
  }
  return map;
}

bool IdMap::Maps(uint64_t id) const {
  // Compares id - inside with count instead of computing inside + count, which avoids overflow.
  // For the range "1001 201001 64536", id 65534 maps because 65534 - 1001 = 64533 < 64536.
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [&](const Range& r) { return id >= r.inside && id - r.inside < r.count; });
}

bool IdMap::MapsToItself(uint64_t id) const {
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& r) {
    // Needs an identity range that covers the id. Under "0 200000 1000", id 0 is mapped but not to
    // itself.
    return id >= r.inside && id - r.inside < r.count && r.inside == r.outside;
  });
}

bool IdMap::Whole() const {
  // The initial namespace shows "0 0 4294967295": every id but the invalid (uid_t)-1.
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [](const Range& r) { return r.inside == 0 && r.outside == 0 && r.count >= 4294967295u; });
}

Ids ReadIds() {
  Ids ids;
  ids.me = ::geteuid();
  ids.uids = readMap("/proc/self/uid_map");
  ids.gids = readMap("/proc/self/gid_map");
  if (const auto text = common::ReadFile("/proc/sys/kernel/overflowuid", kProcFileCap)) {
    std::istringstream in(*text);
    uint64_t uid = 0;
    // overflowUid keeps its default when the file is unreadable or does not start with a number.
    if (in >> uid) ids.overflowUid = static_cast<uid_t>(uid);
  }
  return ids;
}

std::vector<std::string> GroupOthers(gid_t gid, const Account& user, const std::vector<std::string>& members,
                                     const std::vector<Account>& accounts) {
  std::vector<std::string> others;
  // A linear search keeps the first-seen order and drops repeats. The suffixed form is a separate
  // string, so "carol" and carol's primary-group line can both appear.
  auto add = [&](std::string name) {
    if (std::find(others.begin(), others.end(), name) == others.end()) others.push_back(std::move(name));
  };
  for (const std::string& m : members) {
    // Members are matched by name and accounts by uid, so another name with the user's own uid is
    // not counted.
    if (m != user.Name) add(m);
  }
  for (const Account& a : accounts) {
    if (a.Gid == gid && a.Uid != user.Uid) add(a.Name + "（以它为主组）");
  }
  return others;
}

bool IsPrivateGroup(gid_t gid, const Account& user, const std::vector<std::string>& members,
                    const std::vector<Account>& accounts) {
  return user.Gid == gid && GroupOthers(gid, user, members, accounts).empty();
}

std::optional<std::string> GroupRefusal(gid_t gid, const Ids& ids) {
  // The account database speaks of ids as they are outside the namespace: under
  // --map-root-user it would answer for root's group instead of the user's.
  if (!ids.uids || !ids.gids) {
    return common::Sprintf(
        "读不到本进程的 uid、gid 映射（/proc/self/uid_map、gid_map），看不出账户库里的号是不是这里看到的号，查不清组 gid %d "
        "里有谁：无从确认只有自己能写",
        gid);
  }
  if (!ids.GidIsItself(gid)) {
    return common::Sprintf("组 gid %d 在这个用户命名空间外不是同一个号，账户库记的是外面的号，查不清组里有谁：无从确认只有自己能写",
                           gid);
  }
  if (!ids.UidIsItself(ids.me)) {
    return common::Sprintf(
        "当前用户 uid %d 在这个用户命名空间外不是同一个号，账户库记的是外面的号，查不清组 gid %d 里还有谁：无从确认只有自己能写",
        ids.me, gid);
  }
  const std::string group = groupText(gid);
  const auto user = accountOf(ids.me);
  if (!user) return common::Sprintf("账户库里查不到当前用户 uid %d，无从确认%s只有自己", ids.me, group);
  const auto members = membersOf(gid);
  // The accounts are walked only after the member walk succeeded.
  const auto accounts = members ? allAccounts() : std::nullopt;
  if (!members || !accounts) {
    return common::Sprintf("账户库列不全（读到一半出错），查不清%s里还有谁，无从确认只有自己能写", group);
  }
  const std::vector<std::string> others = GroupOthers(gid, *user, *members, *accounts);
  // A group that is not the user's primary group is always refused, even when nobody else is found
  // in it.
  if (user->Gid != gid) {
    std::string out = common::Sprintf("%s不是当前用户 %s 的主组", group, AccountName(ids.me, ids));
    if (!others.empty()) out += "，组里还有 " + namesText(others);
    return out + "：组里的人能把数据目录换掉";
  }
  // nullopt means exactly the IsPrivateGroup case: the primary group, with nobody else in it.
  if (others.empty()) return std::nullopt;
  return common::Sprintf("%s里还有 %s：他们能把数据目录换掉", group, namesText(others));
}

std::string AccountName(uid_t uid, const Ids& ids) {
  // A name is looked up only for a uid that maps to itself; otherwise the database would name the
  // outside id.
  if (ids.UidIsItself(uid)) {
    if (const auto account = accountOf(uid)) return common::Sprintf("%s（uid %d）", ShownPath(account->Name), uid);
  }
  return common::Sprintf("uid %d", uid);
}

std::optional<std::vector<AclEntry>> ParseAcl(std::string_view value) {
  constexpr size_t kHeader = 4, kEntry = 8;
  // Reads little-endian, low byte first. Each entry is a 16-bit tag, a 16-bit permission and a
  // 32-bit id, after a 4-byte version.
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(value[at]) | uint8_t(value[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | uint32_t(u16(at + 2)) << 16); };
  // A 10-byte value fails because (10 - 4) % 8 = 6. A bare 4-byte header with version 2 parses as
  // an empty list.
  if (value.size() < kHeader || (value.size() - kHeader) % kEntry != 0 || u32(0) != 2) return std::nullopt;
  std::vector<AclEntry> out;
  for (size_t at = kHeader; at < value.size(); at += kEntry) out.push_back({u16(at), u16(at + 2), u32(at + 4)});
  return out;
}

std::optional<std::vector<AclEntry>> ReadAcl(const std::string& path, int& err) {
  std::string buf(256, '\0');
  for (;;) {
    // getxattr follows a symlink at `path`.
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    // No ACL at all, or a file system without ACL support, is reported as an empty list, meaning
    // no extra writers.
    if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclEntry>();
    // On ERANGE the buffer grows fourfold: 256, 1024, 4096, up to 1 MiB. Past that, or on any
    // other errno, the call fails with `err` set.
    if (errno != ERANGE || buf.size() >= (1u << 20)) {
      err = errno;
      return std::nullopt;
    }
    buf.resize(buf.size() * 4);
  }
  auto acl = ParseAcl(buf);
  if (!acl) err = EINVAL;
  return acl;
}

AclWriters WritersOf(const std::vector<AclEntry>& acl, uid_t me, gid_t owningGroup) {
  uint16_t mask = 07;  // without a mask entry the list is minimal and every entry counts as written
  for (const AclEntry& e : acl) {
    // If more than one mask entry is present, the last one wins.
    if (e.Tag == kAclMask) mask = e.Perm;
  }
  AclWriters out;
  for (const AclEntry& e : acl) {
    // The mask is applied to every entry, but only named users, the owning-group entry and named
    // groups are collected. For u:bob:rwx under mask r-x, 07 & 05 & 02 = 0, so bob is skipped.
    if ((e.Perm & mask & 02) == 0) continue;
    if (e.Tag == kAclUser && e.Id != me && e.Id != 0) out.Users.push_back(e.Id);
    // The owning-group entry's Id is not used; the caller's `owningGroup` is reported instead.
    if (e.Tag == kAclGroupObj) out.Groups.push_back(owningGroup);
    if (e.Tag == kAclGroup) out.Groups.push_back(e.Id);
  }
  return out;
}

}  // namespace vault
