#include "formula/engine/engineapi/arguments.h"

#include <gtest/gtest.h>

#include <limits>

#include "model/value/series.h"

namespace engineapi {
namespace {

constexpr char kArrayPrefix[] = "market data is not a JSON array of bars: ";
constexpr char kObjectPrefix[] = "market data is neither a bar array nor an object with `bars`: ";

TEST(DecodeBarsTest, Accepted) {
  const market::Bar one{1700000000, 10, 11, 9, 10.5, 100, 1050};
  const std::string bar = R"({"time":1700000000,"open":10,"high":11,"low":9,"close":10.5,"volume":100,"amount":1050})";
  struct Row {
    std::string text;
    std::vector<market::Bar> bars;
  };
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
    const Failure failure = argumentFailure(bars.error());
    EXPECT_EQ(failure.Code, CodeUsage) << row.text;
    EXPECT_TRUE(failure.Message.starts_with(row.prefix)) << row.text << ": " << failure.Message;
    EXPECT_GT(failure.Message.size(), row.prefix.size()) << row.text;  // the reader says what is wrong
  }
}

TEST(ParseExecuteOptionsTest, Accepted) {
  struct Row {
    std::string text;
    std::string mode, security, period;
  };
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
  value::FloatSeries s = value::Constant(2, 1);
  EXPECT_EQ(marshal(s).Text, R"({"values":[1,1],"valid":[true,true]})");
  s.Values[1] = std::numeric_limits<double>::infinity();
  const TextReply out = marshal(s);
  EXPECT_EQ(out.Failure.Code, CodeInternal);
  EXPECT_FALSE(out.Failure.Message.empty());
  EXPECT_EQ(out.Text, "");
}

}  // namespace
}  // namespace engineapi
