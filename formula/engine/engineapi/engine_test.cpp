/*
 * Tests the program API of Engine: ids counting up from 1 and skipping failed compiles, the shape
 * of compile replies and their diagnostics, the order in which Execute checks its arguments, the
 * forms of market data it accepts, policy failures at execution, the catalog per dialect, and
 * distinct ids under concurrent compile, execute and free. Replies are matched by exact text or by
 * prefix and substring.
 */
#include "formula/engine/engineapi/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "formula/engine/formula/program.h"

namespace engineapi {
namespace {

// Two bars a minute apart; under X: C - O they give 10.5 - 10 = 0.5 and 11.5 - 10.5 = 1, the
// values looked for below.
constexpr char kBars[] =
    R"([{"time":1700000000,"open":10,"high":11,"low":9,"close":10.5,"volume":100,"amount":1050},)"
    R"({"time":1700000060,"open":10.5,"high":12,"low":10,"close":11.5,"volume":200,"amount":2300}])";

TEST(EngineTest, IdsStartAtOneAndAreNeverReused) {
  Engine engine;
  EXPECT_EQ(engine.Compile("tdx", "X: C;").ID, 1);
  EXPECT_EQ(engine.Compile("ths", "X: C;").ID, 2);
  // A failed compile stores nothing and uses up no id.
  EXPECT_EQ(engine.Compile("tdx", "X: C +;").ID, 0);
  // Freeing twice and freeing an id never handed out are both no-ops, not errors.
  engine.Free(1);
  engine.Free(1);
  engine.Free(99);
  // Ids 1 and 2 went to the first two successful compiles, so the next one gets 3 even though 1
  // was freed.
  EXPECT_EQ(engine.Compile("tdx", "X: O;").ID, 3);
  EXPECT_EQ(engine.Execute(1, "[]", "").Failure.Message, "unknown handle");
  // Id 2 is still stored, so a run over no bars succeeds.
  EXPECT_TRUE(engine.Execute(2, "[]", "").Failure.OK());
}

TEST(EngineTest, CompileReplies) {
  Engine engine;
  const CompileReply ok = engine.Compile("tdx", "X: C;");
  EXPECT_TRUE(ok.Failure.OK());
  EXPECT_EQ(ok.Failure.Message, "");
  EXPECT_EQ(ok.Diagnostics, "[]");

  const CompileReply empty = engine.Compile("tdx", "");
  EXPECT_EQ(empty.ID, 0);
  EXPECT_EQ(empty.Failure.Code, CodeUsage);
  EXPECT_EQ(empty.Failure.Message, "source is empty");
  EXPECT_EQ(empty.Diagnostics, "[]");

  // Only a text of length 0 is empty; blanks go to the compiler.
  EXPECT_NE(engine.Compile("tdx", " ").Failure.Message, "source is empty");

  // Dialect names are matched case-sensitively, so TDX is CodeUnsupported and the message is its
  // single diagnostic as CODE: message.
  const CompileReply dialect = engine.Compile("TDX", "X: C;");
  EXPECT_EQ(dialect.ID, 0);
  EXPECT_EQ(dialect.Failure.Code, CodeUnsupported);
  EXPECT_EQ(dialect.Failure.Message, "CFG001: unsupported dialect TDX");
  EXPECT_EQ(dialect.Diagnostics,
            R"([{"code":"CFG001","message":"unsupported dialect TDX","severity":"error",)"
            R"("span":{"start":{"offset":0,"line":0,"column":0},"end":{"offset":0,"line":0,"column":0}}}])");
}

TEST(EngineTest, CompileFailureListsEveryError) {
  Engine engine;
  const std::string source = "X: NOSUCH(C); Y: ALSONOT(O);";
  const formula::CompileOutput expected = formula::Compile(source, formula::CompileOptions{.Dialect = "tdx"});
  ASSERT_GE(expected.Diagnostics.size(), 2u);
  std::string message;
  // The expected message joins every diagnostic with no severity filter, so the test relies on
  // each diagnostic of this source being an error.
  for (const auto& d : expected.Diagnostics) message += (message.empty() ? "" : "; ") + d.Code + ": " + d.Message;

  const CompileReply out = engine.Compile("tdx", source);
  EXPECT_EQ(out.ID, 0);
  EXPECT_EQ(out.Failure.Code, CodeCompile);
  EXPECT_EQ(out.Failure.Message, message);
  EXPECT_EQ(out.Diagnostics, *common::json::Encode(expected.Diagnostics));
}

TEST(EngineTest, ExecuteChecksInOrder) {
  Engine engine;
  const int64_t id = engine.Compile("tdx", "X: C;").ID;
  struct Row {
    std::string name;
    int64_t id;
    std::string bars;
    std::string options;
    int code;
    std::string prefix;
  };
  // Rows that break several arguments at once show which check Execute makes first: the id before
  // the data, the data before the options.
  const std::vector<Row> rows = {
      {"unknown id before bad data", 7, "x", "x", CodeUsage, "unknown handle"},
      {"negative id", -1, "[]", "", CodeUsage, "unknown handle"},
      {"bad data before bad options", id, "x", "x", CodeUsage, "market data is neither"},
      {"empty market data", id, "", "", CodeUsage, "market data is neither a bar array nor an object with `bars`: "},
      {"bad options", id, "[]", " ", CodeUsage, "options is not valid JSON: "},
      {"mode not offered", id, "[]", R"({"mode":"Chart"})", CodeUnsupported, "unsupported execution mode Chart"},
      {"bars out of order", id, R"([{"time":2},{"time":1}])", "", CodeExecute, ""},
  };
  // Each failure must carry a non-empty message and no text, even where the expected prefix is
  // empty.
  for (const Row& row : rows) {
    const TextReply out = engine.Execute(row.id, row.bars, row.options);
    EXPECT_EQ(out.Failure.Code, row.code) << row.name;
    EXPECT_TRUE(out.Failure.Message.starts_with(row.prefix)) << row.name << ": " << out.Failure.Message;
    EXPECT_FALSE(out.Failure.Message.empty()) << row.name;
    EXPECT_EQ(out.Text, "") << row.name;
  }
}

TEST(EngineTest, ExecuteOverAnyFormOfMarketData) {
  Engine engine;
  const int64_t id = engine.Compile("tdx", "X: C - O;").ID;
  // The same bars wrapped under bars and run with explicit screening options must give text
  // identical to the bare array.
  const std::string object = std::string(R"({"bars":)") + kBars + "}";
  const TextReply array = engine.Execute(id, kBars, "");
  ASSERT_TRUE(array.Failure.OK()) << array.Failure.Message;
  EXPECT_NE(array.Text.find(R"("values":{"X":{"values":[0.5,1],"valid":[true,true]}})"), std::string::npos)
      << array.Text;
  EXPECT_EQ(engine.Execute(id, object, R"({"mode":"screening","security":"sh600000","period":"day"})").Text,
            array.Text);
  // An empty array, null and an empty object each count as no bars and still produce a result.
  for (const char* none : {"[]", "null", "{}"}) {
    const TextReply out = engine.Execute(id, none, "");
    EXPECT_TRUE(out.Failure.OK()) << none << ": " << out.Failure.Message;
    EXPECT_TRUE(out.Text.starts_with(R"({"dialect":"tdx",)")) << out.Text;
  }
}

TEST(EngineTest, ExecutePolicyAndLimitFailuresAreExecutionFailures) {
  Engine engine;
  // In backtest mode a formula with a future function is refused as CodeExecute even over no bars,
  // while the default options run it.
  const int64_t lookAhead = engine.Compile("tdx", "X: REFX(C, 1);").ID;
  const TextReply refused = engine.Execute(lookAhead, "[]", R"({"mode":"backtest"})");
  EXPECT_EQ(refused.Failure.Code, CodeExecute);
  EXPECT_EQ(refused.Failure.Message, "future functions are disabled for screening and backtest execution");
  EXPECT_TRUE(engine.Execute(lookAhead, kBars, "").Failure.OK());
}

TEST(EngineTest, FunctionCatalog) {
  Engine engine;
  const TextReply tdx = engine.FunctionCatalog("tdx");
  ASSERT_TRUE(tdx.Failure.OK());
  EXPECT_TRUE(tdx.Text.starts_with(R"([{"name":)")) << tdx.Text.substr(0, 80);
  EXPECT_NE(tdx.Text.find(R"({"name":"EXPMA",)"), std::string::npos);
  const TextReply ths = engine.FunctionCatalog("ths");
  ASSERT_TRUE(ths.Failure.OK());
  EXPECT_NE(ths.Text, tdx.Text);
  // The catalog's dialect check is case-sensitive too, and its message carries no diagnostic code.
  const TextReply other = engine.FunctionCatalog("THS");
  EXPECT_EQ(other.Failure.Code, CodeUnsupported);
  EXPECT_EQ(other.Failure.Message, "unsupported dialect THS");
  EXPECT_EQ(other.Text, "");
}

// Four threads compile 25 programs each, running every one and freeing every other; the 100 ids,
// sorted, must be exactly 1 to 100, so none was handed out twice or skipped.
TEST(EngineTest, ConcurrentCallersGetDistinctIds) {
  Engine engine;
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int64_t id = engine.Compile("tdx", "X: C;").ID;
        ids[static_cast<size_t>(t)].push_back(id);
        EXPECT_TRUE(engine.Execute(id, kBars, "").Failure.OK());
        if (i % 2 == 0) engine.Free(id);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int64_t> all;
  for (const auto& v : ids) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{kThreads * kEach});
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int64_t>(i) + 1);
}

}  // namespace
}  // namespace engineapi
