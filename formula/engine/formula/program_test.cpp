/*
 * Tests compiling and running formula programs, and the function catalog. Compile is checked stage
 * by stage: dialect, parameter names and values, limits and their defaults, and the parser and
 * compiler diagnostics, including which stage reports when several would fail. ExecuteContext is
 * checked for its result, for the policy on look-ahead programs and unknown modes, for the bar and
 * series-cell limits, and for passing the evaluator's bar validation on. FunctionCatalog is
 * checked against each dialect's signature table and for its JSON form.
 */
#include "formula/engine/formula/program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/format.h"
#include "common/json_writer.h"
#include "formula/engine/formula/catalog.h"
#include "formula/functions/tdx/catalog.h"
#include "formula/functions/ths/catalog.h"

namespace formula {
namespace {

// Dialect names are compared exactly, so upper case, empty and unknown names each give a single
// CFG001 error. That error has an empty Dialect and a zero span because no dialect was accepted.
TEST(CompileTest, DialectNotOffered) {
  for (const std::string dialect : {"TDX", "", "x"}) {
    const CompileOutput out = Compile("X: C;", CompileOptions{.Dialect = dialect});
    EXPECT_EQ(out.Program, nullptr);
    ASSERT_EQ(out.Diagnostics.size(), 1u) << dialect;
    const diagnostic::Diagnostic& d = out.Diagnostics[0];
    EXPECT_EQ(d.Code, "CFG001");
    EXPECT_EQ(d.Message, "unsupported dialect " + dialect);
    EXPECT_EQ(d.Severity, "error");
    EXPECT_EQ(d.Dialect, "");
    EXPECT_EQ(d.Span, span::Span{});
  }
}

TEST(CompileTest, Parameters) {
  struct Row {
    std::string name;
    std::string dialect;
    std::string raw;
    double value;
    std::string source;
    std::string code;  // empty: the program compiles
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Names are trimmed and upper-cased, so " n " is used as N. A name that fails the name test is
  // quoted raw, while conflicts and non-finite values quote the upper-cased name. DATE conflicts
  // in tdx only.
  const std::vector<Row> rows = {
      {"blanks around and lower case", "tdx", " n ", 2, "X: C + N;", "", ""},
      {"underscore and digit", "tdx", "_x1", 2, "X: C + _X1;", "", ""},
      {"Chinese name", "ths", "周期", 2, "X: C + 周期;", "", ""},
      {"leading digit", "tdx", "1N", 2, "X: C;", "CFG002", "invalid parameter name 1N"},
      {"empty name", "tdx", "", 2, "X: C;", "CFG002", "invalid parameter name "},
      {"blank name keeps the raw text", "tdx", "  ", 2, "X: C;", "CFG002", "invalid parameter name   "},
      {"market field in tdx", "tdx", "close", 2, "X: C;", "CFG005", "parameter name conflicts with market field CLOSE"},
      {"market field in ths", "ths", "close", 2, "X: C;", "CFG005", "parameter name conflicts with market field CLOSE"},
      {"calendar name in tdx", "tdx", "date", 2, "X: C;", "CFG005", "parameter name conflicts with market field DATE"},
      {"calendar name in ths is free", "ths", "date", 2, "X: C + DATE;", "", ""},
      {"NaN", "tdx", "n", nan, "X: C;", "CFG003", "parameter N must be finite"},
      {"infinity", "ths", "n", -inf, "X: C;", "CFG003", "parameter N must be finite"},
      {"a faulty source is not reached", "tdx", "n", nan, "X: C +;", "CFG003", "parameter N must be finite"},
  };
  // Each row supplies one parameter. The row with a broken source yields only CFG003, which shows
  // that the parameters are checked before parsing.
  for (const Row& row : rows) {
    const CompileOutput out =
        Compile(row.source, CompileOptions{.Dialect = row.dialect, .Parameters = {{row.raw, row.value}}});
    if (row.code.empty()) {
      EXPECT_NE(out.Program, nullptr) << row.name;
      EXPECT_TRUE(out.Diagnostics.empty()) << row.name;
      continue;
    }
    // Parameter diagnostics carry the requested dialect but no span, since they point at no source
    // text.
    EXPECT_EQ(out.Program, nullptr) << row.name;
    ASSERT_EQ(out.Diagnostics.size(), 1u) << row.name;
    EXPECT_EQ(out.Diagnostics[0].Code, row.code) << row.name;
    EXPECT_EQ(out.Diagnostics[0].Message, row.message) << row.name;
    EXPECT_EQ(out.Diagnostics[0].Dialect, row.dialect) << row.name;
    EXPECT_EQ(out.Diagnostics[0].Span, span::Span{}) << row.name;
  }
}

// weekofyear must not be refused as a market-field name in either dialect; only the absence of
// CFG005 is checked.
TEST(CompileTest, WeekOfYearIsNotReservedHere) {
  for (const char* dialect : {"tdx", "ths"}) {
    const CompileOutput out = Compile("X: C;", CompileOptions{.Dialect = dialect, .Parameters = {{"weekofyear", 1}}});
    for (const auto& d : out.Diagnostics) EXPECT_NE(d.Code, "CFG005") << dialect;
  }
}

// Zero limit fields become their defaults, so empty Limits equal DefaultLimits, and setting
// MaxBars alone keeps MaxStatements at 512.
TEST(CompileTest, Limits) {
  const CompileOutput defaults = Compile("X: C;", CompileOptions{.Dialect = "tdx"});
  ASSERT_NE(defaults.Program, nullptr);
  EXPECT_EQ(defaults.Program->Limits(), DefaultLimits());

  const CompileOutput some = Compile("X: C;", CompileOptions{.Dialect = "tdx", .Limits = {.MaxBars = 7}});
  ASSERT_NE(some.Program, nullptr);
  EXPECT_EQ(some.Program->Limits().MaxBars, 7);
  EXPECT_EQ(some.Program->Limits().MaxStatements, 512);

  // A negative limit gives CFG004, carrying the dialect, and no program.
  const CompileOutput negative = Compile("X: C;", CompileOptions{.Dialect = "tdx", .Limits = {.MaxBars = -1}});
  EXPECT_EQ(negative.Program, nullptr);
  ASSERT_EQ(negative.Diagnostics.size(), 1u);
  EXPECT_EQ(negative.Diagnostics[0].Code, "CFG004");
  EXPECT_EQ(negative.Diagnostics[0].Message, "resource limits cannot be negative");
  EXPECT_EQ(negative.Diagnostics[0].Dialect, "tdx");

  // Parsing comes before the limits.
  const CompileOutput syntax = Compile("X: C +;", CompileOptions{.Dialect = "tdx", .Limits = {.MaxBars = -1}});
  EXPECT_EQ(syntax.Program, nullptr);
  ASSERT_FALSE(syntax.Diagnostics.empty());
  for (const auto& d : syntax.Diagnostics) EXPECT_NE(d.Code, "CFG004");

  // The compiler receives the limits: one statement too many.
  const CompileOutput tight = Compile("X: C; Y: O;", CompileOptions{.Dialect = "tdx", .Limits = {.MaxStatements = 1}});
  EXPECT_EQ(tight.Program, nullptr);
  EXPECT_FALSE(tight.Diagnostics.empty());
}

TEST(CompileTest, ParserAndCompilerDiagnosticsComeBack) {
  // Parser diagnostics have codes beginning with PAR.
  const CompileOutput parse = Compile("X: (C;", CompileOptions{.Dialect = "tdx"});
  EXPECT_EQ(parse.Program, nullptr);
  ASSERT_FALSE(parse.Diagnostics.empty());
  EXPECT_EQ(parse.Diagnostics[0].Code.substr(0, 3), "PAR");

  // Compiler diagnostics for an unknown function carry the requested dialect.
  const CompileOutput unknown = Compile("X: NOSUCHFN(C);", CompileOptions{.Dialect = "ths"});
  EXPECT_EQ(unknown.Program, nullptr);
  ASSERT_FALSE(unknown.Diagnostics.empty());
  EXPECT_EQ(unknown.Diagnostics[0].Dialect, "ths");
}

// Prices rise by 0.01 per bar and wrap every 100 bars, and bars are 60 seconds apart, so times
// strictly increase. The close sits 0.1 above the open, as the execute test relies on.
std::vector<market::Bar> risingBars(int n) {
  std::vector<market::Bar> bars(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double p = 10 + i % 100 * 0.01;
    bars[static_cast<size_t>(i)] = market::Bar{1700000000 + int64_t{i} * 60, p, p + 0.5, p - 0.5, p + 0.1, 1000, 10000};
  }
  return bars;
}

// Compiles as tdx and records a test failure on any diagnostic. The returned program may still be
// null, so callers assert on it.
std::shared_ptr<const Program> mustCompile(std::string_view source, const Limits& limits = {}) {
  CompileOutput out = Compile(source, CompileOptions{.Dialect = "tdx", .Limits = limits});
  EXPECT_TRUE(out.Diagnostics.empty()) << source;
  return out.Program;
}

TEST(ExecuteTest, RunsAndReportsTheEvaluatorsResult) {
  auto program = mustCompile("X: C - O; Y: X * 2;");
  ASSERT_NE(program, nullptr);
  auto result = program->ExecuteContext(common::Context::Background(), MarketDataFromBars(risingBars(3)), {});
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->Dialect, "tdx");
  ASSERT_TRUE(result->Values.contains("Y"));
  const value::FloatSeries& y = *result->Values.at("Y");
  ASSERT_EQ(y.Len(), 3);
  // C - O is 0.1 at every bar, so Y at the third bar is 0.2, compared with a tolerance for
  // floating-point error.
  EXPECT_NEAR(y.Values[2], 0.2, 1e-9);
}

TEST(ExecuteTest, Policy) {
  auto lookAhead = mustCompile("X: REFX(C, 1);");
  ASSERT_NE(lookAhead, nullptr);
  ASSERT_TRUE(lookAhead->IR().HasFuture);
  const market::MarketData none = MarketDataFromBars({});
  const market::MarketData some = MarketDataFromBars(risingBars(5));
  for (const char* mode : {"screening", "backtest"}) {
    // The policy comes before everything else, even with no bars.
    auto refused = lookAhead->ExecuteContext(common::Context::Background(), none, ExecuteOptions{.Mode = mode});
    ASSERT_FALSE(refused);
    // The refusal is matched both by its kind, through common::Is, and by its exact text.
    EXPECT_TRUE(common::Is(refused.error(), ErrFutureFunctionDisallowed));
    EXPECT_EQ(refused.error().Message(), "future functions are disabled for screening and backtest execution");
  }
  // Both "chart" and the empty mode let a look-ahead program run.
  for (const char* mode : {"chart", ""}) {
    auto ran = lookAhead->ExecuteContext(common::Context::Background(), some, ExecuteOptions{.Mode = mode});
    EXPECT_TRUE(ran) << mode << ": " << ran.error().Message();
  }
  // A program without look-ahead runs under screening.
  auto plain = mustCompile("X: C;");
  auto screened = plain->ExecuteContext(common::Context::Background(), some, ExecuteOptions{.Mode = "screening"});
  EXPECT_TRUE(screened);

  // Modes are compared case-sensitively, and the unknown mode is quoted in the message.
  auto capital = plain->ExecuteContext(common::Context::Background(), some, ExecuteOptions{.Mode = "Chart"});
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error().Message(), "unsupported execution mode \"Chart\"");
}

// With the default limits, 200000 bars pass and one more fails, so the limit itself is allowed.
TEST(ExecuteTest, BarLimit) {
  auto program = mustCompile("X: C;");
  ASSERT_NE(program, nullptr);
  std::vector<market::Bar> bars = risingBars(200000);
  EXPECT_TRUE(program->ExecuteContext(common::Context::Background(), MarketDataFromBars(bars), {}));
  // The extra bar comes 60 seconds after the last one, so only the count changes.
  bars.push_back(market::Bar{bars.back().Time + 60, 10, 11, 9, 10, 1, 1});
  auto over = program->ExecuteContext(common::Context::Background(), MarketDataFromBars(bars), {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "bar count 200001 exceeds limit 200000");
}

// The cell limit is set to nodes × 6 − 1, so 5 bars fit and 6 bars exceed it by one cell. With 4
// nodes the limit is 23: 5 bars need 20 cells and 6 bars need 24.
TEST(ExecuteTest, SeriesCellLimit) {
  auto probe = mustCompile("X: C + O * H;");
  ASSERT_NE(probe, nullptr);
  // The node count is read from a probe compile of the same source rather than written into the
  // test.
  const int64_t nodes = probe->IR().NodeCount;
  ASSERT_GT(nodes, 0);
  auto program = mustCompile("X: C + O * H;", Limits{.MaxSeriesCells = nodes * 5 + nodes - 1});
  EXPECT_TRUE(program->ExecuteContext(common::Context::Background(), MarketDataFromBars(risingBars(5)), {}));
  auto over = program->ExecuteContext(common::Context::Background(), MarketDataFromBars(risingBars(6)), {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), common::Sprintf("estimated series cells exceed limit %d (%d bars x %d nodes)",
                                                    nodes * 6 - 1, 6, nodes));
}

TEST(ExecuteTest, EvaluatorValidatesTheBars) {
  auto program = mustCompile("X: C;");
  std::vector<market::Bar> bars = risingBars(3);
  // Giving the third bar the second bar's time makes the data invalid. The evaluator detects this,
  // and ExecuteContext passes the failure on.
  bars[2].Time = bars[1].Time;
  EXPECT_FALSE(program->ExecuteContext(common::Context::Background(), MarketDataFromBars(bars), {}));
}

TEST(FunctionCatalogTest, Dialects) {
  struct Row {
    std::string dialect;
    const signature::Catalog& catalog;
  };
  const std::vector<Row> rows = {{"tdx", functions::tdx::Signatures()}, {"ths", functions::ths::Signatures()}};
  for (const Row& row : rows) {
    auto list = FunctionCatalog(row.dialect);
    ASSERT_TRUE(list) << row.dialect;
    ASSERT_EQ(list->size(), row.catalog.size());
    // Strictly increasing names mean the list is sorted and holds no name twice.
    for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1].Name, (*list)[i].Name);
    for (const FunctionInfo& info : *list) {
      // at() throws when a listed name is missing from the signature table, which fails the test.
      const signature::Signature& sig = row.catalog.at(info.Name);
      EXPECT_EQ(info.Arity, sig.Arity);
      EXPECT_EQ(info.Arguments.size(), sig.IntegerArgs.size());
      EXPECT_EQ(info.NumericArguments.size(), sig.NumericArgs.size());
      EXPECT_EQ(info.Future, sig.Future);
      EXPECT_EQ(info.Evidence, sig.Evidence);
    }
  }
  // find reports a missing name as a test failure and returns an empty FunctionInfo, so the checks
  // can go on.
  auto tdx = FunctionCatalog("tdx");
  auto find = [&](std::string_view name) {
    for (const FunctionInfo& info : *tdx) {
      if (info.Name == name) return info;
    }
    ADD_FAILURE() << name;
    return FunctionInfo{};
  };
  EXPECT_EQ(find("EXPMA").Arity, 2);  // aliases are rows of their own
  // A function without constraints has neither argument key.
  EXPECT_EQ(*common::json::Encode(find("ABS")),
            R"({"name":"ABS","arity":1,"future":false,"evidence":"official-documented"})");
  // REFX looks ahead, so its row is marked Future.
  EXPECT_TRUE(find("REFX").Future);
}

// Integer arguments always show index, dynamic and minimum, while maximum and the other keys
// appear only when set. Numeric arguments keep their given order rather than being sorted by
// index, 1e21 is written as 1e+21, and evidence is written even when empty.
TEST(FunctionCatalogTest, JsonForm) {
  struct Row {
    FunctionInfo info;
    std::string json;
  };
  const std::vector<Row> rows = {
      {FunctionInfo{.Name = "REFX", .Arity = 2, .Arguments = {{.Index = 1, .Dynamic = true}}, .Future = true,
                    .Evidence = "official-documented"},
       R"({"name":"REFX","arity":2,"integerArguments":[{"index":1,"dynamic":true,"minimum":0}],"future":true,)"
       R"("evidence":"official-documented"})"},
      {FunctionInfo{.Name = "F",
                    .Arity = 3,
                    .Arguments = {{.Index = 0, .Minimum = 1, .Maximum = 9, .IgnoreMaxPeriod = true, .Allowed = {1, 3},
                                   .NonPositiveMeansAll = true}},
                    .NumericArguments = {{.Index = 2, .Minimum = 0.5, .ExclusiveMinimum = true},
                                         {.Index = 1, .Dynamic = true, .Maximum = 1e21, .ExclusiveMaximum = true}}},
       R"({"name":"F","arity":3,"integerArguments":[{"index":0,"dynamic":false,"minimum":1,"maximum":9,)"
       R"("ignoreMaxPeriod":true,"allowed":[1,3],"nonPositiveMeansAll":true}],"numericArguments":[{"index":2,)"
       R"("dynamic":false,"minimum":0.5,"exclusiveMinimum":true},{"index":1,"dynamic":true,"maximum":1e+21,)"
       R"("exclusiveMaximum":true}],"future":false,"evidence":""})"},
  };
  for (const Row& row : rows) EXPECT_EQ(*common::json::Encode(row.info), row.json);
}

// The catalog refuses the same names that Compile refuses, and its message text is compared
// exactly.
TEST(FunctionCatalogTest, UnsupportedDialect) {
  for (const char* dialect : {"x", "TDX", ""}) {
    auto list = FunctionCatalog(dialect);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().Message(), std::string("unsupported dialect ") + dialect);
  }
}

}  // namespace
}  // namespace formula
