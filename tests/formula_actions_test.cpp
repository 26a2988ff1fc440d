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

namespace {

struct Frame {
  uint64_t ID = 0;
  std::string Fn;
  std::string Dialect;
  std::string Source;
  int64_t Handle = 0;
  std::string Options;
  std::string Payload;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("id", &Frame::ID),
                      Field("fn", &Frame::Fn),
                      Field("dialect", &Frame::Dialect, kOmitEmpty),
                      Field("source", &Frame::Source, kOmitEmpty),
                      Field("handle", &Frame::Handle, kOmitEmpty),
                      Field("options", &Frame::Options, kOmitEmpty),
                      Field("payload", &Frame::Payload, kOmitEmpty)};
  }
};

struct Reply {
  uint64_t ID = 0;
  bool OK = false;
  int Code = -1;
  std::string Message;
  std::string Value;
  int64_t Handle = 0;
  std::string Diagnostics;
  std::string line;  // as written

  bool Has(std::string_view key) const { return line.find("\"" + std::string(key) + "\":") != std::string::npos; }

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("id", &Reply::ID),         Field("ok", &Reply::OK),
                      Field("code", &Reply::Code),     Field("message", &Reply::Message),
                      Field("value", &Reply::Value),   Field("handle", &Reply::Handle),
                      Field("diagnostics", &Reply::Diagnostics)};
  }
};

// serve runs one toolrelay over the frames (numbered from 1) and gives one reply per frame.
std::vector<Reply> serve(std::vector<Frame> frames) {
  std::string input;
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].ID = i + 1;
    input += *common::json::Encode(frames[i]) + "\n";
  }
  const e2e::Outcome o = e2e::Run(TOOLRELAY_PATH, {}, input);
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<Reply> replies;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    Reply r;
    auto decoded = common::json::Decode(line, r, common::json::Policy::kStrict);
    EXPECT_TRUE(decoded) << line;
    r.line = line;
    replies.push_back(std::move(r));
  }
  EXPECT_EQ(replies.size(), frames.size()) << o.out;
  for (size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].ID, i + 1);
  replies.resize(frames.size());
  return replies;
}

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Frame compile(std::string dialect, std::string source) {
  return Frame{.Fn = "formula.compile", .Dialect = std::move(dialect), .Source = std::move(source)};
}
Frame execute(int64_t handle, std::string payload, std::string options = "") {
  return Frame{.Fn = "formula.execute", .Handle = handle, .Options = std::move(options), .Payload = std::move(payload)};
}
Frame freeProgram(int64_t handle) { return Frame{.Fn = "formula.free", .Handle = handle}; }

// A parsed "value" of formula.execute.
struct Series {
  std::vector<double> Values;
  std::vector<bool> Valid;
  static constexpr auto JsonFields() {
    return std::tuple{common::json::Field("values", &Series::Values), common::json::Field("valid", &Series::Valid)};
  }
};
struct ResultValue {
  std::string Dialect;
  std::map<std::string, Series> Values;
  static constexpr auto JsonFields() {
    return std::tuple{common::json::Field("dialect", &ResultValue::Dialect),
                      common::json::Field("values", &ResultValue::Values)};
  }
};

ResultValue parseResult(const Reply& r) {
  ResultValue v;
  auto decoded = common::json::Decode(r.Value, v, common::json::Policy::kLenient);
  EXPECT_TRUE(decoded) << r.Value.substr(0, 200);
  return v;
}

TEST(FormulaActionsTest, VersionAndRegisteredNames) {
  const std::vector<Reply> r = serve({{.Fn = "formula.version"}});
  EXPECT_EQ(r[0].line, R"({"id":1,"ok":true,"code":0,"value":"1.1.1"})");

  const e2e::Outcome actions = e2e::Run(TOOLRELAY_PATH, {"--actions"}, "");
  for (const char* name :
       {"formula.compile\n", "formula.execute\n", "formula.free\n", "formula.functionCatalog\n", "formula.version\n"}) {
    EXPECT_NE(actions.out.find(name), std::string::npos) << name;
  }
}

TEST(FormulaActionsTest, CompileInBothDialectsAndIdsAreNeverReused) {
  const std::vector<Reply> r = serve({
      compile("tdx", "DIF: C - O; DEA: DIF * 2;"),
      compile("ths", "X: C;"),
      freeProgram(1),
      execute(1, "[]"),
      compile("tdx", "X: C;"),
      freeProgram(99),  // never issued
      freeProgram(1),   // already freed
      execute(2, "[]"),
  });
  EXPECT_EQ(r[0].line, R"({"id":1,"ok":true,"code":0,"handle":1,"diagnostics":"[]"})");
  EXPECT_EQ(r[1].line, R"({"id":2,"ok":true,"code":0,"handle":2,"diagnostics":"[]"})");
  EXPECT_EQ(r[2].line, R"({"id":3,"ok":true,"code":0})");
  EXPECT_EQ(r[3].line, R"({"id":4,"ok":false,"code":2,"message":"unknown handle"})");
  EXPECT_EQ(r[4].Handle, 3);
  EXPECT_EQ(r[5].line, R"({"id":6,"ok":true,"code":0})");
  EXPECT_EQ(r[6].line, R"({"id":7,"ok":true,"code":0})");
  EXPECT_TRUE(r[7].OK) << r[7].line;
  EXPECT_EQ(parseResult(r[7]).Dialect, "ths");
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
  const std::vector<Row> rows = {
      {"syntax error", "tdx", "X: C +;", 3, "PAR009: expected expression", "PAR009"},
      {"unknown function in ths", "ths", "X: NOSUCH(C);", 3, "SEM", "SEM"},
      {"dialect in capitals", "TDX", "X: C;", 5, "CFG001: unsupported dialect TDX", "CFG001"},
      {"no dialect", "", "X: C;", 5, "CFG001: unsupported dialect ", "CFG001"},
      {"empty source", "tdx", "", 2, "source is empty", ""},
  };
  std::vector<Frame> frames;
  for (const Row& row : rows) frames.push_back(compile(row.dialect, row.source));
  frames.push_back(compile("tdx", "X: C;"));
  const std::vector<Reply> r = serve(frames);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    EXPECT_FALSE(r[i].OK) << row.name;
    EXPECT_EQ(r[i].Code, row.code) << row.name;
    EXPECT_TRUE(r[i].Message.starts_with(row.message)) << row.name << ": " << r[i].Message;
    EXPECT_FALSE(r[i].Has("handle")) << row.name;
    EXPECT_FALSE(r[i].Has("value")) << row.name;
    if (row.firstDiagnostic.empty()) {
      EXPECT_EQ(r[i].Diagnostics, "[]") << row.name;
      continue;
    }
    ASSERT_TRUE(r[i].Diagnostics.starts_with(R"([{"code":")" + row.firstDiagnostic)) << row.name << r[i].Diagnostics;
    EXPECT_NE(r[i].Diagnostics.find(R"("severity":"error")"), std::string::npos) << row.name;
    EXPECT_NE(r[i].Diagnostics.find(R"("span":{"start":{"offset":)"), std::string::npos) << row.name;
  }
  // None of the failures used up an id.
  EXPECT_EQ(r.back().Handle, 1);
}

TEST(FormulaActionsTest, ExecuteOverAnArrayAndAnObjectOfBars) {
  const std::string bars = readFixture("sample-bars.json");
  ASSERT_FALSE(bars.empty());
  const std::string object = R"({"security":"sz000001","bars":)" + bars + "}";
  const std::vector<Reply> r = serve({
      compile("tdx", "MID: (H + L) / 2; SPREAD: C - MID, COLORRED;"),
      execute(1, bars),
      execute(1, object, R"({"mode":"screening","security":"sz000001","period":"day"})"),
  });
  ASSERT_TRUE(r[1].OK) << r[1].line;
  EXPECT_EQ(r[1].Code, 0);
  EXPECT_FALSE(r[1].Has("message"));
  EXPECT_EQ(r[2].Value, r[1].Value);
  const ResultValue result = parseResult(r[1]);
  EXPECT_EQ(result.Dialect, "tdx");
  ASSERT_TRUE(result.Values.contains("SPREAD"));
  const Series& spread = result.Values.at("SPREAD");
  ASSERT_EQ(spread.Values.size(), 30u);
  // First bar: high 10.2, low 9.94, close 10.12.
  EXPECT_NEAR(spread.Values[0], 10.12 - (10.2 + 9.94) / 2, 1e-9);
  EXPECT_TRUE(spread.Valid[0]);
  EXPECT_NE(r[1].Value.find(R"("plots":[{"id":"MID")"), std::string::npos);
  EXPECT_NE(r[1].Value.find(R"("color":)"), std::string::npos);
}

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
      compile("tdx", "X: C - O;"),
      compile("tdx", "X: REFX(C, 1);"),
      compile("tdx", wideFormula()),
      compile("tdx", "X: FINANCE(7);"),
  };
  const std::string good = R"([{"time":1700000000,"open":10,"high":11,"low":9,"close":10.5,"volume":100,"amount":1000}])";
  const std::vector<Row> rows = {
      {"no handle", Frame{.Fn = "formula.execute", .Payload = good}, 2, "unknown handle"},
      {"negative handle", execute(-1, good), 2, "unknown handle"},
      {"handle never issued", execute(50, good), 2, "unknown handle"},
      {"no market data", execute(1, ""), 2, "market data is neither a bar array nor an object with `bars`: "},
      {"market data as a string", execute(1, R"("bars")"), 2,
       "market data is neither a bar array nor an object with `bars`: "},
      {"not an array of bars", execute(1, "[1,2]"), 2, "market data is not a JSON array of bars: "},
      {"fractional time", execute(1, R"([{"time":1.5}])"), 2, "market data is not a JSON array of bars: "},
      {"a second value after the bars", execute(1, good + "]"), 2, "market data is not a JSON array of bars: "},
      {"options of blanks", execute(1, good, " "), 2, "options is not valid JSON: "},
      {"options not an object", execute(1, good, "[]"), 2, "options is not valid JSON: "},
      {"mode not offered", execute(1, good, R"({"mode":"Chart"})"), 5, "unsupported execution mode Chart"},
      {"look-ahead in screening", execute(2, good, R"({"mode":"screening"})"), 4,
       "future functions are disabled for screening and backtest execution"},
      {"look-ahead in backtest", execute(2, good, R"({"mode":"backtest"})"), 4,
       "future functions are disabled for screening and backtest execution"},
      {"series-cell limit", execute(3, generatedBars(5051)), 4,
       "estimated series cells exceed limit 50000000 (5051 bars x 9900 nodes)"},
      {"bars out of order", execute(1, R"([{"time":2},{"time":1}])"), 4, ""},
      {"financial data is not configured", execute(4, good), 4, "X: financial data capability is not configured"},
  };
  std::vector<Frame> frames = setup;
  for (const Row& row : rows) frames.push_back(row.frame);
  // Below the cell limit the wide program runs.
  frames.push_back(execute(3, generatedBars(5050)));
  frames.push_back(execute(2, good));
  const std::vector<Reply> r = serve(frames);
  for (size_t i = 0; i < setup.size(); ++i) ASSERT_EQ(r[i].Handle, static_cast<int64_t>(i) + 1) << r[i].line;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Reply& reply = r[setup.size() + i];
    EXPECT_FALSE(reply.OK) << row.name;
    EXPECT_EQ(reply.Code, row.code) << row.name << ": " << reply.line;
    if (row.message.empty() || row.message.ends_with(": ")) {
      EXPECT_TRUE(reply.Message.starts_with(row.message)) << row.name << ": " << reply.Message;
      EXPECT_GT(reply.Message.size(), row.message.size()) << row.name;
    } else {
      EXPECT_EQ(reply.Message, row.message) << row.name;
    }
    EXPECT_FALSE(reply.Has("value")) << row.name;
    EXPECT_FALSE(reply.Has("handle")) << row.name;
  }
  EXPECT_TRUE(r[r.size() - 2].OK) << r[r.size() - 2].line.substr(0, 200);
  EXPECT_TRUE(r.back().OK) << r.back().line;
}

TEST(FormulaActionsTest, FunctionCatalog) {
  const std::vector<Reply> r = serve({
      {.Fn = "formula.functionCatalog", .Dialect = "tdx"},
      {.Fn = "formula.functionCatalog", .Dialect = "ths"},
      {.Fn = "formula.functionCatalog", .Dialect = "x"},
      {.Fn = "formula.functionCatalog"},
  });
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(r[i].OK) << r[i].line.substr(0, 200);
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
    for (size_t k = 1; k < rows.size(); ++k) EXPECT_LT(rows[k - 1].Name, rows[k].Name);
    EXPECT_EQ(rows[0].Evidence, "official-documented");
  }
  EXPECT_NE(r[0].Value.find(R"({"name":"REFX","arity":2,"integerArguments":[{"index":1,"dynamic":true,"minimum":0}],"future":true,)"),
            std::string::npos);
  EXPECT_GT(r[0].Value.size(), r[1].Value.size());
  EXPECT_EQ(r[2].line, R"({"id":3,"ok":false,"code":5,"message":"unsupported dialect x"})");
  EXPECT_EQ(r[3].line, R"({"id":4,"ok":false,"code":5,"message":"unsupported dialect "})");
}

}  // namespace
