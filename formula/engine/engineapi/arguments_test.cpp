/*
 * Pins the engine API's argument decoding: which texts decodeBars and parseExecuteOptions accept
 * or refuse, with what code and message, and that decodeMarketData matches decodeBars exactly,
 * whether it copies the text or reads it in place. The checks run over hand-picked texts and, when
 * present, the JSON conformance suite. marshal is checked for refusing infinite values.
 */
#include "formula/engine/engineapi/arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "model/value/series.h"

namespace engineapi {
namespace {

// The two decodeBars prefixes: the array one for a trimmed text starting with "[", the object one
// for every other text, blank ones included.
constexpr char kArrayPrefix[] = "market data is not a JSON array of bars: ";
constexpr char kObjectPrefix[] = "market data is neither a bar array nor an object with `bars`: ";

TEST(DecodeBarsTest, Accepted) {
  const market::Bar one{1700000000, 10, 11, 9, 10.5, 100, 1050};
  const std::string bar = R"({"time":1700000000,"open":10,"high":11,"low":9,"close":10.5,"volume":100,"amount":1050})";
  struct Row {
    std::string text;
    std::vector<market::Bar> bars;
  };
  // null, {}, [] and {"bars":null} all mean no bars. Keys match in any case, unknown keys such as
  // "x" are skipped, missing fields stay zero, and [null] gives one zero bar.
  const std::vector<Row> rows = {
      {"[]", {}},
      {"null", {}},
      {"{}", {}},
      {" \n[ ]\t", {}},
      {R"({"bars":null})", {}},
      {"[" + bar + "]", {one}},
      {"[" + bar + "," + bar + "]", {one, one}},
      // Another client's reply carries the bars beside other keys.
      {R"({"security":"sh600000","bars":[)" + bar + R"(],"count":1})", {one}},
      {R"({"BARS":[{"TIME":1700000000,"Open":10,"high":11,"low":9,"close":10.5,"volume":100,"amount":1050,"x":[1]}]})",
       {one}},
      {R"([{"time":5}])", {market::Bar{.Time = 5}}},
      {"[null]", {market::Bar{}}},
      // Numbers as hosts in other languages (and our own writer) print them; unread keys may
      // hold any number.
      {R"({"bars":[{"time":5,"amount":100000000000000000000,"volume":123456789012345678901234567890}],)"
       R"("total":1e400,"first":-)" + std::string(400, '9') + "}",
       {market::Bar{.Time = 5, .Volume = 1.2345678901234568e29, .Amount = 1e20}}},
  };
  for (const Row& row : rows) {
    auto bars = decodeBars(row.text);
    ASSERT_TRUE(bars) << row.text << ": " << bars.error().Message();
    EXPECT_EQ(*bars, row.bars) << row.text;
  }
}

TEST(DecodeBarsTest, Refused) {
  struct Row {
    std::string text;
    std::string prefix;
  };
  // Blank and non-array texts take the object prefix. A fractional, exponent-form, string or
  // beyond-int64 "time", a string price and a price that overflows to infinity each refuse with
  // the array prefix.
  const std::vector<Row> rows = {
      {"", kObjectPrefix},
      {"   ", kObjectPrefix},
      {R"("bars")", kObjectPrefix},
      {"12", kObjectPrefix},
      {R"({"bars":{}})", kObjectPrefix},
      {R"({"bars":[1]})", kObjectPrefix},
      {"{} }", kObjectPrefix},  // a stray closing bracket is a second value here
      {"{}{}", kObjectPrefix},
      {"{", kObjectPrefix},
      {"[1]", kArrayPrefix},
      {"[] ]", kArrayPrefix},
      {"[][]", kArrayPrefix},
      {"[", kArrayPrefix},
      {R"([{"time":1.5}])", kArrayPrefix},
      {R"([{"time":1e9}])", kArrayPrefix},
      {R"([{"time":9223372036854775808}])", kArrayPrefix},
      {R"([{"time":"1"}])", kArrayPrefix},
      {R"([{"close":"1"}])", kArrayPrefix},
      {R"([{"time":100000000000000000000}])", kArrayPrefix},
      {R"([{"amount":1e400}])", kArrayPrefix},
      {"[{\"close\":" + std::string(400, '9') + "}]", kArrayPrefix},
  };
  for (const Row& row : rows) {
    auto bars = decodeBars(row.text);
    ASSERT_FALSE(bars) << row.text;
    EXPECT_TRUE(common::Is(bars.error(), ErrUndecodable)) << row.text;
    // argumentFailure maps ErrUndecodable to CodeUsage and keeps the full message, cause included.
    const Failure failure = argumentFailure(bars.error());
    EXPECT_EQ(failure.Code, CodeUsage) << row.text;
    EXPECT_TRUE(failure.Message.starts_with(row.prefix)) << row.text << ": " << failure.Message;
    EXPECT_GT(failure.Message.size(), row.prefix.size()) << row.text;  // the reader says what is wrong
  }
}

// expectSameAsBars: decodeMarketData gives what decodeBars gives (in columns, bit for bit, so
// the sign of a zero counts) or fails with the same message and code, whether it reads the text
// in place or copies it first.
void expectSameAsBars(const std::string& text) {
  // Only the first 200 characters go into the trace, so long suite files keep failure output
  // short.
  SCOPED_TRACE(text.substr(0, 200));
  auto exact = decodeBars(text);
  // reserve makes capacity at least size plus SIMDJSON_PADDING. Padding 0 in the first pass forces
  // the copy path; the second pass offers enough padding to read in place.
  std::string padded = text;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  for (const size_t padding : {size_t{0}, padded.capacity() - padded.size()}) {
    auto fast = decodeMarketData(padded, padding);
    // When the fast path gives up, decodeMarketData falls back to decodeBars on the untrimmed
    // text, so a refusal must carry exactly the same message and code.
    if (!exact) {
      ASSERT_FALSE(fast);
      EXPECT_EQ(fast.error().Message(), exact.error().Message());
      EXPECT_EQ(argumentFailure(fast.error()).Code, argumentFailure(exact.error()).Code);
      continue;
    }
    ASSERT_TRUE(fast) << fast.error().Message();
    const market::MarketData want = formula::MarketDataFromBars(*exact);
    EXPECT_EQ(fast->Time, want.Time);
    const auto bits = [](const value::FloatSeries& s) {
      std::vector<uint64_t> out;
      for (double v : s.Values) out.push_back(std::bit_cast<uint64_t>(v));
      return out;
    };
    for (auto column : {&market::MarketData::Open, &market::MarketData::High, &market::MarketData::Low,
                        &market::MarketData::Close, &market::MarketData::Volume, &market::MarketData::Amount}) {
      EXPECT_EQ(bits((*fast).*column), bits(want.*column));
      EXPECT_EQ(((*fast).*column).Valid, (want.*column).Valid);
    }
  }
}

TEST(DecodeMarketDataTest, SameAsTheBarDecoder) {
  const std::string bar = R"({"time":1700000000,"open":10.5,"high":11,"low":9.25,"close":10,"volume":100,"amount":1050})";
  // These cases probe where the fast path and the exact decoder could part. They cover repeated
  // and escaped keys, null fields, integers at the int64 and uint64 limits, and signed zeros. They
  // also cover subnormal and extreme doubles, overflow to infinity, trailing text, and invalid
  // UTF-8 or a lone surrogate inside strings.
  const std::vector<std::string> texts = {
      "", " ", "null", "[]", "{}", " [ ] ", "\n{}\t", "[null]", "[1]", "[[]]", "[{}]", "{\"bars\":null}",
      "[" + bar + "]",
      "[" + bar + "," + bar + "]",
      "{\"bars\":[" + bar + "]}",
      // Keys in any order, twice, in other cases, unknown, escaped; absent fields.
      R"([{"amount":1,"volume":2,"close":3,"low":4,"high":5,"open":6,"time":7}])",
      R"([{"time":1,"close":2,"close":3,"time":4}])",
      R"([{"TIME":1,"Close":2,"oPEN":3}])",
      R"([{"time":1,"note":"x","close":2}])",
      R"([{"\u0074ime":1,"cl\u006fse":2}])",
      R"([{"time":5}])",
      R"([{"close":5}])",
      R"([{"time":1,"close":null}])",
      R"([{"time":null,"close":1}])",
      R"({"security":"sh600000","bars":[{"time":1,"close":2}],"count":1})",
      R"({"bars":[{"time":1}],"bars":[{"time":2},{"time":3}]})",
      R"({"bars":[{"time":1}],"bars":null})",
      R"({"BARS":[{"time":1}]})",
      R"({"bars":{}})",
      R"({"bars":[1]})",
      // Integers as "time" and as prices, at and past their limits; other number forms.
      R"([{"time":9223372036854775807,"close":9223372036854775807}])",
      R"([{"time":-9223372036854775808,"close":-9223372036854775808}])",
      R"([{"time":9223372036854775808,"close":18446744073709551615}])",
      R"([{"time":1,"close":18446744073709551616}])",
      R"([{"time":-0,"close":-0}])",
      R"([{"time":0,"close":-0.0,"open":0.0,"high":-0e5}])",
      R"([{"time":1.0}])",
      R"([{"time":1e3}])",
      R"([{"time":"1"}])",
      R"([{"close":"1"}])",
      R"([{"close":true}])",
      R"([{"close":1e400}])",
      R"([{"close":-1e400}])",
      R"([{"close":1e-400}])",
      R"([{"close":0.1,"open":5e-324,"high":1.7976931348623157e308,"low":2.2250738585072014e-308}])",
      R"([{"close":123456789012345678901234567890}])",
      // Text after the value, and broken texts.
      "[] ]", "[][]", "{} }", "[" + bar + "] x", "[" + bar, "[{\"time\":1,}]", "[{\"time\" 1}]", "[{\"time\":01}]",
      "[{\"time\":1}", "{\"bars\":[]", "[{\"time\":1]}", "[\"\xff\"]", "[{\"time\":1,\"n\":\"\xff\"}]",
      "[{\"time\":1,\"n\":\"\\ud800\"}]",
  };
  for (const std::string& text : texts) expectSameAsBars(text);
}

// Every number form of the JSON conformance suite as a price and as "time", and every file of
// the suite as market data, as the bars and as a value nothing reads.
TEST(DecodeMarketDataTest, SameAsTheBarDecoderOverTheConformanceSuite) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(TESTDATA_DIR) / "json-test-suite" / "test_parsing";
  // Without the suite under TESTDATA_DIR the test is skipped, not failed.
  if (!fs::exists(dir)) GTEST_SKIP() << "no conformance suite at " << dir;
  size_t numbers = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Binary mode keeps every byte, so invalid UTF-8 in a suite file reaches both decoders
    // unchanged.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    const std::string name = entry.path().filename().string();
    // A number file holds one number in brackets; e.g. "[-1]" gives "-1", which is then tried as
    // close, as time and as open inside the object form.
    if (name.find("number") != std::string::npos && text.size() >= 2 && text.front() == '[' && text.back() == ']') {
      const std::string number = text.substr(1, text.size() - 2);
      expectSameAsBars(R"([{"time":1,"close":)" + number + "}]");
      expectSameAsBars(R"([{"time":)" + number + "}]");
      expectSameAsBars(R"({"bars":[{"open":)" + number + R"(,"time":2}]})");
      ++numbers;
    }
    // Every file, valid or not, also goes in whole as market data, as the value of "bars", and
    // under a key the fast path does not read.
    expectSameAsBars(text);
    expectSameAsBars(R"({"bars":)" + text + "}");
    expectSameAsBars(R"([{"time":1,"other":)" + text + "}]");
  }
  // Guards against the name filter matching nothing, which would let the number checks pass
  // vacuously.
  EXPECT_GT(numbers, 50u);
}

TEST(ParseExecuteOptionsTest, Accepted) {
  struct Row {
    std::string text;
    std::string mode, security, period;
  };
  // An empty text skips decoding. null, {} and an empty or null mode all end as chart, because an
  // empty decoded mode is reset. Key case is ignored, and the JSON reader accepts surrounding
  // spaces.
  const std::vector<Row> rows = {
      {"", "chart", "", ""},
      {"null", "chart", "", ""},
      {"{}", "chart", "", ""},
      {R"({"mode":""})", "chart", "", ""},
      {R"({"mode":null})", "chart", "", ""},
      {R"({"mode":"screening"})", "screening", "", ""},
      {R"( {"MODE":"backtest","Security":"sh600000","period":"day","extra":[1,2]} )", "backtest", "sh600000", "day"},
  };
  for (const Row& row : rows) {
    auto parsed = parseExecuteOptions(row.text);
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error().Message();
    const formula::ExecuteOptions& options = *parsed;
    EXPECT_EQ(options.Mode, row.mode) << row.text;
    EXPECT_EQ(options.Security, row.security) << row.text;
    EXPECT_EQ(options.Period, row.period) << row.text;
    // Only mode, security and period are copied, so the clock, financial provider and trading
    // sessions stay unset.
    EXPECT_FALSE(options.Clock);
    EXPECT_FALSE(options.FinancialProvider);
    EXPECT_TRUE(options.TradingSessions.empty());
  }
}

TEST(ParseExecuteOptionsTest, Refused) {
  struct Row {
    std::string text;
    int code;
    std::string message;  // exact, or a prefix when it ends in ": "
  };
  // Only the exactly empty text skips decoding, so a lone space is invalid JSON, as are [] and a
  // non-string mode. Modes match exactly, case and spaces included, and are printed bare after the
  // prefix, hence two spaces for " chart".
  const std::vector<Row> rows = {
      {" ", CodeUsage, "options is not valid JSON: "},
      {"[]", CodeUsage, "options is not valid JSON: "},
      {"{} }", CodeUsage, "options is not valid JSON: "},
      {R"({"mode":1})", CodeUsage, "options is not valid JSON: "},
      {"{", CodeUsage, "options is not valid JSON: "},
      {R"({"mode":"Chart"})", CodeUnsupported, "unsupported execution mode Chart"},
      {R"({"mode":"live"})", CodeUnsupported, "unsupported execution mode live"},
      {R"({"mode":" chart"})", CodeUnsupported, "unsupported execution mode  chart"},
  };
  for (const Row& row : rows) {
    auto parsed = parseExecuteOptions(row.text);
    ASSERT_FALSE(parsed) << row.text;
    const Failure failure = argumentFailure(parsed.error());
    EXPECT_EQ(failure.Code, row.code) << row.text;
    if (row.message.ends_with(": ")) {
      EXPECT_TRUE(failure.Message.starts_with(row.message)) << row.text << ": " << failure.Message;
      EXPECT_GT(failure.Message.size(), row.message.size());
    } else {
      EXPECT_EQ(failure.Message, row.message) << row.text;
    }
  }
}

TEST(MarshalTest, RefusesNonFiniteValues) {
  // Constant(2, 1) gives two valid values of 1, written as the values and valid arrays shown.
  value::FloatSeries s = value::Constant(2, 1);
  EXPECT_EQ(marshal(s).Text, R"({"values":[1,1],"valid":[true,true]})");
  s.Values[1] = std::numeric_limits<double>::infinity();
  // JSON has no infinity, so marshal answers CodeInternal with a message and no text.
  const TextReply out = marshal(s);
  EXPECT_EQ(out.Failure.Code, CodeInternal);
  EXPECT_FALSE(out.Failure.Message.empty());
  EXPECT_EQ(out.Text, "");
}

}  // namespace
}  // namespace engineapi
