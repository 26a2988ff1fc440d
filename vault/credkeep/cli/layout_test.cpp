/*
 * Tests the column arithmetic in layout, the row order and cell text of ledgerTable, and FlagSet
 * parsing. The flag cases are table-driven. Each case builds a fresh FlagSet with a string flag -t
 * and a boolean flag -b, parses the arguments, and checks the leftover positionals and both values
 * only when the outcome is kOK.
 */
#include "vault/credkeep/cli/layout.h"

#include <gtest/gtest.h>

#include "vault/credkeep/cli/flags.h"
#include "vault/credkeep/cli/ledger_table.h"

namespace credkeep {
namespace {

TEST(Layout, WidthsPadAndTruncate) {
  EXPECT_EQ(displayWidth("标识"), 4);
  // '…' and 'é' lie outside the wide ranges, so three runes give three columns.
  EXPECT_EQ(displayWidth("a…é"), 3);
  EXPECT_EQ(displayWidth("\xff"), 1);  // an undecodable byte is one replacement character
  EXPECT_EQ(displayWidth("ｱＡ"), 3);    // U+FF71 is narrow, U+FF21 wide
  EXPECT_EQ(pad("标识", 20), "标识" + std::string(16, ' '));
  // At or past the width, pad adds exactly one space, so both 21 and 20 characters get a single
  // trailing space.
  EXPECT_EQ(pad(std::string(21, 'x'), 20), std::string(21, 'x') + " ");
  EXPECT_EQ(pad(std::string(20, 'x'), 20), std::string(20, 'x') + " ");

  std::string forty(40, 'a');
  EXPECT_EQ(truncate(forty, 40), forty);
  // 41 columns exceed 40, so truncate keeps width-2 = 38 characters and adds the ellipsis.
  EXPECT_EQ(truncate(forty + "b", 40), std::string(38, 'a') + "…");
  // A wide character that would end at column 39 is dropped whole.
  std::string wide = std::string(37, 'a') + "宽" + "tail";
  EXPECT_EQ(truncate(wide, 40), std::string(37, 'a') + "…");
}

TEST(Layout, LedgerTableOrder) {
  vault::Entry cred{.Name = "z-cred", .Kind = "credential", .AppliesTo = "A", .Form = "token", .Purpose = "p"};
  vault::Entry credB{.Name = "a-cred", .Kind = "credential", .AppliesTo = "B", .Form = "token"};
  vault::Entry tokA{.Name = "b-tok", .Kind = "business-token", .Issuer = "x.y", .Form = "token", .Stage = "mock"};
  vault::Entry tokB{.Name = "a-tok", .Kind = "business-token", .Issuer = "x.y", .Form = "token", .Stage = "prod"};
  // The input is scrambled on purpose. The sort must put both credentials first, order them by
  // system text (A before B), and order the tokens, which share system text, by name, so a-tok
  // precedes b-tok. A missing stage shows as a dash and a missing purpose as an empty cell.
  std::string table = ledgerTable({tokA, credB, tokB, cred}, false);
  EXPECT_EQ(table,
            "标识                大类      颁发/适用系统             形态              环境  用途\n"
            "z-cred              凭据      适用 A                    token             —     p\n"
            "a-cred              凭据      适用 B                    token             —     \n"
            "a-tok               业务令牌  颁发 x.y                  token             生产  \n"
            "b-tok               业务令牌  颁发 x.y                  token             模拟  \n");
  // An empty list gives only the no-match line, whatever full is.
  EXPECT_EQ(ledgerTable({}, true), "（没有匹配的凭据）\n");
}

TEST(Flags, ParsingStopsAndErrors) {
  // Each case holds the arguments, the expected outcome and error text, and, for kOK, the leftover
  // positionals and the final values of -t and -b.
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string error;
    std::vector<std::string> rest;
    std::string text;
    bool on;
  } cases[] = {
      {{"-t", "-x", "p"}, FlagSet::Outcome::kOK, "", {"p"}, "-x", false},
      {{"--t=a", "-t", "b", "p", "-b"}, FlagSet::Outcome::kOK, "", {"p", "-b"}, "b", false},
      {{"-b", "-", "-t", "x"}, FlagSet::Outcome::kOK, "", {"-", "-t", "x"}, "", true},
      {{"-b=T", "--", "-b=0"}, FlagSet::Outcome::kOK, "", {"-b=0"}, "", true},
      {{"-b=1", "-b=False"}, FlagSet::Outcome::kOK, "", {}, "", false},
      {{"-b=yes"}, FlagSet::Outcome::kError, "invalid boolean value \"yes\" for -b: parse error", {}, "", false},
      {{"-t"}, FlagSet::Outcome::kError, "flag needs an argument: -t", {}, "", false},
      {{"-=x"}, FlagSet::Outcome::kError, "bad flag syntax: -=x", {}, "", false},
      {{"-q"}, FlagSet::Outcome::kError, "flag provided but not defined: -q", {}, "", false},
      {{"-h=1"}, FlagSet::Outcome::kHelp, "", {}, "", false},
  };
  // The cases show that -t takes the next argument even when it starts with '-'. Parsing stops at
  // the first non-flag argument, at a lone '-', or after '--'. A later value of a repeated flag
  // wins, and -h gives kHelp rather than an error.
  for (const Case& c : cases) {
    FlagSet fs("x");
    std::string* text = fs.String("t", "text");
    bool* on = fs.Bool("b", "switch");
    FlagSet::Parsed p = fs.Parse(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << c.error;
    EXPECT_EQ(p.error, c.error);
    if (c.outcome != FlagSet::Outcome::kOK) continue;
    EXPECT_EQ(p.args, c.rest);
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(*on, c.on);
  }
  // An explicit empty value still counts as Given. Defaults prints a flag with empty usage as its
  // name and type, followed by a usage line holding only a tab.
  FlagSet given("x");
  given.String("p", "");
  ASSERT_EQ(given.Parse({"-p", ""}).outcome, FlagSet::Outcome::kOK);
  EXPECT_TRUE(given.Given("p"));
  EXPECT_EQ(given.Defaults(), "  -p string\n    \t\n");
}

}  // namespace
}  // namespace credkeep
