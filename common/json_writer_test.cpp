/*
 * Tests the JSON writer through Encode, Writer and PrintNumber: number text against fixed rows and
 * against a reference built on std::to_chars, whole arrays with their repeat copying, refusal of
 * NaN and infinities, string escaping, the in-string form, stopping on an ended context, and
 * record, map and indented output. Each test makes its own Writer or calls Encode, so no state
 * passes between tests.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include "common/context.h"

namespace common::json {
namespace {

TEST(JsonWriterTest, Numbers) {
  struct Row {
    double in;
    const char* want;
  };
  // The rows sit on the edges of plain notation: 1e-7 falls below 1e-6 and takes exponent form,
  // 1e20 stays plain while 1e21 switches; -0 keeps its sign, and integers near 2^53 print every
  // digit.
  const Row rows[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1.5e-10, "1.5e-10"},
      {-2.5, "-2.5"},
      {123456.789e3, "123456789"},
      {-123, "-123"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {-9007199254740994.0, "-9007199254740994"},
      {1e15 + 0.5, "1000000000000000.5"},
  };
  for (const Row& row : rows) {
    auto text = Encode(row.in);
    ASSERT_TRUE(text) << row.want;
    EXPECT_EQ(*text, row.want);
    // The same through the array writer.
    EXPECT_EQ(*Encode(std::vector<double>{row.in, row.in}), std::string("[") + row.want + "," + row.want + "]");
  }
}

// referenceNumber: the number form spelled out with the standard library's shortest round-trip
// conversion, which the writer's own digit search must match byte for byte.
std::string referenceNumber(double v) {
  char buf[64];
  // Whole values below 2^53 in magnitude are printed through the int64 overload; negative zero is
  // kept out of that path so it reaches to_chars and keeps its "-0".
  if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v))) {
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v)).ptr);
  }
  const double a = std::fabs(v);
  // Plain notation covers zero and magnitudes from 1e-6 up to below 1e21, the writer's range; 1e-7
  // fails the test and goes scientific.
  const bool plain = a == 0 || (a >= 1e-6 && a < 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v, plain ? std::chars_format::fixed : std::chars_format::scientific);
  if (plain) return std::string(buf, r.ptr);
  // to_chars writes at least two exponent digits ("1e-07"); the mantissa and sign are kept and
  // leading exponent zeros dropped, leaving at least one digit, so "1e-07" becomes "1e-7" and
  // "1e+21" stays.
  char* e = static_cast<char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
  std::string out(buf, e + 2);
  char* digits = e + 2;
  while (digits + 1 < r.ptr && *digits == '0') ++digits;
  return out.append(digits, r.ptr);
}

TEST(JsonWriterTest, NumbersMatchTheStandardShortestForm) {
  std::vector<double> values;
  // Every bit pattern is as likely, so all exponents are met.
  std::mt19937_64 rng(12345);
  // Random bit patterns include NaNs and infinities; those are replaced by 1.5 before use.
  for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(rng()));
  // Prices and indicator values as results hold them, the edges of plain notation, powers of
  // ten and two, and their neighbours.
  std::uniform_real_distribution<double> price(0, 2000);
  for (int i = 0; i < 100000; ++i) values.push_back(price(rng));
  for (int i = 0; i < 20000; ++i) values.push_back(std::round(price(rng) * 100) / 100);
  for (int e = -330; e <= 310; ++e) {
    const double p = std::pow(10.0, e);
    // At the ends of the loop pow underflows to 0 and overflows to infinity, which the loop below
    // replaces.
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 1e308)});
  }
  // Every power of two from the smallest subnormal, 2^-1074, up to 2^1023.
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  values.insert(values.end(), {1e-6, std::nextafter(1e-6, 0.0), 1e21, std::nextafter(1e21, 0.0), 9007199254740993.0,
                               std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(), 0.1, 1.0 / 3, 2.0 / 3, 100.5});
  std::string joined = "[";
  char buf[kMaxNumberLength];
  // By reference, so the replacement of non-finite values also changes what Encode(values) is
  // given below.
  for (double& v : values) {
    if (!std::isfinite(v)) v = 1.5;
    // Both signs are tried, so the zeros also check "-0".
    for (const double signed_ : {v, -v}) {
      const std::string want = referenceNumber(signed_);
      const std::string got(buf, PrintNumber(buf, signed_));
      // The bit pattern in the message lets a failing double be rebuilt exactly.
      ASSERT_EQ(got, want) << std::bit_cast<uint64_t>(signed_);
    }
    // The expected array text uses the positive values only, checking the Numbers path of Encode
    // against the same digits.
    joined += (joined.size() > 1 ? "," : "") + referenceNumber(v);
  }
  EXPECT_EQ(*Encode(values), joined + "]");
}

// A pacer whose context has ended stops a long list with the context's error; a running one
// changes nothing.
TEST(JsonWriterTest, PacedWritingStopsOnceTheContextEnds) {
  // Each of the 100000 rows is a one-entry map whose value needs HTML escaping.
  const std::vector<std::map<std::string, std::string>> rows(100000, {{"a", "<b>"}});
  auto [running, stop] = Context::WithCancel(Context::Background());
  ContextPacer runningPacer(&running);
  // A pacer over a context that is still running gives the same text as no pacer.
  EXPECT_EQ(*Encode(rows, {.pacer = &runningPacer}), *Encode(rows));
  stop();
  ContextPacer pacer(&running, 16);
  std::string out;
  Writer w(out, {.pacer = &pacer});
  WriteValue(w, rows);
  ASSERT_TRUE(w.error());
  EXPECT_TRUE(Is(*w.error(), ErrCanceled));
  // Far below the length of all 100000 rows: the writer stopped soon after the context ended.
  EXPECT_LT(out.size(), size_t{1000});
}

TEST(JsonWriterTest, WholeArrays) {
  EXPECT_EQ(*Encode(std::vector<double>{}), "[]");
  EXPECT_EQ(*Encode(std::vector<int64_t>{}), "[]");
  EXPECT_EQ(*Encode(std::vector<int64_t>{0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}),
            "[0,-1,-9223372036854775808,9223372036854775807]");
  std::string out;
  Writer w(out);
  w.BeginArray();
  // Any nonzero byte counts as true, so 2 writes true.
  w.Bools(std::vector<uint8_t>{1, 0, 2});
  w.Bools(std::vector<uint8_t>{});
  // The NaN still leaves null in the text, but the recorded error marks the output as not to be
  // used.
  w.Numbers(std::vector<double>{0.5, std::nan(""), 2});
  w.EndArray();
  EXPECT_EQ(out, "[[true,false,true],[],[0.5,null,2]]");
  ASSERT_TRUE(w.error());
  EXPECT_TRUE(Is(*w.error(), ErrUnsupportedValue));
  // Arrays written again are copied from their first text only when their elements and kind
  // are the same.
  const std::vector<double> a = {1.5, -0.0, 3};
  const std::vector<double> sameAsA = a;
  // Differs from a only in the sign of zero; it is written fresh as "0", so elements that compare
  // equal as doubles (-0.0 == 0.0) do not share text.
  const std::vector<double> other = {1.5, 0.0, 3};
  // The same bytes as a, but given as another kind, so its text is its own and not a's.
  const std::vector<int64_t> bitsOfA = {std::bit_cast<int64_t>(1.5), std::bit_cast<int64_t>(-0.0), std::bit_cast<int64_t>(3.0)};
  const std::vector<uint8_t> flags = {1, 0};
  const std::vector<uint8_t> sameFlags = flags;
  std::string repeated;
  Writer r(repeated);
  r.RepeatArrays();
  r.BeginArray();
  r.Numbers(a);
  r.Numbers(sameAsA);
  r.Numbers(other);
  r.Ints(bitsOfA);
  r.Bools(flags);
  r.Bools(sameFlags);
  // a again, after other arrays, still copies its first text.
  r.Numbers(a);
  r.EndArray();
  EXPECT_EQ(repeated, "[[1.5,-0,3],[1.5,-0,3],[1.5,0,3],[4609434218613702656,-9223372036854775808,4613937818241073152],"
                      "[true,false],[true,false],[1.5,-0,3]]");
  // Indented output puts each element on a line of its own, as single values do.
  EXPECT_EQ(*Encode(std::vector<double>{1, 2.5}, WriteOptions{.indent = 2}), "[\n  1,\n  2.5\n]");
}

TEST(JsonWriterTest, NonFiniteIsAnError) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // The non-finite value comes second, so 1 is already written when it is met; Encode still
    // fails.
    auto text = Encode(std::vector<double>{1, v});
    ASSERT_FALSE(text);
    EXPECT_TRUE(Is(text.error(), ErrUnsupportedValue));
  }
}

TEST(JsonWriterTest, Strings) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\tnl\ncr\rbs\\", R"("tab\tnl\ncr\rbs\\")"},
      {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"中文 \xf0\x9f\x98\x80", "\"中文 \xf0\x9f\x98\x80\""},
      {std::string(40, 'a') + "<" + std::string(20, 'b') + "\xff" + std::string(17, 'c'),
       "\"" + std::string(40, 'a') + "\\u003c" + std::string(20, 'b') + "\\ufffd" + std::string(17, 'c') + "\""},
  };
  for (const Row& row : rows) EXPECT_EQ(*Encode(row.in), row.want);
  // With escapeHTML off, "<", "&" and ">" pass unchanged.
  EXPECT_EQ(*Encode(std::string("<&>"), WriteOptions{.escapeHTML = false}), R"("<&>")");
}

// A value written in its string's form is what the plain value becomes inside a string
// literal, also when raw text holds bytes the plain form passes through as they are.
TEST(JsonWriterTest, InStringFormIsTheEscapedPlainForm) {
  // Raw text holding invalid bytes, a cut sequence and U+2028, all of which the plain form passes
  // through as they are.
  const std::string raws[] = {R"({"k":"<a>"})", "[\"x\xff\xfey\"]", "\"\xe2\x82\"", "{\"\xe2\x80\xa8\":1}"};
  for (const std::string& raw : raws) {
    std::string plain, inString;
    Writer(plain).Raw(raw);
    Writer w(inString, WriteOptions{.inString = true});
    w.BeginArray();
    w.String("<\xff");
    w.Raw(raw);
    w.EndArray();
    // The plain form of the same array, made into a string literal by Encode; the in-string output
    // has no surrounding quotes, so they are added before comparing.
    const std::string want = *Encode("[" + *Encode(std::string("<\xff")) + "," + plain + "]");
    EXPECT_EQ("\"" + inString + "\"", want) << raw;
  }
}

struct Inner {
  int64_t Z = 0;
  static constexpr auto JsonFields() { return std::tuple{Field("z", &Inner::Z)}; }
};

struct Outer {
  std::string Zeta;
  std::string Alpha;
  std::optional<int64_t> Maybe;
  int64_t Skip = 0;
  std::map<std::string, int> Map;
  std::vector<Inner> List;
  std::optional<std::vector<int>> Nil;
  static constexpr auto JsonFields() {
    // Alpha, Maybe and Skip are left out when empty; Maybe set to 0 still appears, as an optional
    // holding a value is not empty.
    return std::tuple{Field("zeta", &Outer::Zeta),       Field("alpha", &Outer::Alpha, kOmitEmpty),
                      Field("maybe", &Outer::Maybe, kOmitEmpty), Field("skip", &Outer::Skip, kOmitEmpty),
                      Field("map", &Outer::Map),         Field("list", &Outer::List),
                      Field("nil", &Outer::Nil)};
  }
};

TEST(JsonWriterTest, RecordsKeepFieldOrderMapsSortKeys) {
  Outer v;
  v.Zeta = "z";
  v.Maybe = 0;
  // Keys sort by unsigned bytes: "B" (0x42) before "a", and "é" (0xC3 first) last.
  v.Map = {{"b", 2}, {"a", 1}, {"B", 3}, {"\xc3\xa9", 4}};
  v.List = {{1}, {2}};
  EXPECT_EQ(*Encode(v),
            R"({"zeta":"z","maybe":0,"map":{"B":3,"a":1,"b":2,"é":4},"list":[{"z":1},{"z":2}],"nil":null})");
}

TEST(JsonWriterTest, Indented) {
  Outer v;
  v.List = {{1}};
  // Indented keys are followed by ": "; an empty map stays "{}", and nil without kOmitEmpty writes
  // null.
  EXPECT_EQ(*Encode(v, WriteOptions{.escapeHTML = false, .indent = 2}),
            "{\n  \"zeta\": \"\",\n  \"map\": {},\n  \"list\": [\n    {\n      \"z\": 1\n    }\n  ],\n  \"nil\": null\n}");
}

}  // namespace
}  // namespace common::json
