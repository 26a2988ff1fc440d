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

}  // namespace
}  // namespace common
