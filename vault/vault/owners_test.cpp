// The rules that decide who besides the user can change a folder above the data directory, over
// given facts: id maps, the account database, access control lists.
#include "vault/vault/owners.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace vault {
namespace {

TEST(OwnersTest, IdMaps) {
  constexpr const char* kWhole = "         0          0 4294967295\n";
  // Rootless podman's keep-id map for uid 1000: the subordinate range takes in 65534.
  constexpr const char* kKeepId = "0 200000 1000\n1000 1000 1\n1001 201001 64536\n";
  const struct {
    const char* map;
    uint64_t id;
    bool maps, itself, whole;
  } cases[] = {
      // The initial namespace maps every uid: 65534 there is a real account (nobody).
      {kWhole, 65534, true, true, true},
      // unshare --user --map-current-user, bubblewrap, Flatpak: only the user.
      {"     65533      65533          1\n", 65534, false, false, false},
      {"     65533      65533          1\n", 65533, true, true, false},
      // --map-root-user: the user shows as 0, which is another id outside.
      {"         0       1000          1\n", 0, true, false, false},
      {kKeepId, 65534, true, false, false},
      {kKeepId, 1000, true, true, false},
      {kKeepId, 0, true, false, false},
      // No map written yet: nothing is mapped.
      {"", 65534, false, false, false},
  };
  for (const auto& c : cases) {
    const auto map = IdMap::Parse(c.map);
    ASSERT_TRUE(map) << c.map;
    EXPECT_EQ(map->Maps(c.id), c.maps) << c.map << " id " << c.id;
    EXPECT_EQ(map->MapsToItself(c.id), c.itself) << c.map << " id " << c.id;
    EXPECT_EQ(map->Whole(), c.whole) << c.map;
  }
  for (const char* bad : {"0 0\n", "x y z\n", "0 0 1 2\n"}) EXPECT_FALSE(IdMap::Parse(bad)) << bad;
}

TEST(OwnersTest, AProcessWithoutAUidOfItsOwnTellsNoOwnerApart) {
  const auto map = [](const char* text) { return IdMap::Parse(text); };
  const struct {
    const char* what;
    Ids ids;
    bool unseen, inNamespace, likeUnseen;
  } cases[] = {
      {"nobody in the initial namespace", {65534, map("0 0 4294967295\n"), map("0 0 4294967295\n")}, false, false, false},
      {"plain unshare --user", {65534, map(""), map("")}, true, true, false},
      {"no readable map", {65534, std::nullopt, std::nullopt}, true, false, false},
      {"--map-current-user", {1000, map("1000 1000 1\n"), map("1000 1000 1\n")}, false, true, false},
      // Every owner the namespace leaves unmapped shows as the user's own uid.
      {"nobody under --map-current-user", {65534, map("65534 65534 1\n"), map("65534 65534 1\n")}, false, true, true},
      {"keep-id, running as the mapped 65534", {65534, map("0 200000 1000\n1000 1000 1\n1001 201001 64536\n")}, false, true,
       true},
      {"keep-id, running as the user", {1000, map("0 200000 1000\n1000 1000 1\n1001 201001 64536\n")}, false, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ids.SelfUnseen(), c.unseen) << c.what;
    EXPECT_EQ(c.ids.InNamespace(), c.inNamespace) << c.what;
    EXPECT_EQ(c.ids.SelfLikeUnseen(), c.likeUnseen) << c.what;
  }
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
    std::vector<std::string> members;  // of every group entry with that gid
    const std::vector<Account>& accounts;
    bool private_;
    std::vector<std::string> others;
  } cases[] = {
      {"useradd's private group", 1000, {}, alone, true, {}},
      {"listing the user as member too", 1000, {"alice"}, alone, true, {}},
      {"another name of the same uid", 1000, {}, alias, true, {}},
      {"another member", 1000, {"bob"}, alone, false, {"bob"}},
      {"the user and another member", 1000, {"alice", "bob"}, alone, false, {"bob"}},
      // groupadd -o -g 1000 alias; gpasswd -a bob alias: getgrgid shows only the first line.
      {"a second line of the same gid", 1000, {"alice", "bob"}, alone, false, {"bob"}},
      {"another account's primary group too", 1000, {}, shared, false, {"carol（以它为主组）"}},
      {"both, each named once", 1000, {"carol", "bob", "carol"}, shared, false,
       {"carol", "bob", "carol（以它为主组）"}},
      {"not the user's primary group", 1001, {}, alone, false, {"bob（以它为主组）"}},
      {"a group the user is a member of", 1001, {"alice"}, alone, false, {"bob（以它为主组）"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPrivateGroup(c.gid, alice, c.members, c.accounts), c.private_) << c.what;
    EXPECT_EQ(GroupOthers(c.gid, alice, c.members, c.accounts), c.others) << c.what;
  }
}

// An enumeration of the account database that stops on an error has not shown everyone.
TEST(OwnersTest, AWalkThatEndsOnAnErrorProvesNothing) {
  struct Step {
    int rc;
    bool entry;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::optional<size_t> walked;
  } cases[] = {
      {"the end", {{0, true}, {0, true}, {ENOENT, false}}, 2},
      {"an empty database", {{ENOENT, false}}, 0},
      {"the end without an error number", {{0, true}, {0, false}}, 1},
      {"a buffer too small, then the rest", {{0, true}, {ERANGE, false}, {0, true}, {ENOENT, false}}, 2},
      {"an error midway", {{0, true}, {EIO, false}, {0, true}, {ENOENT, false}}, std::nullopt},
      {"a source that cannot be reached", {{EAGAIN, false}}, std::nullopt},
  };
  for (const auto& c : cases) {
    size_t at = 0;
    std::vector<size_t> sizes;
    const auto walked = WalkEntries([&](std::vector<char>& buf, bool& appended) {
      sizes.push_back(buf.size());
      const Step s = at < c.steps.size() ? c.steps[at++] : Step{ENOENT, false};
      appended = s.entry;
      return s.rc;
    });
    EXPECT_EQ(walked, c.walked) << c.what;
    for (size_t i = 1; i < sizes.size(); ++i) {
      EXPECT_EQ(sizes[i], c.steps[i - 1].rc == ERANGE ? 2 * sizes[i - 1] : sizes[i - 1]) << c.what;
    }
  }
}

TEST(OwnersTest, WhoAnAccessControlListLetsWrite) {
  constexpr uid_t me = 1000, bob = 1001;
  constexpr gid_t own = 1000, staff = 50;
  const AclEntry userObj{kAclUserObj, 07, 0}, groupObjRx{kAclGroupObj, 05, 0}, groupObjRwx{kAclGroupObj, 07, 0},
      other{kAclOther, 05, 0}, maskRwx{kAclMask, 07, 0}, maskRx{kAclMask, 05, 0};
  const struct {
    const char* what;
    std::vector<AclEntry> acl;
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
  } cases[] = {
      {"setfacl -m u:bob:rwx", {userObj, {kAclUser, 07, bob}, groupObjRx, maskRwx, other}, {bob}, {}},
      {"the same under a mask without write", {userObj, {kAclUser, 07, bob}, groupObjRx, maskRx, other}, {}, {}},
      {"u:bob:rx, only read and traverse", {userObj, {kAclUser, 05, bob}, groupObjRwx, maskRwx, other}, {}, {own}},
      {"the user named again", {userObj, {kAclUser, 07, me}, groupObjRx, maskRwx, other}, {}, {}},
      // Root owns the folders above already: an entry for it lets in nobody new.
      {"setfacl -m u:root:rwx", {userObj, {kAclUser, 07, 0}, groupObjRx, maskRwx, other}, {}, {}},
      {"root and bob", {userObj, {kAclUser, 07, 0}, {kAclUser, 07, bob}, groupObjRx, maskRwx, other}, {bob}, {}},
      {"g:staff:rwx", {userObj, groupObjRx, {kAclGroup, 07, staff}, maskRwx, other}, {}, {staff}},
      {"a minimal list", {userObj, groupObjRwx, other}, {}, {own}},
  };
  for (const auto& c : cases) {
    const AclWriters w = WritersOf(c.acl, me, own);
    EXPECT_EQ(w.Users, c.users) << c.what;
    EXPECT_EQ(w.Groups, c.groups) << c.what;
  }

  // The attribute as the kernel hands it out: version 2, then tag, permissions and id, little-endian.
  const std::string value = std::string("\x02\0\0\0", 4) + std::string("\x01\0\x07\0\xff\xff\xff\xff", 8) +
                            std::string("\x02\0\x07\0\xe9\x03\0\0", 8) + std::string("\x10\0\x07\0\xff\xff\xff\xff", 8);
  const auto parsed = ParseAcl(value);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[1].Tag, kAclUser);
  EXPECT_EQ((*parsed)[1].Perm, 07);
  EXPECT_EQ((*parsed)[1].Id, bob);
  EXPECT_FALSE(ParseAcl(value.substr(0, 10)));
  EXPECT_FALSE(ParseAcl(std::string("\x01\0\0\0", 4)));
}

}  // namespace
}  // namespace vault
