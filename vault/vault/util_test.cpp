// Texts from outside shown without anything that steers a terminal.
#include "vault/vault/util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/path_error.h"

namespace vault {
namespace {

TEST(UtilTest, CleanTextEscapesControlsAndMasksSecrets) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain 中文 — “quotes” …", "plain 中文 — “quotes” …"},
      {"a\nb\tc\rd\x1b[2J\x7f", "a\\nb\\tc\\rd\\x1b[2J\\x7f"},
      {"c1 \u0080 \u0085 \u009f, not \u00a0", "c1 \\u0080 \\u0085 \\u009f, not \u00a0"},
      // Every bidirectional control, and their neighbours that are none.
      {"\u061c \u200e \u200f \u202a \u202b \u202c \u202d \u202e \u2066 \u2067 \u2068 \u2069",
       "\\u061c \\u200e \\u200f \\u202a \\u202b \\u202c \\u202d \\u202e \\u2066 \\u2067 \\u2068 \\u2069"},
      {"\u061b \u200d \u2010 \u2029 \u202f \u2065 \u206a", "\u061b \u200d \u2010 \u2029 \u202f \u2065 \u206a"},
      // Every byte that is no part of a valid UTF-8 character: a lone 8-bit CSI, a sequence cut
      // short (also at the end), overlong forms, a surrogate, beyond U+10FFFF, bytes never used.
      {"c\x9b" "31m", "c\\x9b31m"},
      {"cut \xe2\x80 here, cut \xe2\x80", "cut \\xe2\\x80 here, cut \\xe2\\x80"},
      {"\xc0\xaf \xe0\x80\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xfe\xff",
       "\\xc0\\xaf \\xe0\\x80\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80 \\xfe\\xff"},
      // Valid characters of every length stay, U+FFFD and the last code point too.
      {"a é 中 \U0001F600 \uFFFD \U0010FFFF", "a é 中 \U0001F600 \uFFFD \U0010FFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanText(c.in, {}), c.out) << c.in;
  EXPECT_EQ(CleanText("key=s3cret, again s3cret", {"s3cret", ""}), "key=***, again ***");
}

// A path is escaped whole; a message keeps its own line breaks and tabs, and nothing else, and
// what was escaped once stays as it is.
TEST(UtilTest, PathsAndMessagesAreShownWithoutControls) {
  const std::string evil = "/tmp/evil\u202etxt.\x1b[2Jx\n";
  EXPECT_EQ(ShownPath(evil), "/tmp/evil\\u202etxt.\\x1b[2Jx\\n");
  EXPECT_EQ(ShownMessage("refused: " + evil + "\n  fix:\tchmod\r"),
            "refused: /tmp/evil\\u202etxt.\\x1b[2Jx\n\n  fix:\tchmod\\r");
  EXPECT_EQ(ShownMessage(ShownPath(evil)), ShownPath(evil));
  EXPECT_EQ(ShownMessage("no pw\n  hint: c\x9b" "31m", {"pw", ""}), "no ***\n  hint: c\\x9b31m");
  const common::Error err = PathError("stat", evil, ENOENT);
  EXPECT_EQ(err.Message(), "stat /tmp/evil\\u202etxt.\\x1b[2Jx\\n: No such file or directory");
  EXPECT_TRUE(common::Is(err, common::ErrNotExist));
}

}  // namespace
}  // namespace vault
