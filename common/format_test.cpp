/*
 * Tests check Quote against a table of inputs, Sprintf across its verbs, flags and error markers,
 * and Errorf's %w wrapping. They also check that Is matches a cause through Errorf and Wrap by
 * identity, and that As finds a detail through the chain. Each test builds its own values, so
 * tests share no state.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace common {
namespace {

TEST(QuoteTest, Table) {
  struct Row {
    std::string in, want;
  };
  // Invalid UTF-8 (a stray byte, a truncated sequence, an encoded surrogate) comes out one \xNN
  // per byte. Rows whose expected text holds raw UTF-8 bytes use ordinary literals, since a raw
  // literal would not turn \x escapes into bytes.
  const Row rows[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\tb", R"("a\tb")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"bad\xff", R"("bad\xff")"},
      {"\xe2\x82", R"("\xe2\x82")"},           // truncated sequence: each byte alone
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},   // an encoded surrogate is invalid
      {"中文", R"("中文")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // outside the BMP, printable
      {"\xc2\xa0", R"("\u00a0")"},             // no-break space is not printable
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xee\x80\x80", R"("\ue000")"},         // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"}, // a format character outside the BMP
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},    // a real U+FFFD is kept
  };
  // Streaming row.in names the failing input in the assertion message.
  for (const Row& row : rows) EXPECT_EQ(Quote(row.in), row.want) << row.in;
}

TEST(SprintfTest, Verbs) {
  EXPECT_EQ(Sprintf("%s=%d", "n", -42), "n=-42");
  EXPECT_EQ(Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  // An unsigned argument takes the kUint path, so %d prints the full value rather than a negative
  // one.
  EXPECT_EQ(Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(Sprintf("%q", "a\tb"), R"("a\tb")");
  EXPECT_EQ(Sprintf("%v", std::vector<int64_t>{1, 2, 3}), "[1 2 3]");
  EXPECT_EQ(Sprintf("%v", std::vector<int>{}), "[]");
  EXPECT_EQ(Sprintf("%#x", 255), "0xff");
  EXPECT_EQ(Sprintf("%08X", 0xBEEFu), "0000BEEF");
  EXPECT_EQ(Sprintf("%02X", 7), "07");
  EXPECT_EQ(Sprintf("%f", 1.5), "1.500000");
  EXPECT_EQ(Sprintf("%.2f", 2.345), "2.35");
  // %v on a double takes the shortest form: 1e6 switches to an exponent while 123456.0 stays
  // plain.
  EXPECT_EQ(Sprintf("%v", 0.1), "0.1");
  EXPECT_EQ(Sprintf("%v", 1e6), "1e+06");
  EXPECT_EQ(Sprintf("%v", 123456.0), "123456");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%5s|%-3d|", "ab", 7), "   ab|7  |");
  // A missing argument or one of the wrong kind puts a %!verb(...) marker where the text would be.
  EXPECT_EQ(Sprintf("%d"), "%!d(MISSING)");
  EXPECT_EQ(Sprintf("%d", "text"), "%!d(BADTYPE)");
}

TEST(ErrorfTest, WrapKeepsCause) {
  const Error sentinel("not found");
  const Error err = Errorf("FINANCE(%d) lookup: %w", 7, sentinel);
  EXPECT_EQ(err.Message(), "FINANCE(7) lookup: not found");
  EXPECT_TRUE(Is(err, sentinel));
  const Error outer = Wrap("MA", err);
  EXPECT_EQ(outer.Message(), "MA: FINANCE(7) lookup: not found");
  EXPECT_TRUE(Is(outer, sentinel));
  // Same text but a different object does not match.
  EXPECT_FALSE(Is(outer, Error("not found")));  // identity, not text
  EXPECT_FALSE(Is(Errorf("plain %s", "text"), sentinel));
}

struct CodeDetail : ErrorDetail {
  explicit CodeDetail(int c) : code(c) {}
  int code;
};

TEST(ErrorTest, AsFindsDetailThroughChain) {
  const Error base("denied", std::make_shared<CodeDetail>(6));
  // The detail sits on the %w cause, so As must look past the outer error to find it.
  const Error err = Errorf("call: %w", base);
  const CodeDetail* d = As<CodeDetail>(err);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, 6);
  EXPECT_EQ(As<CodeDetail>(Error("x")), nullptr);
}

}  // namespace
}  // namespace common
