// The formula actions through toolrelay's standard streams: compile, execute, free, the function
// catalog and the version, with every failure code a frame can reach.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "tests/process.h"
#include "tests/relay.h"

namespace {

using e2e::Frame;
using e2e::Reply;
using e2e::ResultValue;
using e2e::Series;

// Frees a program by its handle; the payload and dialect are left empty.
Frame freeProgram(int64_t handle) { return Frame{.Fn = "formula.free", .Handle = handle}; }

TEST(FormulaActionsTest, VersionAndRegisteredNames) {
  const std::vector<Reply> r = e2e::Serve({{.Fn = "formula.version"}});
  // The first frame gets id 1. The whole line is compared, so the field order in the reply is
  // fixed.
  EXPECT_EQ(r[0].line, R"({"id":1,"ok":true,"code":0,"value":"1.1.1"})");

  // --actions prints one name per line; the trailing newline in each search keeps a name from
  // matching only the start of a longer one.
  const e2e::Outcome actions = e2e::Run(TOOLRELAY_PATH, {"--actions"}, "");
  for (const char* name :
       {"formula.compile\n", "formula.execute\n", "formula.free\n", "formula.functionCatalog\n", "formula.version\n"}) {
    EXPECT_NE(actions.out.find(name), std::string::npos) << name;
  }
}

// Handles come from one counter. The two compiles get 1 and 2; freeing 1 makes executing 1 fail;
// the next compile gets 3, not the freed 1. Freeing an id that was never issued, or freeing one
// twice, still succeeds.
TEST(FormulaActionsTest, CompileInBothDialectsAndIdsAreNeverReused) {
  const std::vector<Reply> r = e2e::Serve({
      e2e::Compile("tdx", "DIF: C - O; DEA: DIF * 2;"),
      e2e::Compile("ths", "X: C;"),
      freeProgram(1),
      e2e::Execute(1, "[]"),
      e2e::Compile("tdx", "X: C;"),
      freeProgram(99),  // never issued
      freeProgram(1),   // already freed
      e2e::Execute(2, "[]"),
  });
  EXPECT_EQ(r[0].line, R"({"id":1,"ok":true,"code":0,"handle":1,"diagnostics":"[]"})");
  EXPECT_EQ(r[1].line, R"({"id":2,"ok":true,"code":0,"handle":2,"diagnostics":"[]"})");
  EXPECT_EQ(r[2].line, R"({"id":3,"ok":true,"code":0})");
  EXPECT_EQ(r[3].line, R"({"id":4,"ok":false,"code":2,"message":"unknown handle"})");
  EXPECT_EQ(r[4].Handle, 3);
  // formula.free reports success even when the handle is unknown.
  EXPECT_EQ(r[5].line, R"({"id":6,"ok":true,"code":0})");
  EXPECT_EQ(r[6].line, R"({"id":7,"ok":true,"code":0})");
  EXPECT_TRUE(r[7].OK) << r[7].line;
  // Handle 2 still runs its own ths program after the other handles changed.
  EXPECT_EQ(e2e::ParseResult(r[7]).Dialect, "ths");
}

TEST(FormulaActionsTest, CompileFailures) {
  struct Row {
    std::string name;
    std::string dialect;
    std::string source;
    int code;
    std::string message;  // exact, or a prefix when it ends in ": "
    std::string firstDiagnostic;
  };
  // Syntax and semantic errors are code 3 with a diagnostic list. An unknown dialect is code 5,
  // and the match is case-sensitive: "TDX" and an empty dialect are both refused, the empty one
  // leaving a trailing space in the message. An empty source is code 2 with an empty diagnostic
  // list.
  const std::vector<Row> rows = {
      {"syntax error", "tdx", "X: C +;", 3, "PAR009: expected expression", "PAR009"},
      {"unknown function in ths", "ths", "X: NOSUCH(C);", 3, "SEM", "SEM"},
      {"dialect in capitals", "TDX", "X: C;", 5, "CFG001: unsupported dialect TDX", "CFG001"},
      {"no dialect", "", "X: C;", 5, "CFG001: unsupported dialect ", "CFG001"},
      {"empty source", "tdx", "", 2, "source is empty", ""},
  };
  std::vector<Frame> frames;
  for (const Row& row : rows) frames.push_back(e2e::Compile(row.dialect, row.source));
  // A good compile after the failures shows which id comes next.
  frames.push_back(e2e::Compile("tdx", "X: C;"));
  const std::vector<Reply> r = e2e::Serve(frames);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    EXPECT_FALSE(r[i].OK) << row.name;
    EXPECT_EQ(r[i].Code, row.code) << row.name;
    // Only a prefix is checked, so "SEM" covers any semantic code the relay chooses.
    EXPECT_TRUE(r[i].Message.starts_with(row.message)) << row.name << ": " << r[i].Message;
    EXPECT_FALSE(r[i].Has("handle")) << row.name;
    EXPECT_FALSE(r[i].Has("value")) << row.name;
    if (row.firstDiagnostic.empty()) {
      EXPECT_EQ(r[i].Diagnostics, "[]") << row.name;
      continue;
    }
    // Every failing diagnostic must be an error with a span that carries an offset.
    ASSERT_TRUE(r[i].Diagnostics.starts_with(R"([{"code":")" + row.firstDiagnostic)) << row.name << r[i].Diagnostics;
    EXPECT_NE(r[i].Diagnostics.find(R"("severity":"error")"), std::string::npos) << row.name;
    EXPECT_NE(r[i].Diagnostics.find(R"("span":{"start":{"offset":)"), std::string::npos) << row.name;
  }
  // None of the failures used up an id.
  EXPECT_EQ(r.back().Handle, 1);
}

// The fixture's 30 bars are sent once bare and once inside an object with a security and options.
TEST(FormulaActionsTest, ExecuteOverAnArrayAndAnObjectOfBars) {
  const std::string bars = e2e::ReadFixture("sample-bars.json");
  ASSERT_FALSE(bars.empty());
  const std::string object = R"({"security":"sz000001","bars":)" + bars + "}";
  const std::vector<Reply> r = e2e::Serve({
      e2e::Compile("tdx", "MID: (H + L) / 2; SPREAD: C - MID, COLORRED;"),
      e2e::Execute(1, bars),
      e2e::Execute(1, object, R"({"mode":"screening","security":"sz000001","period":"day"})"),
  });
  ASSERT_TRUE(r[1].OK) << r[1].line;
  EXPECT_EQ(r[1].Code, 0);
  EXPECT_FALSE(r[1].Has("message"));
  // For a program without look-ahead functions, the wrapping object and the screening options
  // leave the result unchanged.
  EXPECT_EQ(r[2].Value, r[1].Value);
  const ResultValue result = e2e::ParseResult(r[1]);
  EXPECT_EQ(result.Dialect, "tdx");
  ASSERT_TRUE(result.Values.contains("SPREAD"));
  const Series& spread = result.Values.at("SPREAD");
  ASSERT_EQ(spread.Values.size(), 30u);
  // First bar: high 10.2, low 9.94, close 10.12.
  EXPECT_NEAR(spread.Values[0], 10.12 - (10.2 + 9.94) / 2, 1e-9);
  EXPECT_TRUE(spread.Valid[0]);
  // MID is plotted first, and COLORRED gives SPREAD a color entry.
  EXPECT_NE(r[1].Value.find(R"("plots":[{"id":"MID")"), std::string::npos);
  EXPECT_NE(r[1].Value.find(R"("color":)"), std::string::npos);
}

// Makes n bars one minute apart with identical prices; n = 2 gives times 1700000000 and
// 1700000060. The time is computed in int64_t.
std::string generatedBars(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += R"({"time":)" + std::to_string(1700000000 + int64_t{i} * 60) +
           R"(,"open":10,"high":11,"low":9,"close":10.5,"volume":100,"amount":1000})";
  }
  return out + "]";
}

// 100 statements of 50 terms: 100 x 99 = 9900 expression nodes.
std::string wideFormula() {
  // Each statement is "Xs: C+C+...+C" with 50 leaves joined by 49 additions, which is 99 nodes.
  std::string source;
  for (int s = 0; s < 100; ++s) {
    source += "X" + std::to_string(s) + ": C";
    for (int t = 1; t < 50; ++t) source += "+C";
    source += ";\n";
  }
  return source;
}

TEST(FormulaActionsTest, EveryFailureCodeOfExecute) {
  struct Row {
    std::string name;
    Frame frame;
    int code;
    std::string message;  // exact, or a prefix when it ends in ": "
  };
  // Programs: 1 plain, 2 with a look-ahead function, 3 wide, 4 reading financial data.
  const std::vector<Frame> setup = {
      e2e::Compile("tdx", "X: C - O;"),
      e2e::Compile("tdx", "X: REFX(C, 1);"),
      e2e::Compile("tdx", wideFormula()),
      e2e::Compile("tdx", "X: FINANCE(7);"),
  };
  // One well-formed bar, reused wherever a row tests something other than the bars.
  const std::string good = R"([{"time":1700000000,"open":10,"high":11,"low":9,"close":10.5,"volume":100,"amount":1000}])";
  // Handle 0, -1 and 50 are all unknown. Malformed bars and options are code 2, an unknown mode is
  // code 5, and the limits and run-time refusals are code 4. Program 3 with 5051 bars estimates
  // 5051 x 9900 = 50,004,900 cells, just over 50,000,000.
  const std::vector<Row> rows = {
      {"no handle", Frame{.Fn = "formula.execute", .Payload = good}, 2, "unknown handle"},
      {"negative handle", e2e::Execute(-1, good), 2, "unknown handle"},
      {"handle never issued", e2e::Execute(50, good), 2, "unknown handle"},
      {"no market data", e2e::Execute(1, ""), 2, "market data is neither a bar array nor an object with `bars`: "},
      {"market data as a string", e2e::Execute(1, R"("bars")"), 2,
       "market data is neither a bar array nor an object with `bars`: "},
      {"not an array of bars", e2e::Execute(1, "[1,2]"), 2, "market data is not a JSON array of bars: "},
      {"fractional time", e2e::Execute(1, R"([{"time":1.5}])"), 2, "market data is not a JSON array of bars: "},
      {"a second value after the bars", e2e::Execute(1, good + "]"), 2, "market data is not a JSON array of bars: "},
      {"options of blanks", e2e::Execute(1, good, " "), 2, "options is not valid JSON: "},
      {"options not an object", e2e::Execute(1, good, "[]"), 2, "options is not valid JSON: "},
      {"mode not offered", e2e::Execute(1, good, R"({"mode":"Chart"})"), 5, "unsupported execution mode Chart"},
      {"look-ahead in screening", e2e::Execute(2, good, R"({"mode":"screening"})"), 4,
       "future functions are disabled for screening and backtest execution"},
      {"look-ahead in backtest", e2e::Execute(2, good, R"({"mode":"backtest"})"), 4,
       "future functions are disabled for screening and backtest execution"},
      {"series-cell limit", e2e::Execute(3, generatedBars(5051)), 4,
       "estimated series cells exceed limit 50000000 (5051 bars x 9900 nodes)"},
      {"bars out of order", e2e::Execute(1, R"([{"time":2},{"time":1}])"), 4, ""},
      {"financial data is not configured", e2e::Execute(4, good), 4, "X: financial data capability is not configured"},
  };
  std::vector<Frame> frames = setup;
  for (const Row& row : rows) frames.push_back(row.frame);
  // Below the cell limit the wide program runs.
  frames.push_back(e2e::Execute(3, generatedBars(5050)));
  // The look-ahead program that screening and backtest refuse still runs in the default mode.
  frames.push_back(e2e::Execute(2, good));
  const std::vector<Reply> r = e2e::Serve(frames);
  // The four setup compiles must take handles 1 to 4, as the rows assume.
  for (size_t i = 0; i < setup.size(); ++i) ASSERT_EQ(r[i].Handle, static_cast<int64_t>(i) + 1) << r[i].line;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Reply& reply = r[setup.size() + i];
    EXPECT_FALSE(reply.OK) << row.name;
    EXPECT_EQ(reply.Code, row.code) << row.name << ": " << reply.line;
    // An empty expected message, or one ending in ": ", must be a strict prefix, so the relay has
    // to add a detail after it.
    if (row.message.empty() || row.message.ends_with(": ")) {
      EXPECT_TRUE(reply.Message.starts_with(row.message)) << row.name << ": " << reply.Message;
      EXPECT_GT(reply.Message.size(), row.message.size()) << row.name;
    } else {
      EXPECT_EQ(reply.Message, row.message) << row.name;
    }
    EXPECT_FALSE(reply.Has("value")) << row.name;
    EXPECT_FALSE(reply.Has("handle")) << row.name;
  }
  // The reply is large, so only its first 200 characters are shown on failure.
  EXPECT_TRUE(r[r.size() - 2].OK) << r[r.size() - 2].line.substr(0, 200);
  EXPECT_TRUE(r.back().OK) << r.back().line;
}

TEST(FormulaActionsTest, FunctionCatalog) {
  const std::vector<Reply> r = e2e::Serve({
      {.Fn = "formula.functionCatalog", .Dialect = "tdx"},
      {.Fn = "formula.functionCatalog", .Dialect = "ths"},
      {.Fn = "formula.functionCatalog", .Dialect = "x"},
      {.Fn = "formula.functionCatalog"},
  });
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(r[i].OK) << r[i].line.substr(0, 200);
    // Only these four fields are read. Lenient decoding lets the extra fields of an entry, such as
    // integerArguments, pass.
    struct Row {
      std::string Name;
      int64_t Arity = 0;
      bool Future = false;
      std::string Evidence;
      static constexpr auto JsonFields() {
        using common::json::Field;
        return std::tuple{Field("name", &Row::Name), Field("arity", &Row::Arity), Field("future", &Row::Future),
                          Field("evidence", &Row::Evidence)};
      }
    };
    std::vector<Row> rows;
    ASSERT_TRUE(common::json::Decode(r[i].Value, rows, common::json::Policy::kLenient));
    ASSERT_FALSE(rows.empty());
    // A strict order means the catalog is sorted by name and has no duplicates.
    for (size_t k = 1; k < rows.size(); ++k) EXPECT_LT(rows[k - 1].Name, rows[k].Name);
    EXPECT_EQ(rows[0].Evidence, "official-documented");
  }
  // REFX is listed as a look-ahead function whose second argument (index 1) is a non-negative
  // integer that may be dynamic.
  EXPECT_NE(r[0].Value.find(R"({"name":"REFX","arity":2,"integerArguments":[{"index":1,"dynamic":true,"minimum":0}],"future":true,)"),
            std::string::npos);
  // The tdx catalog is longer than the ths one.
  EXPECT_GT(r[0].Value.size(), r[1].Value.size());
  // An unknown dialect and a missing one both fail with code 5 and no value.
  EXPECT_EQ(r[2].line, R"({"id":3,"ok":false,"code":5,"message":"unsupported dialect x"})");
  EXPECT_EQ(r[3].line, R"({"id":4,"ok":false,"code":5,"message":"unsupported dialect "})");
}

}  // namespace

namespace {

// Every look-ahead built-in makes the whole program refused in screening and backtest, also when
// it is reached only through another statement; in the default mode it runs.
TEST(FormulaActionsTest, LookAheadFunctionsUnderRefusingPolicies) {
  // The last source reaches REFX only through A, so the refusal must follow references between
  // statements.
  const std::vector<std::string> sources = {
      "X: BARSNEXT(C > O);",     "X: CONST(C);",         "X: ALIGNRIGHT(C);",
      "X: BACKSET(C > O, 2);",   "X: FILTERX(C > O, 2);", "X: REFX(C, 1);",
      "X: XMA(C, 3);",           "A: REFX(C, 2); B: A + 1;",
  };
  const std::string bars = e2e::ReadFixture("sample-bars.json");
  std::vector<Frame> frames;
  for (size_t i = 0; i < sources.size(); ++i) {
    // Only compiles take ids, so source i gets handle i + 1, even though four frames are sent for
    // each source.
    const auto handle = static_cast<int64_t>(i) + 1;
    frames.push_back(e2e::Compile("tdx", sources[i]));
    frames.push_back(e2e::Execute(handle, bars, R"({"mode":"screening"})"));
    frames.push_back(e2e::Execute(handle, bars, R"({"mode":"backtest"})"));
    frames.push_back(e2e::Execute(handle, bars));
  }
  const std::vector<Reply> r = e2e::Serve(frames);
  for (size_t i = 0; i < sources.size(); ++i) {
    // Each source owns four replies in a row: compile, screening, backtest, default mode.
    const Reply* reply = &r[4 * i];
    ASSERT_TRUE(reply[0].OK) << sources[i] << ": " << reply[0].line;
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(reply[k].Code, 4) << sources[i];
      EXPECT_EQ(reply[k].Message, "future functions are disabled for screening and backtest execution") << sources[i];
    }
    EXPECT_TRUE(reply[3].OK) << sources[i] << ": " << reply[3].Message;
  }
}

}  // namespace
