#include "vault/vault/owners.h"

#include <grp.h>
#include <pwd.h>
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
#include "common/text.h"

namespace vault {

namespace {

// The kernel files are a line or a few; anything longer is not what is looked for.
constexpr size_t kProcFileCap = 64 << 10;

// Runs `lookup` (a getpwuid_r-style call) with a buffer that grows while it is too small.
template <class Lookup>
bool withBuffer(Lookup lookup) {
  std::vector<char> buf(4096);
  for (;;) {
    const int rc = lookup(buf);
    if (rc != ERANGE) return rc == 0;
    if (buf.size() >= (1u << 24)) return false;
    buf.resize(buf.size() * 2);
  }
}

std::optional<Account> accountOf(uid_t uid) {
  Account out;
  bool found = false;
  withBuffer([&](std::vector<char>& buf) {
    struct passwd pw {};
    struct passwd* got = nullptr;
    const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &got);
    if (rc == 0 && got != nullptr) {
      out = {got->pw_name, got->pw_uid, got->pw_gid};
      found = true;
    }
    return rc;
  });
  if (!found) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> membersOf(gid_t gid) {
  std::vector<std::string> members;
  bool found = false;
  withBuffer([&](std::vector<char>& buf) {
    struct group gr {};
    struct group* got = nullptr;
    const int rc = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &got);
    if (rc == 0 && got != nullptr) {
      members.clear();
      for (char** m = got->gr_mem; m != nullptr && *m != nullptr; ++m) members.emplace_back(*m);
      found = true;
    }
    return rc;
  });
  if (!found) return std::nullopt;
  return members;
}

// Every account of the user database. The enumeration keeps its place in the C library's
// global state, so one caller at a time walks it.
std::vector<Account> allAccounts() {
  static std::mutex walking;
  std::lock_guard<std::mutex> hold(walking);
  std::vector<Account> out;
  std::vector<char> buf(4096);
  ::setpwent();
  for (;;) {
    struct passwd pw {};
    struct passwd* got = nullptr;
    const int rc = ::getpwent_r(&pw, buf.data(), buf.size(), &got);
    if (rc == ERANGE && buf.size() < (1u << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || got == nullptr) break;  // ENOENT ends the walk
    out.push_back({got->pw_name, got->pw_uid, got->pw_gid});
  }
  ::endpwent();
  return out;
}

}  // namespace

bool UidMapped(uid_t uid, std::string_view uidMap) {
  std::istringstream lines{std::string(uidMap)};
  for (std::string line; std::getline(lines, line);) {
    if (common::TrimSpace(line).empty()) continue;
    std::istringstream fields(line);
    uint64_t inside = 0, outside = 0, count = 0;
    if (!(fields >> inside >> outside >> count)) return true;
    if (uid >= inside && uid - inside < count) return true;
  }
  return false;
}

bool UnmappedOverflowOwner(uid_t owner) {
  const auto overflow = common::ReadFile("/proc/sys/kernel/overflowuid", kProcFileCap);
  if (!overflow) return false;
  std::istringstream in(*overflow);
  uint64_t uid = 0;
  if (!(in >> uid) || uid != owner) return false;
  const auto map = common::ReadFile("/proc/self/uid_map", kProcFileCap);
  return map && !UidMapped(owner, *map);
}

bool IsPrivateGroup(gid_t gid, const Account& user, const std::vector<std::string>& members,
                    const std::vector<Account>& accounts) {
  if (user.Gid != gid) return false;
  if (std::any_of(members.begin(), members.end(), [&](const std::string& m) { return m != user.Name; })) return false;
  return std::none_of(accounts.begin(), accounts.end(),
                      [&](const Account& a) { return a.Gid == gid && a.Uid != user.Uid; });
}

bool PrivateGroup(gid_t gid) {
  const auto user = accountOf(::geteuid());
  if (!user || user->Gid != gid) return false;
  const auto members = membersOf(gid);
  if (!members) return false;
  return IsPrivateGroup(gid, *user, *members, allAccounts());
}

}  // namespace vault
