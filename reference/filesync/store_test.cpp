/*
 * Tests the path helpers, NewStore's creation of ROOT/generations and Store::Current's reading of
 * the CURRENT pointer, each over a fresh temporary directory. Fixtures from reftest write the
 * generation directories and the pointer; Current rereads the pointer on each call, so a test can
 * rewrite it between calls on one store.
 */
#include "reference/filesync/store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/format.h"
#include "common/path_error.h"
#include "reference/testing/fixture.h"

namespace filesync {
namespace {

TEST(CleanPath, ShortensLexically) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},           {"a/b/", "a/b"},   {"a//b/./c", "a/b/c"}, {"a/../..", ".."},
      {"/../a", "/a"},     {"/", "/"},        {"./", "."},           {"a/b/../c", "a/c"},
      {"../../x", "../../x"},
  };
  // "a/../.." gives ".." because the first ".." cancels "a" while a relative path keeps the
  // second; "/../a" gives "/a" because ".." stops at the root.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  // JoinPath adds a slash even after a trailing one, giving "root//generations"; CleanPath then
  // folds the doubled separator.
  EXPECT_EQ(JoinPath("root/", "generations"), "root/generations");
}

TEST(NewStore, CreatesGenerationsWithParents) {
  reftest::TempDir tmp;
  // Neither "deep" nor "er" exists yet, so MakeDirs must recurse up to "deep" and create both
  // before making "generations".
  const std::string root = tmp.Path() + "/deep/er";
  auto store = NewStore(root);
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  struct stat st;
  ASSERT_EQ(::stat((root + "/generations").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0022, 0u);  // 0750 under any usual umask: nothing for others
  EXPECT_EQ(st.st_mode & 0007, 0u);
  // A second call over the existing directory is fine.
  EXPECT_TRUE(NewStore(root).has_value());
}

TEST(NewStore, RefusesBlankRoot) {
  // The second root is blank only after TrimSpace, so NewStore's check trims while the stored root
  // stays untrimmed.
  for (const char* root : {"", "  \t\n"}) {
    auto store = NewStore(root);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().Message(), "live directory is required");
  }
}

TEST(NewStore, KeepsTheRootAsGiven) {
  reftest::TempDir tmp;
  // Blanks around a root are part of its name.
  const std::string root = tmp.Path() + "/ spaced ";
  auto store = NewStore(root);
  ASSERT_TRUE(store.has_value());
  // NewStore trims only for its blank check, so the spaces stay in the stored root and in the
  // created path.
  EXPECT_EQ(store->Root(), root);
  struct stat st;
  EXPECT_EQ(::stat((root + "/generations").c_str(), &st), 0);
}

TEST(NewStore, CreationFailureKeepsCause) {
  reftest::TempDir tmp;
  reftest::WriteText(tmp.Path() + "/file", "x");
  // The root is a regular file: stat on ROOT/generations fails, MakeDirs recurses to ROOT, finds a
  // non-directory and returns a PathError with ENOTDIR, which NewStore passes on through TR_TRY.
  auto store = NewStore(tmp.Path() + "/file");
  ASSERT_FALSE(store.has_value());
  EXPECT_NE(common::As<common::PathErrorDetail>(store.error()), nullptr);
}

TEST(Current, ResolvesTrimmedPointer) {
  reftest::TempDir tmp;
  reftest::Generation g(tmp.Path(), "g-20240102");
  // TrimSpace removes the blanks, the carriage return and both newlines, leaving the bare id.
  reftest::WritePointer(tmp.Path(), "  g-20240102\r\n\n");
  auto store = NewStore(tmp.Path());
  ASSERT_TRUE(store.has_value());
  auto cur = store->Current();
  ASSERT_TRUE(cur.has_value()) << cur.error().Message();
  EXPECT_EQ(cur->ID, "g-20240102");
  EXPECT_EQ(cur->Dir, tmp.Path() + "/generations/g-20240102");
}

TEST(Current, SeesASwitchAtOnce) {
  reftest::TempDir tmp;
  reftest::Generation a(tmp.Path(), "a"), b(tmp.Path(), "b");
  a.Publish();
  auto store = NewStore(tmp.Path());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->Current()->ID, "a");
  b.Publish();
  EXPECT_EQ(store->Current()->ID, "b");
}

TEST(Current, Failures) {
  reftest::TempDir tmp;
  auto store = NewStore(tmp.Path());
  ASSERT_TRUE(store.has_value());

  // No pointer: the not-exist condition stays reachable.
  auto missing = store->Current();
  ASSERT_FALSE(missing.has_value());
  // The read error is wrapped with %w, so the not-exist condition is still found under the prefix.
  EXPECT_TRUE(missing.error().Message().starts_with("no generation published: open ")) << missing.error().Message();
  EXPECT_TRUE(common::Is(missing.error(), common::ErrNotExist));

  reftest::WritePointer(tmp.Path(), " \n\t\n");
  auto empty = store->Current();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "the CURRENT pointer is empty");

  // "gone" is a valid single name, so only the stat of its missing directory fails.
  reftest::WritePointer(tmp.Path(), "gone\n");
  auto gone = store->Current();
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Message().starts_with("published generation gone is missing: stat "))
      << gone.error().Message();
  EXPECT_TRUE(common::Is(gone.error(), common::ErrNotExist));
}

TEST(Current, RefusesPointerOutsideTheGenerations) {
  reftest::TempDir tmp;
  reftest::Generation g(tmp.Path(), "real");
  // Targets that exist, so only the shape of the pointer is refused.
  reftest::Generation outside(tmp.Path() + "/elsewhere", "x");
  auto store = NewStore(tmp.Path());
  ASSERT_TRUE(store.has_value());
  // "real/" names an existing directory and still fails, because any slash is refused before stat
  // is reached.
  for (const char* id : {"../x", "..", ".", "real/", "/tmp", "../elsewhere/generations/x"}) {
    reftest::WritePointer(tmp.Path(), id);
    auto cur = store->Current();
    ASSERT_FALSE(cur.has_value()) << id;
    EXPECT_EQ(cur.error().Message(), "the CURRENT pointer " + common::Quote(id) + " does not name a generation directory");
  }
  // Without the NUL check, c_str would cut the path at "real" and stat would find that directory.
  reftest::WritePointer(tmp.Path(), std::string("real\0x", 6));
  EXPECT_FALSE(store->Current().has_value());
}

TEST(Current, AcceptsANonDirectoryEntry) {
  reftest::TempDir tmp;
  auto store = NewStore(tmp.Path());
  reftest::WriteText(tmp.Path() + "/generations/plain", "");
  reftest::WritePointer(tmp.Path(), "plain");
  // Current only checks that the entry exists with stat, not that it is a directory, so a plain
  // file is accepted.
  auto cur = store->Current();
  ASSERT_TRUE(cur.has_value());
  EXPECT_EQ(cur->ID, "plain");
}

}  // namespace
}  // namespace filesync
