/*
 * Checks that the span reader agrees with the parser of a whole text. CheckJSON and the on-demand
 * verdict must accept and refuse the same texts, worded the same way. A cancelled context must
 * stop the check. Reader and Cursor must decode, pick and walk spans as decoding the parsed whole
 * does. Each test takes common::json::Parser's result as the expected one and runs the span path
 * on its own copy of the text.
 */
#include "research/common/reply.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace research {
namespace {

const common::Context kCtx = common::Context::Background();

// The reference verdict that every text in these tests is measured against.
common::Result<simdjson::dom::element> parseWhole(common::json::Parser& parser, const std::string& text) {
  return parser.Parse(text);
}

// nested(3) gives "[[[1]]]"; 1022 to 1024 lists sit around the walker's kMaxDepth of one less than
// simdjson's default depth.
std::string nested(size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// The on-demand parser, made to look at every value, accepts a text exactly when the parser of a
// whole text does, also for what that parser mends (bytes that are not UTF-8, lone surrogates,
// numbers beyond 64 bits or a double's range); CheckJSON words a refusal as that parser does.
TEST(CheckJSONTest, AcceptsWhatTheWholeParserAccepts) {
  std::vector<std::string> texts = {
      R"({"a":[1,2,{"b":true}],"c":"x,y,[z]"})", "[]", "{}", " [ ] ", "", "  ", "[1] x", "{} {}", "{}]", "[1,2",
      R"({"a":"b":1})", R"({"a" 1})", R"({1:2})", "[1,]", R"({"a":1,})", "[01]", "[1.]", "[.5]", "[1e]", "[-]",
      "[1e400,-1e400,1e-400,-0,123456789012345678901234567890,18446744073709551616]", "[tru]", "[nul]", "[true1]",
      "[true false]", R"(["\x"])", R"(["\u12"])", R"(["\uD800","\udc00x","\ud83d\ude00"])", "[\"a\x01\"]",
      "[\"\x7f\"]", "[\"bad\xff\xfe\"]", "[1\xff]", "{\"\xe2\x82\":1}", "[\"\xed\xa0\x80\"]", R"("x")", "1",
      "null", "tru", nested(1022), nested(1023), nested(1024), "{\"a\":" + nested(1022) + "}",
      "{\"a\":" + nested(1023) + "}", R"({"a":"x" :1})", "[1 2]", "[\"a\" \"b\"]", "[[]]]", "[{]}"};
  // Mutated below into near-valid texts that still carry escapes, lone surrogates, oversized
  // numbers and a byte that is not UTF-8.
  const std::string seeds[] = {
      R"({"success":true,"data":{"columns":["a","b"],"rows":[{"a":1,"b":"x\"y"},null,{"b":[1,{"c":null}]}]}})",
      R"({"results":[{"title":"T","confidence":0.5,"can_fetch_fulltext":false}],"meta":{"provider":"p"}})",
      "[\"\\ud800\",1e999,-12345678901234567890123,\"\xff\",{\"k\\u0041\":[true,false,null]}]"};
  // A fixed seed makes the 3000 mutated texts the same on every run.
  std::mt19937 rng(7);
  // JSON punctuation, atom letters, a control byte and a byte that is not UTF-8, so that edits
  // land on the cases the checker treats specially.
  constexpr std::string_view kBytes = "{}[],:\"\\ x0tfn-.e\x01\xff";
  for (int i = 0; i < 3000; ++i) {
    std::string t = seeds[rng() % std::size(seeds)];
    // One to three edits each; the emptiness test matters because truncation can empty t, and
    // rng() % 0 would divide by zero.
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0 && !t.empty(); --n) {
      const size_t at = rng() % t.size();
      switch (rng() % 4) {
        case 0: t.erase(at, 1); break;
        case 1: t.insert(at, 1, kBytes[rng() % kBytes.size()]); break;
        case 2: t[at] = kBytes[rng() % kBytes.size()]; break;
        // Truncates at `at`, leaving lists and strings unclosed.
        default: t.resize(at);
      }
    }
    texts.push_back(std::move(t));
  }
  common::json::Parser parser;
  size_t accepted = 0;
  for (const std::string& text : texts) {
    auto whole = parseWhole(parser, text);
    // Separate copies, since both calls take the string by reference and may reserve room at its
    // end.
    std::string a = text, b = text;
    EXPECT_EQ(detail::OnDemandVerdict(a, kCtx).has_value(), whole.has_value()) << text;
    auto checked = CheckJSON(b, kCtx);
    // An assertion rather than an expectation, because the next check reads checked.error().
    ASSERT_EQ(checked.has_value(), whole.has_value()) << text;
    if (!whole) {
      EXPECT_EQ(checked.error().Message(), whole.error().Message()) << text;
    }
    accepted += whole.has_value() ? 1 : 0;
  }
  EXPECT_GT(accepted, 100u);  // the mutations leave both kinds of text
}

TEST(CheckJSONTest, StopsWithTheContext) {
  auto [ended, cancel] = common::Context::WithCancel(kCtx);
  cancel();
  // A long list of ones; the context is already cancelled, so the walker's first pacer step fails
  // and CheckJSON returns that error rather than a parser's wording.
  std::string text = "[" + std::string(20000, '1') + "]";
  for (size_t i = 2; i < text.size() - 1; i += 2) text[i] = ',';
  auto r = CheckJSON(text, ended);
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), common::ErrCanceled));
}

// One field of each scalar kind, under lower-case JSON names so that differently cased keys test
// the case-folding match.
struct Flat {
  std::string A;
  double B = 0;
  bool C = false;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("a", &Flat::A), Field("b", &Flat::B), Field("c", &Flat::C)};
  }
};

// Reading a value's span gives what decoding the parsed whole gives, error texts included.
TEST(ReaderTest, DecodesAsTheParsedWhole) {
  const std::string texts[] = {
      R"({"a":"x","b":1.5,"c":true})", R"({"A":"x","a":"y","b":null})", R"({"a":"x","A":"y"})",
      R"({"b":123456789012345678901234567890,"c":false})", R"({"b":-0,"z":[1,{"q":2}]})", R"({"b":1e400})",
      R"({"a":["x"]})", R"({"b":"1"})", R"({"c":{}})", R"({"a":"\u00e9\ud800\n"})", "{\"a\":\"\xff\"}",
      R"({"\u0061":"esc"})", "null", "[1]", R"("s")", "7", "{}", R"({"a":null,"c":null})"};
  common::json::Parser parser;
  for (const std::string& text : texts) {
    Flat want, got;
    auto el = parser.Parse(text);
    ASSERT_TRUE(el) << text;
    auto wanted = common::json::DecodeValue(*el, want, common::json::Policy::kLenient);
    // CheckJSON may grow the string, so the reader works on its own copy.
    std::string body = text;
    ASSERT_TRUE(CheckJSON(body, kCtx)) << text;
    Reader reader;
    auto read = reader.Decode(std::string_view(body), got);
    ASSERT_EQ(read.has_value(), wanted.has_value()) << text;
    if (!wanted) {
      EXPECT_EQ(read.error().Message(), wanted.error().Message()) << text;
      continue;
    }
    EXPECT_EQ(got.A, want.A) << text;
    // The sign is compared on its own because -0 == 0 holds, and "-0" must still decode as
    // negative zero.
    EXPECT_EQ(std::signbit(got.B), std::signbit(want.B)) << text;
    EXPECT_EQ(got.B, want.B) << text;
    EXPECT_EQ(got.C, want.C) << text;
  }
}

// A lookup by name takes the last member of exactly that name, else the last that matches
// without regard to case; the cursor meets members and elements in order.
TEST(ReaderTest, PicksAsALookupByName) {
  // "data" has an exact match (2) that wins over the later "DATA". "success" has none, so the last
  // case-insensitive match (7) wins.
  std::string body = R"({"Data":1,"data":2,"DATA":3,"x":[4, "y" ,{"z":5}],"Success":6,"SUCCESS":7})";
  ASSERT_TRUE(CheckJSON(body, kCtx));
  Reader reader;
  constexpr std::string_view names[] = {"data", "success", "error", "x"};
  const auto found = reader.Pick(body, names);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], "2");
  EXPECT_EQ(found[1], "7");
  EXPECT_FALSE(found[2]);
  ASSERT_TRUE(found[3]);
  Cursor elements(*found[3]);
  std::vector<std::string_view> seen;
  for (std::string_view item; elements.Next(item);) seen.push_back(item);
  // Spans come back without the white space around "y".
  EXPECT_EQ(seen, (std::vector<std::string_view>{"4", R"("y")", R"({"z":5})"}));
  EXPECT_EQ(Count(*found[3]), 3u);
  EXPECT_EQ(TypeName(*found[3]), "array");
}

}  // namespace
}  // namespace research
