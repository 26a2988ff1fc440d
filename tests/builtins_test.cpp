// Built-in functions through toolrelay: every value of a formula equals what the kernels give for
// the same bars, in both dialects, and the built-ins that need a data provider fail with their
// capability texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json_reader.h"
#include "formula/functions/common/cross.h"
#include "formula/functions/common/elementwise.h"
#include "formula/functions/common/extrema.h"
#include "formula/functions/common/logic.h"
#include "formula/functions/common/moving.h"
#include "formula/functions/common/periods.h"
#include "formula/functions/common/positions.h"
#include "formula/functions/common/ranking.h"
#include "formula/functions/common/reference.h"
#include "formula/functions/common/signals.h"
#include "formula/functions/common/special.h"
#include "formula/functions/common/statistics.h"
#include "model/market/market.h"
#include "model/value/series.h"
#include "tests/relay.h"

namespace {

using value::FloatSeries;
namespace fn = functions;

// The period limit of a program compiled without limits of its own.
constexpr int64_t kMaxPeriod = 100000;

// Env: the bar columns and the expected series of the statements computed so far, by name.
struct Env {
  std::map<std::string, FloatSeries> series;
  int64_t length = 0;

  const FloatSeries& operator()(const std::string& name) const { return series.at(name); }
  // A number literal of the formula, as the evaluator sees it.
  FloatSeries k(double number) const { return value::Constant(length, number); }
};

Env barColumns(const std::string& barsJson) {
  std::vector<market::Bar> bars;
  EXPECT_TRUE(common::json::Decode(barsJson, bars, common::json::Policy::kStrict));
  market::MarketData data = market::FromBars(bars);
  Env env;
  env.length = static_cast<int64_t>(bars.size());
  env.series["O"] = std::move(data.Open);
  env.series["H"] = std::move(data.High);
  env.series["L"] = std::move(data.Low);
  env.series["C"] = std::move(data.Close);
  env.series["V"] = std::move(data.Volume);
  return env;
}

using Kernel = std::function<common::Result<FloatSeries>(const Env&)>;

// The dialects whose catalogs have every name a row's expression calls.
enum Dialects { kTdx = 1, kThs = 2, kBoth = 3 };

// Row: one statement "Name: Expr;" and the kernels that give its value.
struct Row {
  std::string Name;
  std::string Expr;
  Dialects In;
  Kernel Expected;
};

// must: the series of a kernel that feeds another one; a failure is reported and leaves an empty
// series, which the outer kernel then refuses for its length.
FloatSeries must(common::Result<FloatSeries> r) {
  if (r) return std::move(*r);
  ADD_FAILURE() << r.error().Message();
  return {};
}

FloatSeries binary(std::string_view op, const FloatSeries& left, const FloatSeries& right) {
  FloatSeries out;
  EXPECT_TRUE(fn::BinaryInto(op, left, right, out)) << op;
  return out;
}

// The statements, in formula order; later ones read earlier ones by name. X has absent bars
// scattered through the run (the low-volume bars), P is a period that varies bar by bar and is
// absent on three bars, so windows meet both.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Inputs. REF far beyond the run is absent on every bar.
      {"X", "IF(V > 107000, C, REF(C, 99))", kBoth,
       [](const Env& e) {
         return fn::IF(binary(">", e("V"), e.k(107000)), e("C"), must(fn::DynamicREF(e("C"), e.k(99), kMaxPeriod)));
       }},
      {"UP", "C > O", kBoth, [](const Env& e) { return binary(">", e("C"), e("O")); }},
      {"HI", "X > 10.9", kBoth, [](const Env& e) { return binary(">", e("X"), e.k(10.9)); }},
      {"P", "IF(UP, 3, IF(V > 140000, REF(C, 99), 2))", kBoth,
       [](const Env& e) {
         const FloatSeries absent = must(fn::DynamicREF(e("C"), e.k(99), kMaxPeriod));
         return fn::IF(e("UP"), e.k(3), must(fn::IF(binary(">", e("V"), e.k(140000)), absent, e.k(2))));
       }},
      // Averages.
      {"MA5", "MA(X, 5)", kBoth, [](const Env& e) { return fn::DynamicMA(e("X"), e.k(5), kMaxPeriod); }},
      {"MAP", "MA(X, P)", kTdx, [](const Env& e) { return fn::DynamicMA(e("X"), e("P"), kMaxPeriod); }},
      {"XMA4", "XMA(X, 4)", kTdx, [](const Env& e) { return fn::DynamicXMA(e("X"), e.k(4), kMaxPeriod); }},
      {"EMA5", "EMA(X, 5)", kBoth, [](const Env& e) { return fn::DynamicEMA(e("X"), e.k(5), kMaxPeriod); }},
      {"EMAP", "EMA(X, P)", kTdx, [](const Env& e) { return fn::DynamicEMA(e("X"), e("P"), kMaxPeriod); }},
      {"EXPMA6", "EXPMA(C, 6)", kTdx, [](const Env& e) { return fn::DynamicEMA(e("C"), e.k(6), kMaxPeriod); }},
      {"SMA52", "SMA(X, 5, 2)", kBoth, [](const Env& e) { return fn::SMA(e("X"), 5, 2); }},
      {"MEMA4", "MEMA(X, 4)", kTdx, [](const Env& e) { return fn::SMA(e("X"), 4, 1); }},
      {"EXPMEMA3", "EXPMEMA(X, 3)", kTdx, [](const Env& e) { return fn::EXPMEMA(e("X"), 3); }},
      {"WMA4", "WMA(X, 4)", kBoth, [](const Env& e) { return fn::WMA(e("X"), 4); }},
      {"DMA3", "DMA(X, 0.3)", kTdx, [](const Env& e) { return fn::DMA(e("X"), e.k(0.3)); }},
      {"AMA4", "AMA(X, 0.4)", kTdx, [](const Env& e) { return fn::AMA(e("X"), e.k(0.4)); }},
      {"TMA54", "TMA(X, 0.5, 0.4)", kTdx, [](const Env& e) { return fn::TMA(e("X"), e.k(0.5), e.k(0.4)); }},
      // Extrema, their positions and ranks.
      {"HHV5", "HHV(X, 5)", kBoth, [](const Env& e) { return fn::HHV(e("X"), 5); }},
      {"HHV0", "HHV(X, 0)", kBoth, [](const Env& e) { return fn::HHV(e("X"), 0); }},
      {"LLV4", "LLV(X, 4)", kBoth, [](const Env& e) { return fn::LLV(e("X"), 4); }},
      {"HHVBARS5", "HHVBARS(X, 5)", kBoth, [](const Env& e) { return fn::HHVBARS(e("X"), 5); }},
      {"LLVBARS0", "LLVBARS(X, 0)", kBoth, [](const Env& e) { return fn::LLVBARS(e("X"), 0); }},
      {"HOD5", "HOD(X, 5)", kTdx, [](const Env& e) { return fn::HOD(e("X"), 5); }},
      {"LOD0", "LOD(X, 0)", kTdx, [](const Env& e) { return fn::LOD(e("X"), 0); }},
      {"HL062", "HHVLLV(X, 0, 6, 2)", kTdx, [](const Env& e) { return fn::HHVLLV(e("X"), 0, 6, 2); }},
      {"MAXO", "MAX(X, O)", kBoth, [](const Env& e) { return fn::MAX(e("X"), e("O")); }},
      {"MINO", "MIN(X, O)", kBoth, [](const Env& e) { return fn::MIN(e("X"), e("O")); }},
      {"FH", "FINDHIGH(X, 1, 6, 2)", kTdx,
       [](const Env& e) { return fn::findExtrema(e("X"), 1, 6, 2, kMaxPeriod, true, false, "FINDHIGH"); }},
      {"FHB", "FINDHIGHBARS(X, 0, 5, 1)", kTdx,
       [](const Env& e) { return fn::findExtrema(e("X"), 0, 5, 1, kMaxPeriod, true, true, "FINDHIGHBARS"); }},
      {"FL", "FINDLOW(X, 2, 4, 3)", kTdx,
       [](const Env& e) { return fn::findExtrema(e("X"), 2, 4, 3, kMaxPeriod, false, false, "FINDLOW"); }},
      {"FLB", "FINDLOWBARS(X, 0, 6, 2)", kTdx,
       [](const Env& e) { return fn::findExtrema(e("X"), 0, 6, 2, kMaxPeriod, false, true, "FINDLOWBARS"); }},
      {"SB", "SUMBARS(X, 50)", kBoth, [](const Env& e) { return fn::sumBars(e("X"), e.k(50), false); }},
      {"SBX", "SUMBARSX(V, 400000)", kTdx, [](const Env& e) { return fn::sumBars(e("V"), e.k(400000), true); }},
      // Validity, rolling statistics and CROSS.
      {"VALID", "ISVALID(X)", kTdx, [](const Env& e) { return fn::ISVALID(e("X")); }},
      {"NUL", "ISNULL(X)", kThs, [](const Env& e) { return fn::ISNULL(e("X")); }},
      {"AD4", "AVEDEV(X, 4)", kTdx, [](const Env& e) { return fn::AVEDEV(e("X"), e.k(4), kMaxPeriod); }},
      {"DS4", "DEVSQ(X, 4)", kTdx, [](const Env& e) { return fn::DEVSQ(e("X"), e.k(4), kMaxPeriod); }},
      {"VRP", "VAR(X, P)", kTdx,
       [](const Env& e) { return fn::rollingVariance(e("X"), e("P"), kMaxPeriod, true, "VAR"); }},
      {"VP4", "VARP(X, 4)", kBoth,
       [](const Env& e) { return fn::rollingVariance(e("X"), e.k(4), kMaxPeriod, false, "VARP"); }},
      {"STD5", "STD(X, 5)", kBoth, [](const Env& e) { return fn::STD(e("X"), e.k(5), kMaxPeriod); }},
      {"STDPP", "STDP(X, P)", kTdx, [](const Env& e) { return fn::STDP(e("X"), e("P"), kMaxPeriod); }},
      {"SL5", "SLOPE(X, 5)", kBoth,
       [](const Env& e) { return fn::rollingRegression(e("X"), e.k(5), kMaxPeriod, false, "SLOPE"); }},
      {"SLP", "SLOPE(X, P)", kTdx,
       [](const Env& e) { return fn::rollingRegression(e("X"), e("P"), kMaxPeriod, false, "SLOPE"); }},
      {"FC4", "FORCAST(X, 4)", kBoth,
       [](const Env& e) { return fn::rollingRegression(e("X"), e.k(4), kMaxPeriod, true, "FORCAST"); }},
      {"CV5", "COVAR(X, O, 5)", kTdx,
       [](const Env& e) { return fn::rollingRelationship(e("X"), e("O"), e.k(5), kMaxPeriod, false, "COVAR"); }},
      {"RL5", "RELATE(X, H, 5)", kTdx,
       [](const Env& e) { return fn::rollingRelationship(e("X"), e("H"), e.k(5), kMaxPeriod, true, "RELATE"); }},
      {"CR", "CROSS(C, MA(C, 5))", kBoth,
       [](const Env& e) { return fn::CROSS(e("C"), must(fn::DynamicMA(e("C"), e.k(5), kMaxPeriod))); }},
      // References, sums, bar counting and signal shaping.
      {"R2", "REF(X, 2)", kBoth, [](const Env& e) { return fn::DynamicREF(e("X"), e.k(2), kMaxPeriod); }},
      {"RX2", "REFX(X, 2)", kTdx, [](const Env& e) { return fn::DynamicREFX(e("X"), e.k(2), kMaxPeriod); }},
      {"S3", "SUM(X, 3)", kBoth, [](const Env& e) { return fn::SUM(e("X"), 3); }},
      {"S0", "SUM(X, 0)", kBoth, [](const Env& e) { return fn::SUM(e("X"), 0); }},
      {"CNT", "COUNT(UP, 4)", kBoth, [](const Env& e) { return fn::COUNT(e("UP"), 4); }},
      {"BL", "BARSLAST(HI)", kBoth, [](const Env& e) { return fn::BARSLAST(e("HI")); }},
      {"BS", "BARSSINCE(HI)", kBoth, [](const Env& e) { return fn::BARSSINCE(e("HI")); }},
      {"BC", "BARSCOUNT(X)", kBoth, [](const Env& e) { return fn::BARSCOUNT(e("X")); }},
      {"BN", "BARSNEXT(HI)", kTdx, [](const Env& e) { return fn::BARSNEXT(e("HI")); }},
      {"VW", "VALUEWHEN(UP, X)", kTdx, [](const Env& e) { return fn::VALUEWHEN(e("UP"), e("X")); }},
      {"FT", "FILTER(UP, 2)", kTdx, [](const Env& e) { return fn::FILTER(e("UP"), 2); }},
      {"FTX", "FILTERX(HI, 2)", kTdx, [](const Env& e) { return fn::FILTERX(e("HI"), 2); }},
      {"BK", "BACKSET(HI, 2)", kTdx, [](const Env& e) { return fn::BACKSET(e("HI"), 2); }},
      // Window logic and special indicators.
      {"EX3", "EXIST(HI, 3)", kTdx, [](const Env& e) { return fn::EXIST(e("HI"), 3); }},
      {"EXR", "EXISTR(UP, 3, 1)", kTdx, [](const Env& e) { return fn::EXISTR(e("UP"), 3, 1); }},
      {"EV2", "EVERY(UP, 2)", kTdx, [](const Env& e) { return fn::EVERY(e("UP"), e.k(2), kMaxPeriod); }},
      {"LST", "LAST(UP, 3, 1)", kTdx, [](const Env& e) { return fn::LAST(e("UP"), e.k(3), e.k(1), kMaxPeriod); }},
      {"ND", "NDAY(C, O, 2)", kTdx, [](const Env& e) { return fn::NDAY(e("C"), e("O"), 2); }},
      {"UPN", "UPNDAY(C, 2)", kTdx, [](const Env& e) { return fn::UPNDAY(e("C"), 2); }},
      {"MUL", "MULAR(X, 3)", kTdx, [](const Env& e) { return fn::MULAR(e("X"), 3); }},
      {"LC", "LONGCROSS(C, MA(C, 5), 2)", kBoth,
       [](const Env& e) { return fn::LONGCROSS(e("C"), must(fn::DynamicMA(e("C"), e.k(5), kMaxPeriod)), 2); }},
      {"SR", "SAR(4, 2, 20)", kBoth,
       [](const Env& e) -> common::Result<FloatSeries> {
         return std::move(TR_TRY(fn::ParabolicSAR(e("H"), e("L"), 4, 2, 20)).sar);
       }},
      {"SRT", "SARTURN(4, 2, 20)", kTdx,
       [](const Env& e) -> common::Result<FloatSeries> {
         return std::move(TR_TRY(fn::ParabolicSAR(e("H"), e("L"), 4, 2, 20)).turns);
       }},
  };
  return table;
}

// text: the shortest form that reads back to the same double.
std::string text(double v) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// expectSame compares bit for bit: toolrelay writes the shortest round-trip form, so reading it
// back gives the kernel's double exactly.
void expectSame(const e2e::Series& got, const FloatSeries& want, const std::string& what) {
  ASSERT_EQ(got.Values.size(), want.Values.size()) << what;
  ASSERT_EQ(got.Valid.size(), want.Valid.size()) << what;
  for (size_t i = 0; i < want.Values.size(); ++i) {
    EXPECT_EQ(got.Valid[i], want.Valid[i] != 0) << what << " bar " << i;
    EXPECT_EQ(std::bit_cast<uint64_t>(got.Values[i]), std::bit_cast<uint64_t>(want.Values[i]))
        << what << " bar " << i << ": " << text(got.Values[i]) << " written, " << text(want.Values[i]) << " expected";
  }
}

class BuiltinsThroughToolrelay : public testing::TestWithParam<std::string> {};

TEST_P(BuiltinsThroughToolrelay, EveryValueMatchesTheKernels) {
  const std::string dialect = GetParam();
  std::vector<const Row*> used;
  std::string source;
  for (const Row& row : rows()) {
    if ((row.In & (dialect == "tdx" ? kTdx : kThs)) == 0) continue;
    used.push_back(&row);
    source += row.Name + ": " + row.Expr + ";\n";
  }
  const std::string bars = e2e::ReadFixture("sample-bars.json");
  ASSERT_FALSE(bars.empty());
  const std::vector<e2e::Reply> r = e2e::Serve({e2e::Compile(dialect, source), e2e::Execute(1, bars)});
  ASSERT_TRUE(r[0].OK) << r[0].line;
  ASSERT_TRUE(r[1].OK) << r[1].line.substr(0, 300);
  const e2e::ResultValue result = e2e::ParseResult(r[1]);
  EXPECT_EQ(result.Dialect, dialect);
  EXPECT_EQ(result.Values.size(), used.size());

  Env env = barColumns(bars);
  for (const Row* row : used) {
    const std::string what = row->Name + ": " + row->Expr;
    auto want = row->Expected(env);
    ASSERT_TRUE(want) << what << ": " << want.error().Message();
    // A statement that is absent everywhere would prove little.
    EXPECT_NE(std::count(want->Valid.begin(), want->Valid.end(), uint8_t{1}), 0) << what;
    const auto got = result.Values.find(row->Name);
    if (got == result.Values.end()) {
      ADD_FAILURE() << what << " is missing from the result";
    } else {
      expectSame(got->second, *want, what);
    }
    env.series[row->Name] = std::move(*want);
  }
  // The windows meet absent bars: X is absent on the five low-volume bars, P on three falling
  // bars of high volume.
  EXPECT_EQ(std::count(env("X").Valid.begin(), env("X").Valid.end(), uint8_t{0}), 5);
  EXPECT_EQ(std::count(env("P").Valid.begin(), env("P").Valid.end(), uint8_t{0}), 3);
}

INSTANTIATE_TEST_SUITE_P(Dialects, BuiltinsThroughToolrelay, testing::Values("tdx", "ths"));

// Built-ins and variables that need a data provider: toolrelay configures none, so each fails
// with its capability's text, behind the statement's name for a call and before any statement
// for a variable.
TEST(CapabilityBuiltins, FailWithTheirTextsAndCodeFour) {
  struct Case {
    std::string source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"X: DIVFACTOR(1);", "X: DC-CORPORATE-ACTION capability unavailable for DIVFACTOR: provider not configured"},
      {"X: SPLIT(0, 1);", "X: DC-CORPORATE-ACTION capability unavailable for SPLIT: provider not configured"},
      {"X: SPLITBARS(0, 2);", "X: DC-CORPORATE-ACTION capability unavailable for SPLITBARS: provider not configured"},
      {"X: COST(50);", "X: DC-CHIP-DISTRIBUTION capability unavailable for COST: provider not configured"},
      {"X: COSTEX(C, O);", "X: DC-CHIP-DISTRIBUTION capability unavailable for COSTEX: provider not configured"},
      {"X: WINNER(C);", "X: DC-CHIP-DISTRIBUTION capability unavailable for WINNER: provider not configured"},
      {"X: LWINNER(1, C);", "X: DC-CHIP-DISTRIBUTION capability unavailable for LWINNER: provider not configured"},
      {"X: PWINNER(1, C);", "X: DC-CHIP-DISTRIBUTION capability unavailable for PWINNER: provider not configured"},
      {"X: PPART(1);", "X: DC-CHIP-DISTRIBUTION capability unavailable for PPART: provider not configured"},
      {"X: CALCSTOCKINDEX('SH600000', 'MACD', 1);",
       "X: DC-CROSS-SECURITY-INDICATOR capability unavailable for CALCSTOCKINDEX: provider not configured"},
      {"X: BLOCKSETNUM('880001');",
       "X: DC-BOARD-SNAPSHOT capability unavailable for BLOCKSETNUM: provider not configured"},
      {"X: INSUM('880001', 'MACD', 1, 0);",
       "X: DC-BOARD-SNAPSHOT capability unavailable for INSUM: provider not configured"},
      {"X: BETA(5);", "X: DC-CROSS-SECURITY-INDICATOR capability unavailable for BETA: provider not configured"},
      {"X: IVOLAT(5, 0);", "X: DC-OPTION-VOLATILITY capability unavailable for IVOLAT: provider not configured"},
      {"X: FINANCE(7);", "X: financial data capability is not configured"},
      {"X: FINANCE(80);", "X: DC-SECURITY-EVENTS capability unavailable for FINANCE(80): provider is not configured"},
      {"X: FINANCE(85);", "X: DC-SECURITY-EVENTS capability unavailable for FINANCE(85): provider is not configured"},
      {"X: FINANCE(90);", "X: DC-SECURITY-EVENTS capability unavailable for FINANCE(90): provider is not configured"},
      {"X: FINANCE(91);", "X: DC-SECURITY-EVENTS capability unavailable for FINANCE(91): provider is not configured"},
      // The failing statement names itself; the earlier ones ran.
      {"A: C; LINE2: WINNER(C) + 1;",
       "LINE2: DC-CHIP-DISTRIBUTION capability unavailable for WINNER: provider not configured"},
      // A data-string call tests its capability before its arguments.
      {"X: CALCSTOCKINDEX(1, 'MACD', 1);",
       "X: DC-CROSS-SECURITY-INDICATOR capability unavailable for CALCSTOCKINDEX: provider not configured"},
      // BETA and IVOLAT evaluate their window first, so its error comes before the capability's.
      {"X: BETA(REF(C, V * 1000));", "X: REF: period at bar 0 exceeds limit 100000"},
      {"X: IVOLAT(REF(C, V * 1000), 1);", "X: REF: period at bar 0 exceeds limit 100000"},
      // Capability variables fail before the first statement, without a name in front.
      {"X: ADVANCE;", "DC-MARKET-BREADTH capability unavailable for ADVANCE/DECLINE: provider not configured"},
      {"A: C; X: DECLINE;", "DC-MARKET-BREADTH capability unavailable for ADVANCE/DECLINE: provider not configured"},
      {"X: ISJYDATE;", "DC-PROVIDER-READINESS capability unavailable for ISJYDATE: provider not configured"},
      {"X: VOLINSTK;", "DC-DERIVATIVE-BAR capability unavailable for VOLINSTK: provider not configured"},
      {"X: QHJSJ;", "DC-DERIVATIVE-BAR capability unavailable for QHJSJ: provider not configured"},
      {"X: HKSHORTVOL;", "DC-DERIVATIVE-BAR capability unavailable for HKSHORTVOL: provider not configured"},
      // Groups are tried in a fixed order: breadth, readiness, derivative fields.
      {"A: C; X: ISJYDATE + DECLINE;",
       "DC-MARKET-BREADTH capability unavailable for ADVANCE/DECLINE: provider not configured"},
      {"X: VOLINSTK * ISJYDATE;", "DC-PROVIDER-READINESS capability unavailable for ISJYDATE: provider not configured"},
  };
  const std::string bars = e2e::ReadFixture("sample-bars.json");
  ASSERT_FALSE(bars.empty());
  // Each program runs without options and with a security and period: a provider is tested
  // before the security.
  const std::vector<std::string> options = {"", R"({"security":"sz000001","period":"day"})"};
  std::vector<e2e::Frame> frames;
  for (const Case& c : cases) frames.push_back(e2e::Compile("tdx", c.source));
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const std::string& o : options) frames.push_back(e2e::Execute(static_cast<int64_t>(i) + 1, bars, o));
  }
  const std::vector<e2e::Reply> r = e2e::Serve(frames);
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(r[i].Handle, static_cast<int64_t>(i) + 1) << cases[i].source << ": " << r[i].line;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    for (size_t k = 0; k < options.size(); ++k) {
      const e2e::Reply& reply = r[cases.size() + i * options.size() + k];
      EXPECT_FALSE(reply.OK) << cases[i].source;
      EXPECT_EQ(reply.Code, 4) << cases[i].source << ": " << reply.line;
      EXPECT_EQ(reply.Message, cases[i].message) << cases[i].source << " with options " << options[k];
      EXPECT_EQ(reply.line.find("\"value\":"), std::string::npos) << cases[i].source;
    }
  }
}

}  // namespace
