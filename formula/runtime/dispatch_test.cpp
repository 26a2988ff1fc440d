/*
 * Exercises dispatch from two sides: direct calls through call, checking count, conversion and
 * alias behaviour against exact texts, and full runs that parse, compile and execute formulas. The
 * full runs cover every catalog name of both dialects, drawings used as values, each FINANCE
 * selector, and a mixed formula whose outputs must agree between dialects. Direct calls go through
 * callWith; full runs use the FiveDays bars.
 */
#include "formula/runtime/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/format.h"
#include "model/financial/financial.h"
#include "formula/functions/common/special.h"
#include "formula/functions/tdx/catalog.h"
#include "formula/functions/ths/catalog.h"
#include "formula/runtime/evaluator_testing.h"
#include "model/datacapability/error.h"
#include "model/financial/financial.h"

namespace runtime {
namespace {

using testing::Dump;
using testing::FiveDays;
using testing::kAbsent;
using testing::S;

using testing::_;

// Passes pointers into args, which outlives the call, with all-zero times as long as the first
// argument and a period limit of 100, the limit the range texts below quote.
common::Result<value::FloatSeries> callWith(std::string_view name, std::vector<value::FloatSeries> args,
                                            const Environment& env = {}) {
  std::vector<const value::FloatSeries*> pointers;
  for (const auto& a : args) pointers.push_back(&a);
  const std::vector<int64_t> times(args.empty() ? 0 : args.front().Values.size(), 0);
  return call(name, pointers, 100, times, ExecutionContext{}, env);
}

TEST(Dispatch, CountAndConversionTexts) {
  const auto x = S({1, 2, 3, 4});
  const auto two = value::Constant(4, 2);
  // NOSUCH, DRAWTEXT and IFC all report an unknown function. Count texts use the entry's count
  // name: SGN and IFF report as SIGN and IF, while MEMA and EXPMA keep their own names. A huge
  // finite period exceeds the limit but infinity is not an integer; a period absent only on a
  // later bar is called dynamic, one absent on the first bar non-constant. TFILTER, TTFILTER and
  // HHVLLV have limits of their own, and only the SAR and NEWSAR periods carry the "period"
  // prefix.
  const struct {
    std::string name;
    std::vector<value::FloatSeries> args;
    std::string want;
  } cases[] = {
      {"NOSUCH", {x}, "unknown function NOSUCH"},
      {"DRAWTEXT", {x, x, x}, "unknown function DRAWTEXT"},
      {"IFC", {x, x, x}, "unknown function IFC"},
      {"SGN", {x, x}, "SIGN expects 1 argument"},
      {"IFF", {x, x}, "IF expects 3 arguments"},
      {"MEMA", {x}, "MEMA expects 2 arguments"},
      {"EXPMA", {x}, "EXPMA expects 2 arguments"},
      {"MAX6", {x}, "MAX6 expects 6 arguments"},
      {"WMA", {x, value::Constant(4, 0)}, "period must be at least 1"},
      {"BACKSET", {x, value::Constant(4, 0)}, "period must be at least 1"},
      {"COUNT", {x, value::Constant(4, 2.5)}, "period must be an integer"},
      {"HHV", {x, value::Constant(4, 101)}, "period exceeds limit 100"},
      {"HHV", {x, value::Constant(4, 1e300)}, "period exceeds limit 100"},
      {"HHV", {x, value::Constant(4, INFINITY)}, "period must be an integer"},
      {"HHV", {x, S({2, 2, _, 2})}, "dynamic periods are not supported yet"},
      {"HHV", {x, S({_, 2, 2, 2})}, "period must be a constant integer"},
      {"HHVLLV", {x, two, value::Constant(4, 0), value::Constant(4, 5)}, "period exceeds limit 1"},
      {"TFILTER", {x, x, value::Constant(4, 3)}, "period exceeds limit 2"},
      {"TTFILTER", {x, x, x, x, value::Constant(4, 5)}, "period exceeds limit 4"},
      {"FINANCE", {value::Constant(4, 0)}, "period must be at least 1"},
      {"FINANCE", {value::Constant(4, 1e6)}, "FINANCE selector 1000000 is not implemented"},
      {"SAR", {value::Constant(4, 0), two, two}, "SAR period: period must be at least 1"},
      {"NEWSAR", {value::Constant(4, 0), two}, "NEWSAR period: period must be at least 1"},
      {"SARTURN", {two, x, two}, "SARTURN step must be a finite constant"},
      {"SAR", {two, two, S({20, 20, 20, _})}, "SAR maximum must be a finite constant"},
      {"SAR", {two, two, two}, "SAR requires HIGH and LOW"},
      {"DATETODAY", {}, "DATETODAY expects 1 argument"},
  };
  // ASSERT_FALSE stops the test before error() is read from a success.
  for (const auto& c : cases) {
    auto result = callWith(c.name, c.args);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().Message(), c.want) << c.name;
  }
}

// A period of 0 passes where the row's minimum is 0; 0 or less means all bars for COUNT.
TEST(Dispatch, ZeroPeriodsPass) {
  const auto x = S({1, 0, 3, 4});
  for (std::string name : {"HHV", "LLV", "SUM", "FILTER", "FILTERX", "MULAR"}) {
    EXPECT_TRUE(callWith(name, {x, value::Constant(4, 0)})) << name;
  }
  // With -3 meaning all bars, COUNT is a running count of non-zero values: 1, 0, 3, 4 gives 1, 1,
  // 2, 3.
  auto all = callWith("COUNT", {x, value::Constant(4, -3)});
  ASSERT_TRUE(all);
  EXPECT_EQ(Dump(*all), Dump(S({1, 1, 2, 3})));
}

TEST(Dispatch, AliasesAndSharedComputations) {
  const auto x = S({3, 5, _, 4, 8, 6, 7});
  const auto five = value::Constant(7, 5);
  // MEMA(x, 5) must equal SMA(x, 5, 1), matching the mema kernel.
  EXPECT_EQ(Dump(*callWith("MEMA", {x, five})), Dump(*callWith("SMA", {x, five, value::Constant(7, 1)})));
  EXPECT_EQ(Dump(*callWith("EXPMA", {x, five})), Dump(*callWith("EMA", {x, five})));
  EXPECT_EQ(Dump(*callWith("SGN", {x})), Dump(*callWith("SIGN", {x})));
  const auto cond = S({1, 0, 1, _, 0, 1, 1});
  EXPECT_EQ(Dump(*callWith("IFF", {cond, x, five})), Dump(*callWith("IF", {cond, x, five})));
  // ABS keeps the absent bar absent rather than making it 0.
  EXPECT_EQ(Dump(*callWith("ABS", {S({-1.5, _, 2})})), Dump(S({1.5, _, 2})));

  Environment env;
  const auto high = S({10, 11, 12, 11, 13, 14, 13});
  const auto low = S({9, 10, 11, 10, 12, 13, 12});
  // The SAR family reads HIGH and LOW from the environment, not from its arguments.
  env.emplace("HIGH", std::make_shared<const value::FloatSeries>(high));
  env.emplace("LOW", std::make_shared<const value::FloatSeries>(low));
  const auto period = value::Constant(7, 2);
  const auto step = value::Constant(7, 2);
  const auto maximum = value::Constant(7, 20);
  auto sar = callWith("SAR", {period, step, maximum}, env);
  auto newsar = callWith("NEWSAR", {period, step}, env);
  auto turns = callWith("SARTURN", {period, step, maximum}, env);
  ASSERT_TRUE(sar && newsar && turns);
  // NEWSAR's fixed maximum is 20, so it matches SAR given maximum 20.
  EXPECT_EQ(Dump(*sar), Dump(*newsar));
  // The direct call with period 2, step 2 and maximum 20 is the reference for both outputs of the
  // dispatched calls.
  auto direct = functions::ParabolicSAR(high, low, 2, 2, 20);
  ASSERT_TRUE(direct);
  EXPECT_EQ(Dump(*sar), Dump(direct->sar));
  EXPECT_EQ(Dump(*turns), Dump(direct->turns));
}

// Exactly these names reach a whole-series kernel; every other catalog name is served by the
// evaluator itself or by nothing.
TEST(Dispatch, HandlesTheListedNames) {
  // Listed in byte order to match handledNames, which sorts.
  const std::vector<std::string_view> want = {
      "ABS",       "ACOS",     "ALIGNRIGHT", "AMA",          "ASIN",      "ATAN",      "AVEDEV",    "BACKSET",
      "BARSCOUNT", "BARSLAST", "BARSLASTCOUNT", "BARSLASTS", "BARSNEXT",  "BARSSINCE", "BARSSINCEN", "BETWEEN",
      "CEILING",   "CONST",    "COS",        "COST",         "COSTEX",    "COUNT",     "COVAR",     "CROSS",
      "DATETODAY", "DAYTODATE", "DEVSQ",     "DIVFACTOR",    "DMA",       "DOWNNDAY",  "DTPRICE",   "EMA",
      "EVERY",     "EXIST",    "EXISTR",     "EXP",          "EXPMA",     "EXPMEMA",   "FILTER",    "FILTERX",
      "FINANCE",   "FINDHIGH", "FINDHIGHBARS", "FINDLOW",    "FINDLOWBARS", "FLOOR",   "FORCAST",   "FRACPART",
      "HHV",       "HHVBARS",  "HHVLLV",     "HOD",          "IF",        "IFF",       "IFN",       "INTPART",
      "ISNULL",    "ISVALID",  "LAST",       "LLV",          "LLVBARS",   "LN",        "LOD",       "LOG",
      "LONGCROSS", "LOWRANGE", "LWINNER",    "MA",           "MAX",       "MAX6",      "MEMA",      "MIN",
      "MIN6",      "MOD",      "MULAR",      "NDAY",         "NEWSAR",    "POW",       "PPART",     "PWINNER",
      "RAND",      "RANGE",    "REF",        "REFDATE",      "REFX",      "RELATE",    "REVERSE",   "ROUND",
      "ROUND2",    "SAR",      "SARTURN",    "SECTOTIME",    "SGN",       "SIGN",      "SIN",       "SLOPE",
      "SMA",       "SPLIT",    "SPLITBARS",  "SQRT",         "STD",       "STDP",      "SUM",       "SUMBARS",
      "SUMBARSX",  "TAN",      "TFILT",      "TFILTER",      "TIMETOSEC", "TMA",       "TOPRANGE",  "TTFILTER",
      "UPDOWN",    "UPNDAY",   "VALUEWHEN",  "VAR",          "VARP",      "WINNER",    "WMA",       "XMA",
      "ZTPRICE",
  };
  // The count catches a list that lost or gained a name.
  EXPECT_EQ(want.size(), 121u);
  EXPECT_EQ(handledNames(), want);
}

// A call expression with arguments that the catalog admits, for the walk below.
std::string callSource(const std::string& name, const signature::Signature& sig) {
  // Every argument starts as the series C; integer and numeric rules then replace the ones they
  // govern.
  std::vector<std::string> args(static_cast<size_t>(sig.Arity), "C");
  for (const auto& rule : sig.IntegerArgs) {
    int64_t v =
        rule.Allowed.empty() ? std::clamp<int64_t>(2, rule.Minimum, rule.Maximum.value_or(1000)) : rule.Allowed.front();
    args[static_cast<size_t>(rule.Index)] = std::to_string(v);
  }
  for (const auto& rule : sig.NumericArgs) {
    double v = 2;
    const bool inside = (!rule.Minimum || (rule.ExclusiveMinimum ? v > *rule.Minimum : v >= *rule.Minimum)) &&
                        (!rule.Maximum || (rule.ExclusiveMaximum ? v < *rule.Maximum : v <= *rule.Maximum));
    // A numeric argument keeps 2 when it fits; otherwise it takes the midpoint of two bounds or
    // lies one inside a single bound, so an exclusive minimum of 5 alone gives 6.
    if (!inside) {
      if (rule.Minimum && rule.Maximum) {
        v = (*rule.Minimum + *rule.Maximum) / 2;
      } else if (rule.Minimum) {
        v = *rule.Minimum + 1;
      } else {
        v = *rule.Maximum - 1;
      }
    }
    args[static_cast<size_t>(rule.Index)] = common::Sprintf("%v", v);
  }
  const std::set<std::string> textual = {"CALCSTOCKINDEX", "BLOCKSETNUM", "INSUM", "DRAWTEXT"};
  if (textual.contains(name)) {
    // Text arguments get a quoted security code: two leading ones for most textual names, one for
    // BLOCKSETNUM, and for DRAWTEXT only its third argument, set to 'up'.
    const size_t texts = name == "BLOCKSETNUM" ? 1 : name == "DRAWTEXT" ? 0 : 2;
    for (size_t i = 0; i < texts; ++i) args[i] = "'sh600000'";
    if (name == "DRAWTEXT") args[2] = "'up'";
  }
  // Signals that must not coincide.
  if (name == "TFILTER") return "TFILTER(C>O,C<O,0)";
  if (name == "TTFILTER") return "TTFILTER(C>O,C<O,0,0,0)";
  std::string out = name;
  // A name of arity 0 is written bare, with no parentheses.
  if (sig.Arity == 0) return out;
  out += "(";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
  return out + ")";
}

bool missingProvider(const common::Error& err) {
  // Either capability error counts as a provider that this test run lacks.
  return common::Is(err, datacapability::ErrUnavailable) || common::Is(err, financial::ErrCapabilityMissing);
}

// Every name a compiled program may call either evaluates or fails for want of its provider.
TEST(Dispatch, EveryCatalogNameEvaluates) {
  // Drawings stand as statements of their own; every other call is assigned to an output A.
  const std::set<std::string> drawings = {"STICKLINE", "DRAWICON", "DRAWTEXT"};
  for (std::string dialect : {"tdx", "ths"}) {
    const auto& catalog = dialect == "tdx" ? functions::tdx::Signatures() : functions::ths::Signatures();
    int evaluated = 0;
    for (const auto& [name, sig] : catalog) {
      const std::string expr = callSource(name, sig);
      const std::string source = drawings.contains(name) ? expr + ";" : "A:" + expr + ";";
      shared::ParseResult parsed = shared::Parse(source, dialect);
      ASSERT_TRUE(parsed.Diagnostics.empty()) << source;
      compiler::CompileResult compiled =
          compiler::Compile(parsed.Program, {}, compiler::Limits{512, 10000, 128, testing::kMaxPeriod});
      // Compile failures are allowed only for these five names; any other refusal fails the test.
      if (!compiled.Diagnostics.empty()) {
        // Only the names the compiler refuses outright may stop here.
        EXPECT_TRUE(std::set<std::string>({"HORCALC", "INSORT", "REFV", "STDDEV", "BETAEX"}).contains(name))
            << dialect << " " << source << ": " << compiled.Diagnostics.front().Message;
        continue;
      }
      ExecutionContext execution;
      // A day period and a security are set for the calls that read them from the context.
      execution.Period = "day";
      execution.Security = "sh600000";
      auto result = ExecuteWithContext(compiled.Program, FiveDays(), testing::kMaxPeriod, execution);
      if (result) {
        ++evaluated;
        continue;
      }
      // A failed run is accepted only when it lacks a provider; every other error fails the test.
      EXPECT_TRUE(missingProvider(result.error())) << dialect << " " << source << ": " << result.error().Message();
    }
    // More than 30 names of each dialect must evaluate fully, so the walk cannot pass on provider
    // errors alone.
    EXPECT_GT(evaluated, 30) << dialect;
  }
}

// Written inside an expression a drawing is an ordinary call, which no row handles.
TEST(Dispatch, NestedDrawingsAreUnknownFunctions) {
  // Results name the output first, as in "A: unknown function STICKLINE".
  const struct {
    std::string source;
    std::string want;
  } cases[] = {
      {"A:1+STICKLINE(C>O,O,C,2,0);", "A: unknown function STICKLINE"},
      {"A:DRAWICON(C>O,C,1)*2;", "A: unknown function DRAWICON"},
      // Arguments are evaluated before the call is looked up, and a text is no series.
      {"A:DRAWTEXT(C>O,C,'x')+1;", "A: string values are only valid for supported text drawing functions"},
  };
  for (const auto& c : cases) {
    shared::ParseResult parsed = shared::Parse(c.source, "tdx");
    ASSERT_TRUE(parsed.Diagnostics.empty()) << c.source;
    compiler::CompileResult compiled =
        compiler::Compile(parsed.Program, {}, compiler::Limits{512, 10000, 128, testing::kMaxPeriod});
    ASSERT_TRUE(compiled.Diagnostics.empty()) << c.source;
    auto result = ExecuteWithContext(compiled.Program, FiveDays(), testing::kMaxPeriod, {});
    ASSERT_FALSE(result) << c.source;
    EXPECT_EQ(result.error().Message(), c.want);
  }
}

TEST(Dispatch, EveryFinanceSelectorNeedsItsProvider) {
  // No financial provider is configured, so every selector fails: selectors without an event type
  // report the missing capability, the others ErrUnavailable.
  for (const auto& [selector, spec] : financial::FinanceSelectorRegistry()) {
    ExecutionContext execution;
    execution.Security = "sh600000";
    auto result = testing::RunFormula("tdx", common::Sprintf("A:FINANCE(%d);", selector), FiveDays(), execution);
    ASSERT_FALSE(result) << selector;
    if (spec.EventType.empty()) {
      EXPECT_EQ(result.error().Message(), "A: financial data capability is not configured") << selector;
    } else {
      EXPECT_TRUE(common::Is(result.error(), datacapability::ErrUnavailable)) << result.error().Message();
    }
  }
}

// A formula mixing averages, extrema and statistics with references, window logic and signals
// gives the same numbers in both dialects.
TEST(Dispatch, MixedFamiliesInBothDialects) {
  // The source defines 11 outputs; both dialects must produce the same names and series.
  const std::string source =
      "M:MA(C,2);E:EMA(C,3);HH:HHV(H,3);S:STD(C,3);X:CROSS(C,M);"
      "R:REF(C,1);U:SUM(V,2);B:BARSLAST(C>O);K:COUNT(C<O,2);LC:LONGCROSS(C,M,1);W:SUMBARS(V,500);";
  auto tdx = testing::RunFormula("tdx", source, FiveDays());
  auto ths = testing::RunFormula("ths", source, FiveDays());
  ASSERT_TRUE(tdx) << tdx.error().Message();
  ASSERT_TRUE(ths) << ths.error().Message();
  ASSERT_EQ(tdx->Values.size(), ths->Values.size());
  for (const auto& [name, series] : tdx->Values) EXPECT_EQ(Dump(*series), Dump(*ths->Values.at(name))) << name;
  // R, being REF(C,1), shows closes 10.5, 11.5, 12.5 and 10.5 for bars 1 to 4; M's last value 12
  // then puts bar 5's close at 13.5.
  EXPECT_EQ(Dump(*tdx->Values.at("M")), Dump(S({_, 11, 12, 11.5, 12})));
  EXPECT_EQ(Dump(*tdx->Values.at("R")), Dump(S({_, 10.5, 11.5, 12.5, 10.5})));
  EXPECT_EQ(Dump(*tdx->Values.at("U")), Dump(S({_, 300, 500, 700, 900})));
  EXPECT_EQ(Dump(*tdx->Values.at("B")), Dump(S({0, 0, 0, 1, 0})));
  EXPECT_EQ(Dump(*tdx->Values.at("K")), Dump(S({_, 0, 0, 1, 1})));
  // EMA(C,3) weights each close by 2/(3+1) = 0.5: 10.5, then 0.5*11.5 + 0.5*10.5 = 11, and so on
  // to 0.5*13.5 + 0.5*11.125 = 12.3125.
  EXPECT_EQ(Dump(*tdx->Values.at("E")), Dump(S({10.5, 11, 11.75, 11.125, 12.3125})));
  EXPECT_EQ(Dump(*tdx->Values.at("HH")), Dump(S({11, 12, 13, 13, 14})));
  // STD is the sample deviation: closes 12.5, 10.5 and 13.5 have squared deviations summing to
  // 14/3, and dividing by 2 gives 14/6.
  EXPECT_EQ(Dump(*tdx->Values.at("S")), Dump(S({_, _, 1, 1, std::sqrt(14.0 / 6)})));
  // Bar 5's close 13.5 rises above M's 12 after lying below it at bar 4 (10.5 against 11.5), so
  // CROSS fires there.
  EXPECT_EQ(Dump(*tdx->Values.at("X")), Dump(S({_, _, 0, 0, 1})));
  EXPECT_EQ(Dump(*tdx->Values.at("K")), Dump(S({_, 0, 0, 1, 1})));
  EXPECT_EQ(Dump(*tdx->Values.at("LC")), Dump(S({_, 0, 0, 0, 1})));
}

}  // namespace
}  // namespace runtime
