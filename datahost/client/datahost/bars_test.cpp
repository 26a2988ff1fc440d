/*
 * Table and round-trip tests for the bar client's input words, time conversion, reply scaling and
 * lenient number decoding. `parse` decodes reply JSON with the lenient policy, so the tests feed
 * numbers as strings, quoted strings and nulls, as a station might. Each failure case checks the
 * exact error text the code produces.
 */
#include "datahost/client/datahost/bars.h"

#include <gtest/gtest.h>

#include "common/json_reader.h"

namespace datahost {
namespace {

// Covers bare codes whose exchange is inferred, suffix and prefix forms with any case or
// separator, and futures contracts that need a market prefix. It also covers prefixes left with
// too few digits.
TEST(NormalizeSecurityTest, Table) {
  struct Row {
    std::string in, want, err;
  };
  const std::string sixDigits = "security must be a six-digit stock code or a market-prefixed futures contract";
  const Row rows[] = {
      {"600000", "sh600000", ""},
      {"600000.SH", "sh600000", ""},
      {"sh600000", "sh600000", ""},
      {"SH_600000", "sh600000", ""},
      {"600000-sh", "sh600000", ""},
      {"000001", "sz000001", ""},
      {"830799", "bj830799", ""},
      {"100000", "", "cannot infer exchange for security 100000"},
      {"IF2406", "", "futures contract IF2406 requires an explicit market prefix"},
      {"zjIF2406", "zjIF2406", ""},
      {"ZJIF2406", "zjIF2406", ""},
      {"sh60000", "", sixDigits},
      {"sh", "", sixDigits},
  };
  // A row with an empty `err` must succeed with `want`; any other row must fail with exactly that
  // message.
  for (const Row& row : rows) {
    auto got = NormalizeSecurity(row.in);
    if (row.err.empty()) {
      ASSERT_TRUE(got) << row.in << ": " << got.error().Message();
      EXPECT_EQ(*got, row.want);
    } else {
      ASSERT_FALSE(got) << row.in;
      EXPECT_EQ(got.error().Message(), row.err);
    }
  }
}

TEST(BarWordsTest, PeriodsAdjustmentsAndTimes) {
  EXPECT_EQ(*normalizePeriod(""), "day");
  EXPECT_EQ(*normalizePeriod(" 60M "), "60m");
  EXPECT_EQ(normalizePeriod("2m").error().Message(), R"(unsupported bar period "2m")");
  EXPECT_EQ(*normalizeAdjust("QFQ"), "forward");
  EXPECT_EQ(*normalizeAdjust("2"), "backward");
  EXPECT_EQ(*normalizeAdjust(""), "none");
  EXPECT_EQ(normalizeAdjust(" x ").error().Message(), R"(unsupported adjustment " x ")");

  // 20240102 is read as a date and gives its midnight UTC, 1704153600. The millisecond stamp
  // 1704153600123 and the plain seconds give the same instant, and 5 passes through unchanged.
  EXPECT_EQ(*normalizeBarTime(20240102), 1704153600);
  EXPECT_EQ(*normalizeBarTime(1704153600123), 1704153600);
  EXPECT_EQ(*normalizeBarTime(1704153600), 1704153600);
  EXPECT_EQ(*normalizeBarTime(5), 5);
  EXPECT_EQ(normalizeBarTime(20241340).error().Message(), "invalid DataHost bar date 20241340");
}

// `EXPECT_TRUE` records a decode failure but still returns the partly filled record, so the
// calling test goes on.
klineResponse parse(std::string_view json) {
  klineResponse r;
  EXPECT_TRUE(common::json::Decode(json, r, common::json::Policy::kLenient));
  return r;
}

// The all-zero point shares its time with the real 20240102 bar; dropping it is what keeps the
// duplicate check from firing. The right list is ignored because the left one has points.
TEST(BarsFromResponseTest, ScalesDropsAndOrders) {
  // Strings and numbers alike; the all-zero point is dropped; the later time comes first.
  auto bars = barsFromResponse(parse(R"({"left_pdp":"2","left_datas":[
      {"time":20240103,"open":1234,"close":"1250","low":1200,"high":1300,"volume":500,"money":"\"99\""},
      {"time":20240102,"open":0,"close":0,"low":0,"high":0,"volume":7},
      {"time":20240102,"open":100,"close":100,"low":100,"high":100}],
      "right_datas":[{"time":1,"open":1}]})"));
  ASSERT_TRUE(bars) << bars.error().Message();
  ASSERT_EQ(bars->size(), 2u);
  EXPECT_EQ((*bars)[0].Time, 1704153600);
  EXPECT_EQ((*bars)[1].Open, 12.34);
  EXPECT_EQ((*bars)[1].Volume, 500);
  // The doubly quoted money "99" still decodes and scales by precision 2 to 0.99.
  EXPECT_EQ((*bars)[1].Amount, 0.99);

  // The right list serves when the left one is empty.
  bars = barsFromResponse(parse(R"({"right_pdp":0,"right_datas":[{"time":1700000000000,"open":5,"close":5,"low":5,"high":5}]})"));
  ASSERT_TRUE(bars);
  EXPECT_EQ((*bars)[0].Time, 1700000000);
  // An empty object gives an empty bar list without needing any precision.
  EXPECT_TRUE(barsFromResponse(parse("{}"))->empty());

  struct Row {
    std::string json, err;
  };
  // Each row breaks one rule in turn: no precision, a precision above 8, a repeated time, and a
  // bad month inside a compact date.
  const Row failures[] = {
      {R"({"left_datas":[{"time":1,"open":1}]})", "DataHost bar response has left data without a price precision"},
      {R"({"left_pdp":9,"left_datas":[{"time":1,"open":1}]})", "invalid DataHost price precision 9"},
      {R"({"left_pdp":2,"left_datas":[{"time":5,"open":1},{"time":5,"open":2}]})",
       "DataHost returned duplicate or unordered bar time 5"},
      {R"({"left_pdp":2,"left_datas":[{"time":20241301,"open":1}]})", "invalid DataHost bar date 20241301"},
  };
  for (const Row& row : failures) {
    auto got = barsFromResponse(parse(row.json));
    ASSERT_FALSE(got) << row.json;
    EXPECT_EQ(got.error().Message(), row.err);
  }
}

TEST(FlexibleNumbersTest, TextsNullsAndEmpties) {
  struct Rec {
    flexibleInt64 I;
    std::optional<flexibleUint32> O;
    flexibleFloat64 F;
    static constexpr auto JsonFields() {
      using common::json::Field;
      return std::tuple{Field("i", &Rec::I), Field("o", &Rec::O), Field("f", &Rec::F)};
    }
  };
  Rec r;
  // Under the lenient policy a quoted integer decodes, null leaves the optional empty, and an
  // empty string gives a float of 0.
  ASSERT_TRUE(common::json::Decode(R"({"i":"12","o":null,"f":""})", r, common::json::Policy::kLenient));
  EXPECT_EQ(r.I.Value, 12);
  EXPECT_FALSE(r.O.has_value());
  EXPECT_EQ(r.F.Value, 0);
  ASSERT_TRUE(common::json::Decode(R"({"i":-3,"o":"7","f":"1.5"})", r, common::json::Policy::kLenient));
  EXPECT_EQ(r.I.Value, -3);
  EXPECT_EQ(r.O->Value, 7u);
  EXPECT_EQ(r.F.Value, 1.5);
  // These must fail: null, empty or fractional integers; negative or overflowing unsigned values;
  // and non-finite or out-of-range floats.
  for (std::string_view bad : {R"({"i":null})", R"({"i":""})", R"({"i":1.5})", R"({"o":-1})", R"({"o":"4294967296"})",
                               R"({"f":"nan"})", R"({"f":"-inf"})", R"({"f":"Infinity"})", R"({"f":1e400})"}) {
    EXPECT_FALSE(common::json::Decode(bad, r, common::json::Policy::kLenient)) << bad;
  }
}

}  // namespace
}  // namespace datahost
