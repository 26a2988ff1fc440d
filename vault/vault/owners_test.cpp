// The two setups where a folder above the data directory that is not plainly the user's or
// root's still lets nobody else in, and their limits.
#include "vault/vault/owners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vault {
namespace {

TEST(OwnersTest, UidMapped) {
  const struct {
    const char* map;
    uid_t uid;
    bool mapped;
  } cases[] = {
      // The initial namespace maps every uid: 65534 there is a real account (nobody).
      {"         0          0 4294967295\n", 65534, true},
      // unshare --user --map-current-user, bubblewrap, Flatpak: only the user.
      {"     65533      65533          1\n", 65534, false},
      {"     65533      65533          1\n", 65533, true},
      {"      1000       1000          1\n", 0, false},
      // Rootless podman: root and a subordinate range that takes in 65534.
      {"0 1000 1\n1 100000 65536\n", 65534, true},
      {"0 1000 1\n1 100000 65534\n", 65534, true},
      {"0 1000 1\n1 100000 65533\n", 65534, false},
      // No map written yet: nothing is mapped.
      {"", 65534, false},
      // A map that does not read proves nothing.
      {"0 0\n", 65534, true},
      {"x y z\n", 65534, true},
  };
  for (const auto& c : cases) EXPECT_EQ(UidMapped(c.uid, c.map), c.mapped) << c.map << " uid " << c.uid;
}

TEST(OwnersTest, IsPrivateGroup) {
  const Account alice{"alice", 1000, 1000};
  const std::vector<Account> alone = {{"root", 0, 0}, alice, {"bob", 1001, 1001}, {"nobody", 65534, 65534}};
  std::vector<Account> shared = alone;
  shared.push_back({"carol", 1002, 1000});  // carol's primary group is alice's
  std::vector<Account> alias = alone;
  alias.push_back({"alice2", 1000, 1000});  // another name of the same uid
  const struct {
    const char* what;
    gid_t gid;
    std::vector<std::string> members;
    const std::vector<Account>& accounts;
    bool private_;
  } cases[] = {
      {"useradd's private group", 1000, {}, alone, true},
      {"listing the user as member too", 1000, {"alice"}, alone, true},
      {"another name of the same uid", 1000, {}, alias, true},
      {"another member", 1000, {"bob"}, alone, false},
      {"the user and another member", 1000, {"alice", "bob"}, alone, false},
      {"another account's primary group too", 1000, {}, shared, false},
      {"not the user's primary group", 1001, {}, alone, false},
      {"a group the user is a member of", 1001, {"alice"}, alone, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPrivateGroup(c.gid, alice, c.members, c.accounts), c.private_) << c.what;
}

}  // namespace
}  // namespace vault
