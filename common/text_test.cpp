#include "common/text.h"

#include <gtest/gtest.h>

#include "common/context.h"
#include "common/utf8.h"

namespace common {
namespace {

TEST(TrimSpaceTest, Table) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},  // no-break space and ideographic space
      {"\xff ", "\xff"},               // an invalid byte is not space
      {"中", "中"},
  };
  for (const Row& row : rows) EXPECT_EQ(TrimSpace(row.in), row.want) << row.in;
}

TEST(Utf8Test, CountsAndRepairs) {
  EXPECT_EQ(RuneCount("a中\xff\xf0\x9f\x98\x80"), 4u);
  EXPECT_TRUE(ValidUTF8("a中"));
  EXPECT_FALSE(ValidUTF8("\xc0\xaf"));  // overlong
  EXPECT_EQ(ToValidUTF8("a\xc0\xaf"), "a\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(ContextTest, DeadlineAndCancel) {
  auto [expired, cancel1] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(-1));
  ASSERT_TRUE(expired.Err());
  EXPECT_TRUE(Is(*expired.Err(), ErrDeadlineExceeded));

  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithTimeout(parent, std::chrono::hours(1));
  EXPECT_FALSE(child.Done());
  EXPECT_FALSE(child.WaitFor(std::chrono::milliseconds(1)));
  cancelParent();
  ASSERT_TRUE(child.Err());
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled));
  EXPECT_TRUE(child.WaitFor(std::chrono::hours(1)));
  EXPECT_FALSE(Context::Background().Deadline());
}

TEST(TextTest, PeerTextsAreCutWithTheirLength) {
  const std::string fits(kPeerTextCap, 'a');
  EXPECT_EQ(CutPeerText(fits), fits);
  EXPECT_EQ(CutPeerText(""), "");
  EXPECT_EQ(CutPeerText(fits + "b"), fits + "… (4097 bytes in all)");
  // A character across the cap goes whole; the length named is the caller's when given.
  const std::string straddling = std::string(kPeerTextCap - 1, 'a') + "中" + "tail";
  EXPECT_EQ(CutPeerText(straddling), std::string(kPeerTextCap - 1, 'a') + "… (4102 bytes in all)");
  EXPECT_EQ(CutPeerText(fits + "b", 1 << 20), fits + "… (1048576 bytes in all)");
  EXPECT_EQ(CutUTF8("a中", 2), "a");
  EXPECT_EQ(CutUTF8("a中", 4), "a中");
}

TEST(TextTest, CutUTF8StepsBackAtMostThreeBytes) {
  struct Row {
    std::string in;
    size_t n;
    std::string want;
  };
  const std::string stray(100, '\x80');
  const Row rows[] = {
      {"ab\xf0\x9f\x98\x80", 5, "ab"},  // inside the last byte of a four-byte character
      {"ab\xf0\x9f\x98\x80", 6, "ab\xf0\x9f\x98\x80"},
      {"ab" + stray, 50, "ab" + stray.substr(0, 48)},  // a run of stray bytes is cut where it falls
      {stray, 10, stray.substr(0, 10)},
      {"a\xe4\xb8\xad" + stray, 3, "a"},  // three back: the character's first byte
      {"a\xe4\xb8\xad" + stray, 5, "a\xe4\xb8\xad\x80"},
  };
  for (const Row& row : rows) EXPECT_EQ(CutUTF8(row.in, row.n), row.want) << row.n;
}

}  // namespace
}  // namespace common
