/*
 * Tests the one-bar append path: each call to ExecuteAppendPoint takes one bar and an optional
 * earlier AppendState, and returns the bar's result along with the next state in Next. The main
 * differential test replays random bars one at a time through many stateful built-ins and checks
 * the Outcome of ReplayBars, which the test names say matches a batch run over the same prefix.
 * Other tests pin the error texts a step gives on its first bar and show that a period may not
 * change under a fixed window. They also check that a failed bar leaves the earlier state
 * reusable, that an old state can restart like a checkpoint, and how a single push validates its
 * input.
 */
#include "formula/runtime/append.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_writer.h"
#include "formula/runtime/append_testing.h"
#include "formula/runtime/runtime_testing.h"

namespace runtime::testing {
namespace {

// Inputs shared by the programs below: X is absent on odd volumes, Z holds +0 and -0 where the
// close is 10, P is a period that changes from bar to bar and Q one that is also absent at times.
constexpr std::string_view kInputs = "X:=C/(V%2=0);Z:=(C-10)*(V%3-1);P:=V%5+1;Q:=(V%4+1)/(V%7>0);";

// One differential program: Name labels the trace, Statements follows kInputs and kSeries in the
// source, and each Rewire is applied to the compiled program, so a call written with a literal
// argument ends up reading the named series (K, R or S) instead.
struct DifferentialCase {
  std::string_view Name;
  std::string_view Statements;
  std::vector<Rewire> Rewires;
};

// K is 4 on every bar, but given as a series: the constant-period built-ins take it as their
// period; R and S are coefficients that change from bar to bar, S also absent at times.
constexpr std::string_view kSeries = "K:=V*0+4;R:=(V%9+1)/10;S:=(V%7+1)/10/(V%5>0);";

// The cases mix the awkward inputs: X absent on odd volumes, Z with signed zeros, and P and Q as
// changing periods. Literal periods go up to 60 and REF(C,V%50) up to 49, and both fit under each
// limit the main test uses. Cases with rewires cover built-ins whose period or coefficient is
// written as a constant but is then fed a series.
const DifferentialCase kCases[] = {
    {"MA", "A:MA(X,5);B:MA(X,P);D:MA(C,Q);E:MA(X,1);"},
    {"REF", "A:REF(X,0);B:REF(X,3);D:REF(X,P);E:REF(C,V%50);F:REF(X,Q);"},
    {"HHV", "A:HHV(X,4);B:HHV(Z,3);D:HHV(C,1);E:HHV(Z,60);F:HHV(X,9);", {{"F", 1, "K"}}},
    {"LLV", "A:LLV(X,4);B:LLV(Z,3);D:LLV(C,1);E:LLV(Z,60);F:LLV(X,9);", {{"F", 1, "K"}}},
    {"SMA", "A:SMA(X,5,2);B:SMA(C,1,1);D:SMA(Z,3,3);F:SMA(X,9,1);", {{"F", 1, "K"}, {"F", 2, "K"}}},
    {"MEMA", "A:MEMA(X,4);B:MEMA(C,1);F:MEMA(X,9);", {{"F", 1, "K"}}},
    {"EMA", "A:EMA(X,6);B:EMA(X,P);D:EMA(C,Q);E:EMA(EMA(X,3),5);"},
    {"EXPMA", "A:EXPMA(X,6);B:EXPMA(C,Q);"},
    {"EXPMEMA", "A:EXPMEMA(X,4);B:EXPMEMA(C,1);F:EXPMEMA(X,9);", {{"F", 1, "K"}}},
    {"WMA", "A:WMA(X,4);B:WMA(C,1);D:WMA(Z,7);F:WMA(X,9);", {{"F", 1, "K"}}},
    {"DMA", "A:DMA(X,0.3);B:DMA(C,(V%9+1)/10);D:DMA(X,(V%9+1)/10/(V%5>0));"},
    {"AMA", "A:AMA(X,-0.5);B:AMA(C,0.5);D:AMA(X,0.5);", {{"B", 1, "R"}, {"D", 1, "S"}}},
    {"TMA", "A:TMA(X,0.6,0.3);B:TMA(C,0.5,0.5);D:TMA(X,0.5,0.5);", {{"B", 1, "R"}, {"B", 2, "S"}, {"D", 1, "S"}}},
    {"AVEDEV", "A:AVEDEV(X,4);B:AVEDEV(C,1);D:AVEDEV(Z,60);F:AVEDEV(X,9);", {{"F", 1, "K"}}},
    {"DEVSQ", "A:DEVSQ(X,4);B:DEVSQ(C,1);D:DEVSQ(Z,60);F:DEVSQ(X,9);", {{"F", 1, "K"}}},
    {"STD", "A:STD(X,4);B:STD(C,1);D:STD(Z,P);E:STD(C,Q);F:STD(X,V%50+1);"},
    {"STDP", "A:STDP(X,4);B:STDP(C,1);D:STDP(Z,P);E:STDP(C,Q);"},
    {"VAR", "A:VAR(X,4);B:VAR(C,1);D:VAR(Z,P);E:VAR(C,Q);"},
    {"VARP", "A:VARP(X,4);B:VARP(C,1);D:VARP(Z,P);E:VARP(C,Q);"},
    {"COVAR", "A:COVAR(X,C,4);B:COVAR(C,O,1);D:COVAR(Z,X,P);E:COVAR(C,H,Q);"},
    {"RELATE", "A:RELATE(X,C,4);B:RELATE(C,O,1);D:RELATE(Z,X,P);E:RELATE(C,H,Q);F:RELATE(C,C*0+1,3);"},
    {"SLOPE", "A:SLOPE(X,4);B:SLOPE(C,2);D:SLOPE(Z,P+1);E:SLOPE(C,Q+1);"},
    {"FORCAST", "A:FORCAST(X,4);B:FORCAST(C,2);D:FORCAST(Z,P+1);E:FORCAST(C,Q+1);F:FORCAST(X,60);"},
    {"UPDOWN", "A:UPDOWN(X);B:UPDOWN(Z);"},
    {"CROSS", "A:CROSS(X,C);B:CROSS(Z,0);D:CROSS(MA(C,2),MA(C,4));"},
    {"NDAY", "A:NDAY(X,O,3);B:NDAY(C,O,1);D:NDAY(Z,0,2);"},
    {"UPNDAY", "A:UPNDAY(X,2);B:UPNDAY(C,1);D:UPNDAY(Z,3);"},
    {"DOWNNDAY", "A:DOWNNDAY(X,2);B:DOWNNDAY(C,1);D:DOWNNDAY(Z,3);"},
    {"LONGCROSS", "A:LONGCROSS(X,O,2);B:LONGCROSS(C,O,1);D:LONGCROSS(Z,0,3);"},
    {"position windows", "A:BARSSINCEN(X>10,5);B:HHVBARS(Z,5);D:LLVBARS(X,4);E:HOD(Z,6);F:LOD(X,3);G:HHVBARS(C,60);"},
    {"bar positions", "A:BARSCOUNT(X);B:BARSLAST(X>10);D:BARSSINCE(Z);E:BARSLASTCOUNT(X>10);F:BARSLAST(Z);"},
    {"BARSLASTS", "A:BARSLASTS(X>10,2);B:BARSLASTS(Z,P);D:BARSLASTS(C>O,Q);"},
    {"VALUEWHEN", "A:VALUEWHEN(X>10,C);B:VALUEWHEN(C>O,X);D:VALUEWHEN(Z,MA(C,3));"},
    {"SUM", "A:SUM(X,3);B:SUM(X,0);D:SUM(C,1);E:SUM(Z,60);F:SUM(X,9);", {{"F", 1, "K"}}},
    {"COUNT", "A:COUNT(X>10,3);B:COUNT(X>10,0);D:COUNT(Z,5);E:COUNT(X,60);F:COUNT(X>10,9);", {{"F", 1, "K"}}},
    {"EVERY", "A:EVERY(X>10,3);B:EVERY(Z,P);D:EVERY(C>O,Q);E:EVERY(X,1);"},
    {"EXIST", "A:EXIST(X>10,3);B:EXIST(Z,1);D:EXIST(C>O,60);F:EXIST(X>10,9);", {{"F", 1, "K"}}},
    {"EXISTR", "A:EXISTR(X>10,5,2);B:EXISTR(Z,0,0);D:EXISTR(C>O,3,0);E:EXISTR(X,0,4);F:EXISTR(X,7,7);"},
    {"LAST", "A:LAST(X>10,5,2);B:LAST(Z,0,0);D:LAST(C>O,P,1);E:LAST(X,0,4);F:LAST(C>O,Q+1,Q);"},
    {"FILTER", "A:FILTER(X>10,3);B:FILTER(C>O,0);D:FILTER(X,2);F:FILTER(X>10,9);", {{"F", 1, "K"}}},
    {"nested and repeated calls", "A:EMA(C,3);B:EMA(C,3);D:MA(REF(X,1),3);E:HHV(MA(C,2),3)-LLV(REF(C,2),3);"},
    {"true range and drawings", "T:TR;STICKLINE(C>O,O,C,0.8,0);U:MA(TR,3);"},
};

// Runs every case for 2 limits times 3 seeds on 300 random bars. Pushed must equal the bar count,
// so no step may fail on any bar of any run.
TEST(AppendDifferential, EveryBarEqualsBatchOnTheSamePrefix) {
  for (const int64_t maxPeriod : {int64_t{64}, int64_t{1000}}) {
    for (const uint64_t seed : {1u, 2u, 3u}) {
      const market::MarketData data = RandomBars(seed, 300);
      for (const DifferentialCase& c : kCases) {
        SCOPED_TRACE(std::string(c.Name) + " seed " + std::to_string(seed) + " limit " + std::to_string(maxPeriod));
        // The order matters: the input and series definitions come first, so the case statements
        // can name X, Z, P, Q, K, R and S.
        const std::string source = std::string(kInputs) + std::string(kSeries) + std::string(c.Statements);
        std::string why;
        std::optional<ir::Program> program = CompileChecked("tdx", source, maxPeriod, &why);
        ASSERT_TRUE(program) << source << ": " << why;
        for (const Rewire& r : c.Rewires) RewireArgument(*program, r);
        const Replay replay = ReplayBars(*program, data, maxPeriod, NewAppendState());
        EXPECT_TRUE(replay.Outcome) << source;
        // AppendError is dereferenced only in the failure message, which gtest evaluates just when
        // the expectation fails, that is, when an error is present.
        EXPECT_FALSE(replay.AppendError) << *replay.AppendError;
        EXPECT_EQ(replay.Pushed, data.Time.size());
      }
    }
  }
}

// What a step refuses on the first bar it sees, with the text the statement loop reports.
TEST(AppendDifferential, FirstBarFailuresCarryTheirTexts) {
  // Source is compiled with limit 1000; Rewired, when set, swaps one argument for a series after
  // compiling, so the refusal happens in the step rather than in the compiler.
  struct Case {
    std::string_view Source;
    std::string_view Error;
    std::optional<Rewire> Rewired;
  };
  // The texts fall into a few families. Steps that read the period per bar say "at bar 0", steps
  // that need it fixed say it must be constant or an integer, and the count-style built-ins name
  // themselves. Every text is prefixed with the statement name S. N:=1/(V<0) is absent wherever V
  // is not negative, which drives the "constant integer" and "finite integer" refusals.
  const Case cases[] = {
      {"S:MA(C,V*0);", "S: MA: period at bar 0 must be at least 1"},
      {"S:MA(C,V*0+1.5);", "S: MA: period at bar 0 must be a finite integer"},
      {"S:MA(C,V*0+2000);", "S: MA: period at bar 0 exceeds limit 1000"},
      {"S:REF(C,V*0-1);", "S: REF: period at bar 0 must be at least 0"},
      {"S:REF(C,V*0+0.5);", "S: REF: period at bar 0 must be a finite integer"},
      {"S:REF(C,V*0+1001);", "S: REF: period at bar 0 exceeds limit 1000"},
      {"S:EMA(C,V*0);", "S: period at bar 0 must be at least 1"},
      {"S:EXPMA(C,V*0+0.5);", "S: period at bar 0 must be a finite integer"},
      {"S:EMA(C,V*0+1001);", "S: period at bar 0 exceeds limit 1000"},
      {"S:HHV(C,0);", "S: period must be at least 1"},
      {"S:LLV(C,0);", "S: period must be at least 1"},
      {"S:DMA(C,V*0+1);", "S: DMA coefficient at bar 0 is outside its documented bounds"},
      {"S:DMA(C,V*0);", "S: DMA coefficient at bar 0 is outside its documented bounds"},
      {"N:=V*0+1;S:AMA(C,0.5);", "S: AMA coefficient at bar 0 is outside its documented bounds", {{"S", 1, "N"}}},
      {"N:=V*0+1;S:TMA(C,0.5,0.5);", "S: TMA coefficients at bar 0 must be less than 1", {{"S", 1, "N"}}},
      {"N:=V*0+1;S:TMA(C,0.5,0.5);", "S: TMA coefficients at bar 0 must be less than 1", {{"S", 2, "N"}}},
      {"N:=1/(V<0);S:HHV(C,3);", "S: period must be a constant integer", {{"S", 1, "N"}}},
      {"N:=V*0+3;S:SMA(C,2,2);", "S: SMA weight must be between 1 and period", {{"S", 2, "N"}}},
      {"N:=V*0+1.5;S:WMA(C,2);", "S: period must be an integer", {{"S", 1, "N"}}},
      {"N:=V*0-1;S:FILTER(C,2);", "S: period must be at least 0", {{"S", 1, "N"}}},
      {"N:=V*0+1001;S:EXPMEMA(C,2);", "S: period exceeds limit 1000", {{"S", 1, "N"}}},
      {"N:=V*0-1;S:SUM(C,2);", "S: SUM period must be between 0 and 1000", {{"S", 1, "N"}}},
      {"N:=V*0+1001;S:SUM(C,2);", "S: SUM period must be between 0 and 1000", {{"S", 1, "N"}}},
      {"N:=V*0+1.5;S:SUM(C,2);", "S: SUM period must be a finite integer", {{"S", 1, "N"}}},
      {"N:=1/(V<0);S:SUM(C,2);", "S: SUM period must be a finite integer", {{"S", 1, "N"}}},
      {"S:EVERY(C>O,V*0+1.5);", "S: EVERY period must be a finite integer"},
      {"S:EVERY(C>O,V*0);", "S: EVERY period must be between 1 and 1000"},
      {"N:=V*0;S:EXIST(C>O,2);", "S: EXIST period must be between 1 and 1000", {{"S", 1, "N"}}},
      {"N:=V*0+1001;S:COUNT(C>O,2);", "S: COUNT period must be between 1 and 1000", {{"S", 1, "N"}}},
      {"S:LAST(C>O,V*0-1,0);", "S: LAST argument 2: offset must be between 0 and 1000"},
      {"S:LAST(C>O,0,V*0+0.5);", "S: LAST argument 3: offset must be a finite integer"},
      {"S:LAST(C>O,V*0+2,V*0+3);", "S: LAST argument 2 must not be less than argument 3"},
      {"N:=V*0+3;S:EXISTR(C>O,2,1);", "S: EXISTR argument 2 must not be less than argument 3", {{"S", 2, "N"}}},
      {"N:=V*0+1001;S:EXISTR(C>O,2,1);", "S: EXISTR argument 2: offset must be between 0 and 1000", {{"S", 1, "N"}}},
      {"S:STD(C,V*0+2.5);", "S: STD: period at bar 0 must be a finite integer"},
      {"S:VAR(C,V*0);", "S: VAR: period at bar 0 must be at least 1"},
      {"S:SLOPE(C,V*0+1);", "S: SLOPE: period at bar 0 must be at least 2"},
      {"S:RELATE(C,O,V*0+1001);", "S: RELATE: period at bar 0 exceeds limit 1000"},
      {"S:HHVBARS(C,0);", "S: HHVBARS: period must be at least 1"},
      {"N:=V*0+1.5;S:NDAY(C,O,2);", "S: NDAY: period must be an integer", {{"S", 2, "N"}}},
      {"S:BARSLASTS(C>0,V*0);", "S: BARSLASTS: period must be at least 1"},
      {"S:IFC(C>O,1,2);", "S: unknown function IFC"},
      {"S:ZSTJJ;", "S: unknown variable ZSTJJ"},
  };
  // A single bar, so every failure lands on bar 0 of the pushed data, as the expected texts state.
  const market::MarketData data = RandomBars(7, 1);
  for (const Case& c : cases) {
    std::string why;
    std::optional<ir::Program> program = CompileChecked("tdx", c.Source, 1000, &why);
    ASSERT_TRUE(program) << c.Source << ": " << why;
    if (c.Rewired) RewireArgument(*program, *c.Rewired);
    // No earlier state is passed, so this is the first bar each step sees.
    auto pushed = ExecuteAppendPoint(&*program, data, 1000, {}, nullptr);
    ASSERT_FALSE(pushed) << c.Source;
    EXPECT_EQ(pushed.error().Message(), c.Error) << c.Source;
  }
}

// A fixed window refuses a period other than the one its node started with.
TEST(AppendDifferential, WindowPeriodChangesAreRefused) {
  // Two bars with different volumes; because the period is rewired to V, bar 0 fixes the window at
  // the first volume and bar 1 offers the second. The message shows both volumes truncated to
  // int64.
  const market::MarketData data = RandomBars(11, 2);
  const double first = data.Volume.Values[0];
  const double second = data.Volume.Values[1];
  ASSERT_NE(first, second);
  // These built-ins keep a fixed-length window, so a new period on a later bar cannot reuse the
  // stored history.
  for (const std::string_view name : {"HHV", "LLV", "WMA", "HHVBARS", "BARSSINCEN", "UPNDAY"}) {
    const std::string source = "S:" + std::string(name) + "(C,2);";
    std::optional<ir::Program> program = CompileChecked("tdx", source, 1000);
    ASSERT_TRUE(program) << source;
    RewireArgument(*program, {"S", 1, "V"});
    auto one = ExecuteAppendPoint(&*program, Slice(data, 0, 1), 1000, {}, nullptr);
    ASSERT_TRUE(one) << one.error().Message();
    auto two = ExecuteAppendPoint(&*program, Slice(data, 1, 2), 1000, {}, &one->Next);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().Message(), "S: " + std::string(name) + " append period changed from " +
                                         std::to_string(static_cast<int64_t>(first)) + " to " +
                                         std::to_string(static_cast<int64_t>(second)));
  }
}

// A window sum keeps the period it started with; the running counts take each bar's own.
TEST(AppendDifferential, SumRefusesAPeriodChangeWhileCountFollowsIt) {
  // Both pushes of bar 1 resume from the same one->Next, which shows that a failed or successful
  // push does not consume the state it was given.
  const market::MarketData data = RandomBars(11, 2);
  ASSERT_NE(data.Volume.Values[0], data.Volume.Values[1]);
  std::optional<ir::Program> program = CompileChecked("tdx", "S:SUM(C,2);T:COUNT(C>0,2);", 1000);
  ASSERT_TRUE(program);
  auto one = ExecuteAppendPoint(&*program, Slice(data, 0, 1), 1000, {}, nullptr);
  ASSERT_TRUE(one) << one.error().Message();
  // Only T is rewired first, so S still reads its literal 2 and this push must succeed while COUNT
  // takes bar 1's volume as its period.
  RewireArgument(*program, {"T", 1, "V"});
  auto counted = ExecuteAppendPoint(&*program, Slice(data, 1, 2), 1000, {}, &one->Next);
  ASSERT_TRUE(counted) << counted.error().Message();
  // Now S reads V too, and its period changes from bar 0's volume to bar 1's, so SUM refuses.
  RewireArgument(*program, {"S", 1, "V"});
  auto two = ExecuteAppendPoint(&*program, Slice(data, 1, 2), 1000, {}, &one->Next);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "S: SUM period changed during append execution");
}

// Periods that the whole-series functions need constant are taken bar by bar here.
TEST(AppendDifferential, PerBarPeriodsOfTheRecurrencesFollowEachBar) {
  // Four daily bars with closes 4, 8, 2, 1 and volumes 1 to 4, so each derived period below is
  // known per bar.
  std::vector<market::Bar> bars;
  const double closes[] = {4, 8, 2, 1};
  for (int i = 0; i < 4; ++i) bars.push_back({1700000000 + i * 86400, closes[i], closes[i], closes[i], closes[i], 1.0 + i, 1});
  const market::MarketData data = market::FromBars(bars);
  // Periods 2, 3, 4, 5 and, for SMA, weights 1, 2, 1, 2.
  std::optional<ir::Program> program = CompileChecked(
      "tdx", "N:=V+1;M:=2-V%2;W:=5-V;A:SMA(C,2,1);B:MEMA(C,2);D:EXPMEMA(C,2);F:FILTER(C>1,2);", 1000);
  // Rewiring feeds the series into arguments that were compiled as literals. For example, at bar 2
  // (V=3) SMA gets period N=4 and weight M=1, and EXPMEMA gets W=2.
  ASSERT_TRUE(program);
  for (const Rewire& r : {Rewire{"A", 1, "N"}, Rewire{"A", 2, "M"}, Rewire{"B", 1, "N"}, Rewire{"D", 1, "W"},
                          Rewire{"F", 1, "V"}}) {
    RewireArgument(*program, r);
  }
  std::vector<std::vector<std::string>> got;
  AppendState state;
  for (size_t i = 0; i < 4; ++i) {
    auto pushed = ExecuteAppendPoint(&*program, Slice(data, i, i + 1), 1000, {}, &state);
    ASSERT_TRUE(pushed) << pushed.error().Message();
    std::vector<std::string> row;
    // Dump renders one bar's value as text, "-" meaning absent, so results compare exactly as
    // printed.
    for (const char* name : {"A", "B", "D", "F"}) row.push_back(Dump(*pushed->Result.Values.at(name))[0]);
    got.push_back(row);
    // Each bar resumes from the previous bar's Next; without this move every push would restart
    // from the empty state.
    state = std::move(pushed->Next);
  }
  // SMA: 4; (8*2+4*1)/3; (2+r*2)/4; (1*2+s*3)/5.
  const double sma1 = (8.0 * 2 + 4.0 * 1) / 3;
  // Bar 2 uses period 4 and weight 1: (2*1 + sma1*(4-1))/4, with sma1 = 20/3 from bar 1's period 3
  // and weight 2.
  const double sma2 = (2.0 * 1 + sma1 * 3) / 4;
  const double sma3 = (1.0 * 2 + sma2 * 3) / 5;
  // MEMA is SMA with weight 1: bar 1 with period 3 gives (8+4*2)/3 = 16/3, and each later bar uses
  // its own period.
  const double mema1 = (8.0 * 1 + 4.0 * 2) / 3;
  const double mema2 = (2.0 * 1 + mema1 * 3) / 4;
  const double mema3 = (1.0 * 1 + mema2 * 4) / 5;
  EXPECT_EQ(got[1][0], Dump({sma1})[0]);
  EXPECT_EQ(got[2][0], Dump({sma2})[0]);
  EXPECT_EQ(got[3][0], Dump({sma3})[0]);
  EXPECT_EQ(got[3][1], Dump({mema3})[0]);
  // EXPMEMA (periods 4, 3, 2, 1) shows a bar once as many valid bars as that bar's period were
  // seen; its recurrence runs from the first bar.
  const double e1 = 8 * (2.0 / 4) + 4 * (1 - 2.0 / 4);
  const double e2 = 2 * (2.0 / 3) + e1 * (1 - 2.0 / 3);
  // Bar 0 asks for 4 valid bars and bar 1 for 3, but only 1 and 2 have been seen, so both show
  // absent; bar 2 asks for 2 and has 3.
  EXPECT_EQ(got[0][2], "-");
  EXPECT_EQ(got[1][2], "-");
  EXPECT_EQ(got[2][2], Dump({e2})[0]);
  // FILTER fires on bar 0 with period 1, suppresses bar 1, fires on bar 2 with period 3.
  EXPECT_EQ((std::vector<std::string>{got[0][3], got[1][3], got[2][3], got[3][3]}),
            (std::vector<std::string>{"1", "0", "1", "0"}));
}

// A failed bar comes back without a state: the next bar goes on from the state before it, as if
// the failed bar had never been offered.
TEST(AppendDifferential, FailedBarLeavesThePreviousStateUsable) {
  // Bar 70's volume is set to 999, so A's period turns into 0 there and only that bar fails.
  market::MarketData data = RandomBars(5, 120);
  const size_t bad = 70;
  data.Volume.Values[bad] = 999;
  const std::string source = std::string(kInputs) +
                             "A:EMA(X,IF(V=999,0,3));B:MA(X,P);D:REF(X,Q);E:HHV(Z,4);F:WMA(C,5);G:SMA(X,4,1);";
  const std::optional<ir::Program> program = CompileChecked("tdx", source, 1000);
  ASSERT_TRUE(program);
  // The prefix ends with the bad bar, so 70 bars push and the 71st fails. before.State is the
  // state after bar 69, and the error says bar 0 because each push holds one bar.
  const Replay before = ReplayBars(*program, Slice(data, 0, bad + 1), 1000, NewAppendState());
  ASSERT_TRUE(before.Outcome);
  ASSERT_EQ(before.Pushed, bad);
  EXPECT_EQ(before.AppendError, "A: period at bar 0 must be at least 1");
  // Offering the same bar again fails the same way.
  auto again = ExecuteAppendPoint(&*program, Slice(data, bad, bad + 1), 1000, {}, &before.State);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "A: period at bar 0 must be at least 1");
  // Without drops the bad bar, and replay resumes at index 70 of the shortened series from the
  // saved state; 120-1-70 = 49 bars must push.
  const Replay after = ReplayBars(*program, Without(data, bad), 1000, before.State, bad);
  EXPECT_TRUE(after.Outcome);
  EXPECT_EQ(after.Pushed, data.Time.size() - 1 - bad);
}

// A state is a value: an older state goes on with other bars while the newer one is still in
// use, and each gives what batch gives over its own bars.
TEST(AppendDifferential, OlderStatesRestartAsCheckpoints) {
  // Two independent random series; after the checkpoint, one continues the original line and the
  // other forks from it.
  const market::MarketData data = RandomBars(21, 200);
  const market::MarketData other = RandomBars(22, 200);
  const std::string source = std::string(kInputs) + "A:REF(X,V%50);B:MA(X,P);D:HHV(Z,30);E:WMA(C,70);F:EMA(X,Q);";
  const std::optional<ir::Program> program = CompileChecked("tdx", source, 1000);
  ASSERT_TRUE(program);
  // WMA(C,70) and REF(X,V%50) reach back across the checkpoint, so the saved state has to carry
  // real history.
  const size_t checkpoint = 90;  // inside a history chunk
  const Replay head = ReplayBars(*program, Slice(data, 0, checkpoint), 1000, NewAppendState());
  ASSERT_TRUE(head.Outcome);
  const Replay first = ReplayBars(*program, data, 1000, head.State, checkpoint);
  EXPECT_TRUE(first.Outcome);
  // The same bars up to the checkpoint, then others.
  market::MarketData forked = Slice(data, 0, checkpoint);
  Append(forked, Slice(other, checkpoint, other.Time.size()));
  // The forked bars keep data's times, so the fork differs from data only in its prices and
  // volumes.
  for (size_t i = checkpoint; i < forked.Time.size(); ++i) forked.Time[i] = data.Time[i];
  // head.State is reused as is; the fork must not see any effect of the first continuation.
  const Replay second = ReplayBars(*program, forked, 1000, head.State, checkpoint);
  EXPECT_TRUE(second.Outcome);
  // The first line still continues correctly after the fork wrote into shared chunks.
  const Replay third = ReplayBars(*program, data, 1000, head.State, checkpoint);
  EXPECT_TRUE(third.Outcome);
}

// Input checks of a single push: a null program, a bar count other than one (two or zero), a bar
// that market::Validate rejects, and a context cancelled before the call.
TEST(ExecuteAppendPoint, RefusesWhatIsNotOneBar) {
  const std::optional<ir::Program> program = CompileChecked("tdx", "S:C;", 1000);
  ASSERT_TRUE(program);
  const market::MarketData two = RandomBars(3, 2);
  auto nil = ExecuteAppendPoint(nullptr, Slice(two, 0, 1), 1000, {}, nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Message(), "program is nil");
  for (const market::MarketData& data : {two, Slice(two, 0, 0)}) {
    auto pushed = ExecuteAppendPoint(&*program, data, 1000, {}, nullptr);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().Message(), "append execution expects exactly one bar");
  }
  // A NaN close fails validation, and the push returns Validate's own message unchanged.
  market::MarketData bad = Slice(two, 0, 1);
  bad.Close.Values[0] = std::nan("");
  auto invalid = ExecuteAppendPoint(&*program, bad, 1000, {}, nullptr);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Message(), market::Validate(bad).error().Message());

  ExecutionContext cancelled;
  // cancel() runs before the push, so the step sees a context that has already ended and the error
  // matches ErrCanceled.
  auto [context, cancel] = common::Context::WithCancel(common::Context::Background());
  cancel();
  cancelled.Context = context;
  auto ended = ExecuteAppendPoint(&*program, Slice(two, 0, 1), 1000, cancelled, nullptr);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(common::Is(ended.error(), common::ErrCanceled));
}

// ":=" defines a value without plotting it, so the result has no plots, and its JSON must carry
// "plots":null.
TEST(ExecuteAppendPoint, ResultWithoutPlotsWritesNull) {
  const std::optional<ir::Program> program = CompileChecked("tdx", "S:=C+1;", 1000);
  ASSERT_TRUE(program);
  auto pushed = ExecuteAppendPoint(&*program, RandomBars(4, 1), 1000, {}, nullptr);
  ASSERT_TRUE(pushed) << pushed.error().Message();
  std::string json;
  common::json::Writer w(json);
  JsonWrite(w, pushed->Result);
  EXPECT_NE(json.find("\"plots\":null"), std::string::npos) << json;
}

}  // namespace
}  // namespace runtime::testing
