/*
 * Tests the JSON input side and one writer round trip. FrameReader splits a stream of back-to-back
 * JSON values that arrives in chunks, and its faults are checked with their byte offsets. Decode
 * fills the Rec struct through the key-to-member table in its JsonFields, and the tests cover key
 * matching, nulls, error messages, trailing text, repaired text and numbers too large for the
 * fields. ValueScanner must find the same value boundary whether it is given the whole text or a
 * growing prefix.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace common::json {
namespace {

// Reads every value of `input`, served `chunk` bytes at a time.
Result<std::vector<std::string>> ReadAll(const std::string& input, size_t chunk) {
  // StringSource hands out at most `chunk` bytes per read, so a chunk of 1 splits every token
  // across reads.
  StringSource source(input, chunk);
  FrameReader reader(source);
  std::vector<std::string> values;
  for (;;) {
    auto next = reader.Next();
    // Next yields an error, an empty optional at the clean end of input, or the text of one value.
    if (!next) return Fail(next.error());
    if (!next->has_value()) return values;
    values.emplace_back(**next);
  }
}

// Each value comes back as its own source text, without the whitespace around it. "nullnull" needs
// no separator, and braces inside a string such as "}{\"" do not end the object.
TEST(FrameReaderTest, SplitsConsecutiveValues) {
  struct Row {
    std::string input;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {"", {}},
      {" \n\t\r ", {}},
      {R"({"a":1}{"b":2})", {R"({"a":1})", R"({"b":2})"}},
      {" {\"s\":\"}{\\\"\"}\n null null", {"{\"s\":\"}{\\\"\"}", "null", "null"}},
      {"nullnull", {"null", "null"}},
      {R"([1,[2]] "x\"y" 12 true)", {"[1,[2]]", R"("x\"y")", "12", "true"}},
      {R"({"a":"\\"})", {R"({"a":"\\"})"}},
  };
  for (const Row& row : rows) {
    // 65536 bytes hold any row here in a single read, so each row is checked both split into
    // pieces and whole.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{1} << 16}) {
      auto got = ReadAll(row.input, chunk);
      ASSERT_TRUE(got) << row.input << ": " << got.error().Message();
      EXPECT_EQ(*got, row.want) << row.input << " chunk " << chunk;
    }
  }
}

// Offsets count from the start of the whole input, not of the value. In the first row, the 7-byte
// object and a space put the second value at byte 8. A leading UTF-8 byte order mark is refused at
// byte 0.
TEST(FrameReaderTest, Faults) {
  struct Row {
    std::string input;
    size_t valuesBefore;
    std::string message;
  };
  const std::vector<Row> rows = {
      {R"({"a":1} {"b":)", 1, "unexpected end of input inside the value that starts at byte 8"},
      {R"({"a":1}#)", 1, "invalid character at byte 7"},
      {"nul", 0, "unexpected end of input inside the value that starts at byte 0"},
      {"nulx", 0, "invalid character at byte 3"},
      {"\xef\xbb\xbf{}", 0, "invalid character at byte 0"},
  };
  for (const Row& row : rows) {
    StringSource source(row.input, 2);
    FrameReader reader(source);
    size_t n = 0;
    for (;;) {
      auto next = reader.Next();
      if (!next) {
        EXPECT_EQ(next.error().Message(), row.message) << row.input;
        break;
      }
      // Every row must end in a fault, so reaching the clean end of input fails the row.
      ASSERT_TRUE(next->has_value()) << row.input << ": ended without fault";
      ++n;
    }
    EXPECT_EQ(n, row.valuesBefore) << row.input;
  }
}

TEST(FrameReaderTest, LargeValueInSmallPieces) {
  // Each copy is 2^20 payload bytes plus 15 bytes of wrapping, so both values span many 4096-byte
  // reads.
  std::string big = R"({"payload":")" + std::string(1 << 20, 'x') + R"("})";
  auto got = ReadAll(big + big, 4096);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1], big);
}

// "name" and "Name" both map to members, so the test can tell an exact key match from a
// case-insensitive one.
struct Rec {
  uint64_t ID = 0;
  std::string Name;
  std::string NameExact;
  int64_t Handle = 0;
  double Ratio = 0;
  bool Flag = false;
  std::optional<int64_t> Opt;
  std::vector<int64_t> List;
  std::map<std::string, std::string> Map;
  static constexpr auto JsonFields() {
    return std::tuple{Field("id", &Rec::ID),         Field("name", &Rec::Name),   Field("Name", &Rec::NameExact),
                      Field("handle", &Rec::Handle), Field("ratio", &Rec::Ratio), Field("flag", &Rec::Flag),
                      Field("opt", &Rec::Opt),       Field("list", &Rec::List),   Field("map", &Rec::Map)};
  }
};

TEST(DecodeTest, Values) {
  Rec r;
  // "ID" and "NAME" match only case-insensitively. Under kLenient the key "unknown" is skipped,
  // nested contents included.
  ASSERT_TRUE(Decode(R"({"ID":18446744073709551615,"NAME":"a","Name":"b","handle":-3,"ratio":2,"flag":true,)"
                     R"("opt":5,"list":[1,2],"map":{"k":"v"},"unknown":{"x":[1]}})",
                     r, Policy::kLenient));
  // The largest uint64_t, read exactly without passing through a double.
  EXPECT_EQ(r.ID, 18446744073709551615u);
  EXPECT_EQ(r.Name, "a");       // case-insensitive match
  EXPECT_EQ(r.NameExact, "b");  // an exact match wins
  EXPECT_EQ(r.Handle, -3);
  EXPECT_EQ(r.Ratio, 2);
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(r.Opt, 5);
  EXPECT_EQ(r.List, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(r.Map.at("k"), "v");

  // null leaves plain fields alone and empties optional ones; the Kelvin sign folds to k.
  ASSERT_TRUE(Decode(R"({"id":null,"opt":null,"list":null,"handle":null,"\u212aey":1})", r, Policy::kLenient));
  // The value from the first decode is still there, because null leaves a plain field unchanged.
  EXPECT_EQ(r.ID, 18446744073709551615u);
  EXPECT_FALSE(r.Opt);
  // A null list leaves the vector empty.
  EXPECT_TRUE(r.List.empty());
  EXPECT_EQ(r.Handle, -3);
}

TEST(DecodeTest, Faults) {
  struct Row {
    std::string text;
    Policy policy;
    std::string message;
  };
  // Messages name the field, and the element index for lists. 9223372036854775808 is one above the
  // int64_t maximum. Only kStrict refuses an unknown key. Empty text counts as unexpected end.
  const std::vector<Row> rows = {
      {R"({"id":-1})", Policy::kLenient, R"(field "id": cannot decode number as an unsigned integer)"},
      {R"({"id":1.5})", Policy::kLenient, R"(field "id": cannot decode number as an unsigned integer)"},
      {R"({"id":"1"})", Policy::kLenient, R"(field "id": cannot decode string as an unsigned integer)"},
      {R"({"handle":1.0})", Policy::kLenient, R"(field "handle": cannot decode number as a signed integer)"},
      {R"({"handle":9223372036854775808})", Policy::kLenient, R"(field "handle": cannot decode number as a signed integer)"},
      {R"({"name":{}})", Policy::kLenient, R"(field "name": cannot decode object as a string)"},
      {R"({"list":[1,"x"]})", Policy::kLenient, R"(field "list": element 1: cannot decode string as a signed integer)"},
      {R"({"other":1})", Policy::kStrict, R"(unknown field "other")"},
      {R"([1])", Policy::kLenient, "cannot decode array as an object"},
      {R"({"id":1)", Policy::kLenient, "unexpected end of JSON input"},
      {R"({"id":1,})", Policy::kLenient, "invalid JSON: The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc."},
      {"", Policy::kLenient, "unexpected end of JSON input"},
  };
  for (const Row& row : rows) {
    Rec r;
    auto got = Decode(row.text, r, row.policy);
    ASSERT_FALSE(got) << row.text;
    EXPECT_EQ(got.error().Message(), row.message) << row.text;
  }
}

// kClosingBracket accepts trailing text that starts with '}' or ']', whatever follows it. A second
// value is still ErrMultipleValues, and without that option a trailing '}' is refused the same
// way.
TEST(DecodeTest, TrailingText) {
  Rec r;
  EXPECT_TRUE(Decode(" {} ", r, Policy::kStrict));
  EXPECT_TRUE(Decode("{} }", r, Policy::kStrict, Trailing::kClosingBracket));
  EXPECT_TRUE(Decode("{}]x", r, Policy::kStrict, Trailing::kClosingBracket));
  auto two = Decode("{} {}", r, Policy::kStrict, Trailing::kClosingBracket);
  ASSERT_FALSE(two);
  EXPECT_TRUE(Is(two.error(), ErrMultipleValues));
  auto brace = Decode("{} }", r, Policy::kStrict);
  ASSERT_FALSE(brace);
  EXPECT_TRUE(Is(brace.error(), ErrMultipleValues));
}

TEST(ParserTest, RepairsInvalidText) {
  struct Row {
    std::string text, want;
  };
  const std::vector<Row> rows = {
      {"{\"name\":\"a\xff\"}", "a\xef\xbf\xbd"},
      {"{\"name\":\"\xe2\x82x\"}", "\xef\xbf\xbd\xef\xbf\xbdx"},
      {R"({"name":"\ud800x"})", "\xef\xbf\xbdx"},
      {R"({"name":"\udc00\ud83d\ude00"})", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"({"name":"\\ud800"})", "\\ud800"},
      // Every repair at once, in either order: bytes, surrogates and numbers.
      {"{\"name\":\"a\xff\\ud800\",\"big\":100000000000000000000}", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"big\":-1e400,\"name\":\"\\udc00\xff\"}", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Row& row : rows) {
    Rec r;
    auto got = Decode(row.text, r, Policy::kLenient);
    ASSERT_TRUE(got) << row.text << ": " << got.error().Message();
    EXPECT_EQ(r.Name, row.want) << row.text;
  }
}

// Every JSON number is read: integers beyond 64 bits as the nearest double where a float is
// wanted, and refused by integer fields; numbers beyond a double's range refused by every field
// that reads them; both skipped in keys that nothing reads.
TEST(DecodeTest, OutsizeNumbers) {
  // 1e20 is past both integer types. d400 is 10^399, far above the largest double of about
  // 1.8e308.
  const std::string d20 = "100000000000000000000";
  const std::string d30 = "-123456789012345678901234567890";
  const std::string d400 = "1" + std::string(399, '0');
  const std::string kRange = "number is beyond the range of the field";
  struct Row {
    std::string number;
    double ratio;        // what a float field reads, when it reads it
    std::string refuse;  // the float field's error, when it refuses
    std::string integerError;
  };
  const std::string kSigned = "cannot decode number as a signed integer";
  // 18446744073709551616 is 2^64. "-9223372036854775809" is one below the int64_t minimum, and as
  // a double it rounds to -2^63. 1e-400 underflows to zero in the float field.
  const std::vector<Row> rows = {
      {d20, 1e20, "", kSigned},
      {d20 + ".0", 1e20, "", kSigned},
      {"18446744073709551616", 18446744073709551616.0, "", kSigned},
      {"-9223372036854775809", -9223372036854775808.0, "", kSigned},
      {d30, -1.2345678901234568e29, "", kSigned},
      {d400, 0, kRange, kRange},
      {"1e400", 0, kRange, kRange},
      {"-1E+400", 0, kRange, kRange},
      {"1e-400", 0, "", kSigned},  // underflow is zero, as before
  };
  for (const Row& row : rows) {
    // A float field, next to other numbers so that the reading keeps its place among them.
    Rec r;
    // The list before "ratio" and the handle after it show that the reader continues at the right
    // place after an outsize number.
    auto got = Decode(R"({"list":[1,2],"ratio":)" + row.number + R"(,"handle":-7})", r, Policy::kLenient);
    if (row.refuse.empty()) {
      ASSERT_TRUE(got) << row.number << ": " << got.error().Message();
      EXPECT_EQ(r.Ratio, row.ratio) << row.number;
      EXPECT_EQ(r.List, (std::vector<int64_t>{1, 2})) << row.number;
      EXPECT_EQ(r.Handle, -7) << row.number;
    } else {
      ASSERT_FALSE(got) << row.number;
      EXPECT_EQ(got.error().Message(), R"(field "ratio": )" + row.refuse) << row.number;
    }
    // An integer field.
    auto integer = Decode(R"({"handle":)" + row.number + "}", r, Policy::kLenient);
    ASSERT_FALSE(integer) << row.number;
    EXPECT_EQ(integer.error().Message(), R"(field "handle": )" + row.integerError) << row.number;
    // A key that nothing reads, also inside a nested list, before and after fields that are read.
    Rec skipped;
    // The number appears bare under an unknown key, inside a nested list, and inside a string,
    // where it is only text.
    auto ignored = Decode(R"({"id":3,"unknown":)" + row.number + R"(,"deep":[)" + row.number + R"(,"x\")" + row.number +
                              R"(\""],"ratio":2.5,"opt":-1})",
                          skipped, Policy::kLenient);
    ASSERT_TRUE(ignored) << row.number << ": " << ignored.error().Message();
    EXPECT_EQ(skipped.ID, 3u);
    EXPECT_EQ(skipped.Ratio, 2.5);
    EXPECT_EQ(skipped.Opt, -1);
  }
  // Still not numbers: the grammar is kept.
  for (const std::string& bad : std::vector<std::string>{"01" + d20, d20 + ".", "-", "1e400e1", "+" + d20}) {
    Rec r;
    EXPECT_FALSE(Decode(R"({"ratio":)" + bad + "}", r, Policy::kLenient)) << bad;
  }
}

TEST(DecodeTest, WriterNumbersReadBack) {
  // The cases include the largest finite double, 2^64, a value just under 1e21 where plain
  // notation ends, and the smallest subnormal, 5e-324.
  for (double d : {1e20, -1e20, 1.7976931348623157e308, 18446744073709551616.0, 9.999999999999999e20, 5e-324}) {
    std::string text;
    Writer writer(text);
    WriteValue(writer, d);
    ASSERT_FALSE(writer.error());
    double back = 0;
    auto got = Decode(text, back, Policy::kLenient);
    ASSERT_TRUE(got) << text << ": " << got.error().Message();
    EXPECT_EQ(back, d) << text;
  }
}

}  // namespace
}  // namespace common::json

namespace common::json {
namespace {

// The block path (64 bytes at a time) and the byte path must find the same boundary.
TEST(ValueScannerTest, BlocksAgreeWithBytes) {
  // A fixed seed makes every run see the same 3000 texts.
  std::mt19937 rng(7);
  // Quotes and backslashes appear twice, so escapes and string edges come up more often.
  const char alphabet[] = {'"', '\\', '{', '}', '[', ']', 'a', ' ', '"', '\\'};
  for (int round = 0; round < 3000; ++round) {
    std::string text = "{";
    const size_t len = rng() % 400;
    for (size_t i = 0; i < len; ++i) text.push_back(alphabet[rng() % sizeof alphabet]);
    // Appending '"', '}' and ']' eight times gives the random text chances to close its open
    // string and brackets. Rounds that still do not close are compared by state alone.
    for (int k = 0; k < 8; ++k) text += "\"}]";

    ValueScanner whole;
    // The final argument marks that no more input follows.
    const auto wholeState = whole.Scan(text.data(), text.size(), true);
    ValueScanner bytes;
    ValueScanner::State byteState = ValueScanner::State::kNeedMore;
    // Prefixes grow one byte at a time, the last marked final, and the loop stops once the scanner
    // leaves kNeedMore.
    for (size_t n = 1; n <= text.size() && byteState == ValueScanner::State::kNeedMore; ++n) {
      byteState = bytes.Scan(text.data(), n, n == text.size());
    }
    ASSERT_EQ(static_cast<int>(wholeState), static_cast<int>(byteState)) << text;
    // A boundary exists only for a complete value, so end() is compared only then.
    if (wholeState == ValueScanner::State::kComplete) {
      ASSERT_EQ(whole.end(), bytes.end()) << text;
    }
  }
}

}  // namespace
}  // namespace common::json
