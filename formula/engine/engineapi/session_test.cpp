/*
 * Tests the session API of Engine: session ids drawn from the program counter, push refusing
 * anything that is not one bar object, replace demanding an explicit bar list, policy failures
 * reported at the first push, and pushes, length reads and a program free running side by side.
 * Failed calls are checked to leave the session's bar count unchanged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "formula/engine/engineapi/engine.h"

namespace engineapi {
namespace {

// std::to_string prints a double with six decimals, so close 10.5 becomes 10.500000 in the text.
std::string bar(int64_t time, double close = 10.5) {
  return R"({"time":)" + std::to_string(time) + R"(,"open":10,"high":12,"low":9,"close":)" + std::to_string(close) +
         R"(,"volume":100,"amount":1050})";
}

// The comma goes before each bar after the first; out.size() > 1 tells that because out already
// holds the opening bracket.
std::string bars(std::initializer_list<int64_t> times) {
  std::string out = "[";
  for (int64_t t : times) out += (out.size() > 1 ? "," : "") + bar(t);
  return out + "]";
}

TEST(EngineSessionTest, IdsAreSharedWithPrograms) {
  Engine engine;
  EXPECT_EQ(engine.Compile("tdx", "X: C;").ID, 1);
  EXPECT_EQ(engine.Compile("tdx", "X: O;").ID, 2);
  // Programs took ids 1 and 2, so the first session gets 3 from the same counter.
  EXPECT_EQ(engine.SessionOpen(1, "").ID, 3);
  // A failed open stores nothing and uses up no id.
  const IdReply unknown = engine.SessionOpen(3, "");
  EXPECT_EQ(unknown.ID, 0);
  EXPECT_EQ(unknown.Failure.Code, CodeUsage);
  EXPECT_EQ(unknown.Failure.Message, "unknown handle");
  const IdReply badOptions = engine.SessionOpen(1, " ");
  EXPECT_EQ(badOptions.Failure.Code, CodeUsage);
  EXPECT_TRUE(badOptions.Failure.Message.starts_with("options is not valid JSON: ")) << badOptions.Failure.Message;
  // A mode the options parser does not offer is CodeUnsupported, not CodeUsage.
  const IdReply mode = engine.SessionOpen(1, R"({"mode":"live"})");
  EXPECT_EQ(mode.Failure.Code, CodeUnsupported);
  EXPECT_EQ(mode.Failure.Message, "unsupported execution mode live");
  engine.Free(1);
  // Neither failed open used an id, so this compile gets 4.
  EXPECT_EQ(engine.Compile("tdx", "X: H;").ID, 4);

  // Each id lives in one table only; the session outlives its program's handle.
  EXPECT_EQ(engine.Execute(3, "[]", "").Failure.Message, "unknown handle");
  EXPECT_EQ(engine.SessionPush(2, bar(1)).Failure.Message, "unknown session handle");
  const TextReply pushed = engine.SessionPush(3, bar(1));
  ASSERT_TRUE(pushed.Failure.OK()) << pushed.Failure.Message;
  EXPECT_NE(pushed.Text.find(R"("X":{"values":[10.5],"valid":[true]})"), std::string::npos) << pushed.Text;
  EXPECT_EQ(engine.SessionLen(3).Length, 1);

  // Closing twice or closing an id never handed out is a no-op; after the close, length and
  // replace both report an unknown session.
  engine.SessionClose(3);
  engine.SessionClose(3);
  engine.SessionClose(99);
  const LengthReply closed = engine.SessionLen(3);
  EXPECT_EQ(closed.Length, -1);
  EXPECT_EQ(closed.Failure.Code, CodeUsage);
  EXPECT_EQ(closed.Failure.Message, "unknown session handle");
  EXPECT_EQ(engine.SessionReplace(3, "[]").Failure.Message, "unknown session handle");
}

TEST(EngineSessionTest, PushRefusesWhatIsNoBar) {
  Engine engine;
  const int64_t session = engine.SessionOpen(engine.Compile("tdx", "X: C;").ID, "").ID;
  ASSERT_TRUE(engine.SessionPush(session, bar(100)).Failure.OK());
  // Empty text, null with or without blanks, an array, a fractional time, text after an object and
  // a bare number are each refused as CodeUsage with a reason appended.
  for (const std::string text : {"", "null", " null ", "[]", R"({"time":1.5})", R"({"time":200}{})", "1"}) {
    const TextReply out = engine.SessionPush(session, text);
    EXPECT_EQ(out.Failure.Code, CodeUsage) << text;
    EXPECT_TRUE(out.Failure.Message.starts_with("bar is not a JSON object: ")) << text << ": " << out.Failure.Message;
    EXPECT_GT(out.Failure.Message.size(), std::string("bar is not a JSON object: ").size());
    EXPECT_EQ(out.Text, "");
  }
  // None of the refusals touched the session: it still holds the one bar at time 100.
  EXPECT_EQ(engine.SessionLen(session).Length, 1);
  // A second bar at time 100 decodes fine, so its refusal comes from the session as CodeExecute.
  const TextReply early = engine.SessionPush(session, bar(100));
  EXPECT_EQ(early.Failure.Code, CodeExecute);
  EXPECT_EQ(early.Failure.Message, "pushed bar time must be greater than 100; use Replace for corrections or time rollback");
}

TEST(EngineSessionTest, ReplaceNeedsABarList) {
  Engine engine;
  const int64_t session = engine.SessionOpen(engine.Compile("tdx", "X: MA(C, 2);").ID, "").ID;
  const TextReply first = engine.SessionReplace(session, bars({1, 2, 3}));
  ASSERT_TRUE(first.Failure.OK()) << first.Failure.Message;
  // Null, an empty object, a null bars field and an object without bars name no bar list; each is
  // refused and the three bars stay.
  for (const std::string text : {"null", "{}", R"({"bars":null})", R"({"count":3})", " null "}) {
    const TextReply out = engine.SessionReplace(session, text);
    EXPECT_EQ(out.Failure.Code, CodeUsage) << text;
    EXPECT_EQ(out.Failure.Message, "market data is neither a bar array nor an object with `bars`: no bar list") << text;
    EXPECT_EQ(engine.SessionLen(session).Length, 3) << text;
  }
  // [1] is an array, so it fails while the bars are decoded, before the bar-list check.
  const TextReply bad = engine.SessionReplace(session, "[1]");
  EXPECT_EQ(bad.Failure.Code, CodeUsage);
  EXPECT_TRUE(bad.Failure.Message.starts_with("market data is not a JSON array of bars: ")) << bad.Failure.Message;

  // The same bars again change nothing and give the same text.
  EXPECT_EQ(engine.SessionReplace(session, R"({"Bars":)" + bars({1, 2, 3}) + "}").Text, first.Text);
  // An empty list is asked for explicitly.
  for (const std::string text : {"[]", R"({"bars":[]})"}) {
    // Refilling two bars first makes the length of 0 afterwards the work of the explicit empty
    // list.
    ASSERT_TRUE(engine.SessionReplace(session, bars({1, 2})).Failure.OK());
    const TextReply emptied = engine.SessionReplace(session, text);
    EXPECT_TRUE(emptied.Failure.OK()) << text << ": " << emptied.Failure.Message;
    EXPECT_EQ(engine.SessionLen(session).Length, 0) << text;
  }
}

TEST(EngineSessionTest, EvaluationFailuresAreCodeExecute) {
  Engine engine;
  const int64_t lookAhead = engine.Compile("tdx", "X: REFX(C, 1);").ID;
  const int64_t session = engine.SessionOpen(lookAhead, R"({"mode":"backtest"})").ID;
  ASSERT_GT(session, 0);  // the policy is examined at the first evaluation
  const TextReply out = engine.SessionPush(session, bar(1));
  EXPECT_EQ(out.Failure.Code, CodeExecute);
  EXPECT_EQ(out.Failure.Message, "future functions are disabled for screening and backtest execution");
  // The failed first push leaves the session with no bars.
  EXPECT_EQ(engine.SessionLen(session).Length, 0);
}

TEST(EngineSessionTest, ConcurrentCallers) {
  // Sessions of one program run side by side; lengths are read while a session is pushed, and
  // the program's handle is freed meanwhile.
  Engine engine;
  const int64_t program = engine.Compile("tdx", "X: EMA(C, 3); Y: HHV(H, 5);").ID;
  constexpr int kThreads = 3;
  constexpr int kBars = 150;
  std::vector<int64_t> sessions;
  // Three sessions share one program; the reader loops over their lengths until the writers
  // finish.
  for (int t = 0; t < kThreads; ++t) sessions.push_back(engine.SessionOpen(program, "").ID);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      for (int64_t s : sessions) {
        const int64_t n = engine.SessionLen(s).Length;
        EXPECT_TRUE(n >= 0 && n <= kBars) << n;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 1; i <= kBars; ++i) {
        const TextReply out = engine.SessionPush(sessions[static_cast<size_t>(t)], bar(i, 10 + (i % 5) * 0.25));
        EXPECT_TRUE(out.Failure.OK()) << out.Failure.Message;
        // Thread 0 frees the program halfway; the remaining pushes of every session must still
        // succeed.
        if (t == 0 && i == kBars / 2) engine.Free(program);
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  for (int64_t s : sessions) EXPECT_EQ(engine.SessionLen(s).Length, kBars);
  // After the free, a further push and a replace still work on the open sessions.
  const TextReply last = engine.SessionPush(sessions[0], bar(kBars + 1));
  EXPECT_EQ(engine.SessionReplace(sessions[1], "[" + bar(1) + "]").Failure.Code, CodeOK);
  EXPECT_TRUE(last.Failure.OK());
}

}  // namespace
}  // namespace engineapi
