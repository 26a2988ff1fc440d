// Sessions against the batch evaluator: random programs of every kind, random bars, pushes and
// replaces down every path; after each update the session's result must be what one execution
// over the same bars gives, bit for bit.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "formula/engine/formula/session.h"
#include "formula/runtime/append_testing.h"

namespace formula {
namespace {

std::vector<market::Bar> toBars(const market::MarketData& data) {
  std::vector<market::Bar> out;
  for (size_t i = 0; i < data.Time.size(); ++i) {
    out.push_back(market::Bar{data.Time[i], data.Open.Values[i], data.High.Values[i], data.Low.Values[i],
                              data.Close.Values[i], data.Volume.Values[i], data.Amount.Values[i]});
  }
  return out;
}

// Runner keeps one session of a program and checks every update against a batch execution.
class Runner {
 public:
  explicit Runner(std::shared_ptr<const Program> program)
      : program_(std::move(program)), session_(std::move(*Session::NewSession(program_, ExecuteOptions{}))) {}

  ::testing::AssertionResult Push(const market::Bar& bar) {
    std::vector<market::Bar> bars = bars_;
    bars.push_back(bar);
    return check(session_->Push(common::Context::Background(), bar, keep()), bars);
  }
  ::testing::AssertionResult Replace(const std::vector<market::Bar>& bars) {
    return check(session_->Replace(common::Context::Background(), bars, keep()), bars);
  }
  const Session& session() const { return *session_; }

 private:
  Session::ResultReader keep() {
    return [this](const SessionResult& r) -> common::Result<void> {
      text_ = *common::json::Encode(r);
      merged_ = r.Merged;
      return {};
    };
  }

  // check: the session's result holds exactly the text "formula.execute" gives over the same bars
  // (numbers in shortest round-trip form, so equal text is equal bits), except that a merged
  // result without plots writes [] for the evaluator's null; any other result must write null.
  ::testing::AssertionResult check(const common::Result<void>& done, const std::vector<market::Bar>& bars) {
    if (!done) return ::testing::AssertionFailure() << "session failed: " << done.error().Message();
    bars_ = bars;
    auto batch = program_->ExecuteContext(common::Context::Background(), MarketDataFromBars(bars), ExecuteOptions{});
    if (!batch) return ::testing::AssertionFailure() << "execute failed: " << batch.error().Message();
    const std::string expected = *common::json::Encode(*batch);
    std::string text = text_;
    const std::string emptyPlots = R"("plots":[],)";
    if (const size_t at = text.find(emptyPlots); merged_ && at != std::string::npos && at < 40) {
      text.replace(at, emptyPlots.size(), R"("plots":null,)");
    }
    if (text == expected) return ::testing::AssertionSuccess();
    size_t diff = 0;
    while (diff < text.size() && diff < expected.size() && text[diff] == expected[diff]) ++diff;
    const size_t from = diff > 80 ? diff - 80 : 0;
    return ::testing::AssertionFailure() << session_->Stats().LastStrategy << " over " << bars.size()
                                         << " bars, at byte " << diff << "\nsession: " << text.substr(from, 200)
                                         << "\nexecute: " << expected.substr(from, 200);
  }

  std::shared_ptr<const Program> program_;
  std::unique_ptr<Session> session_;
  std::vector<market::Bar> bars_;
  std::string text_;
  bool merged_ = false;
};

// Pieces of random programs, by what they allow a session to do. The inputs make absent bars
// (X), signed zeros (Z) and ties (quarter-step closes).
constexpr std::string_view kInputs = "X:=C/(V%2=0);Z:=(C-10)*(V%3-1);";
const std::vector<std::string> kPointwise = {"C+O", "ABS(Z)", "MAX(H,X)-MIN(O,C)", "IF(C>O,H,X)", "X*2", "SQRT(V)"};
const std::vector<std::string> kStateful = {"EMA(X,5)",  "MA(C,4)",        "HHV(X,6)",         "REF(X,2)",
                                            "COUNT(C>O,5)", "CROSS(C,MA(C,3))", "SMA(X,5,1)",    "BARSLAST(X>10)",
                                            "SUM(V,0)",  "STD(X,5)",       "TR",               "VALUEWHEN(Z>0,H)",
                                            "LLVBARS(X,4)", "UPNDAY(C,2)",  "EXISTR(X>10,4,1)", "DMA(X,0.3)"};
const std::vector<std::string> kBounded = {"FINDHIGH(H,0,5,1)", "FINDLOW(X,1,4,1)", "HHVLLV(H,0,3,1)"};
const std::vector<std::string> kUnbounded = {"BARSTATUS", "FINDHIGH(X,0,5,1)+EMA(C,3)", "CURRBARSCOUNT"};

enum class Kind { Stateful, Pointwise, Bounded, Batch };

std::string randomProgram(std::mt19937_64& rng, Kind kind) {
  auto pick = [&](const std::vector<std::string>& pool) { return pool[rng() % pool.size()]; };
  std::string source(kInputs);
  const int statements = 1 + static_cast<int>(rng() % 3);
  for (int s = 0; s < statements; ++s) {
    std::string expr = pick(kPointwise);
    const bool lead = s == 0;  // the first statement carries the kind's defining piece
    switch (kind) {
      case Kind::Stateful:
        expr = lead || rng() % 2 ? pick(kStateful) + "+" + expr : expr;
        break;
      case Kind::Pointwise:
        break;
      case Kind::Bounded:
        expr = lead || rng() % 2 ? pick(kBounded) + "-" + expr : expr;
        break;
      case Kind::Batch:
        expr = lead ? pick(kUnbounded) + "+" + expr : pick(kStateful) + "*" + expr;
        break;
    }
    if (s > 0 && rng() % 2) expr += "+S" + std::to_string(s - 1);
    source += "S" + std::to_string(s) + (rng() % 4 == 0 ? ":=" : ":") + expr + ";";
  }
  if (rng() % 3 == 0) source += "STICKLINE(C>O,O,C,0.8,0);";
  return source;
}

TEST(SessionDifferentialTest, EveryUpdateEqualsExecuteOverTheSameBars) {
  const char* kPushStrategy[] = {"append-stateful", "append-pointwise", "bounded-suffix", "batch"};
  std::map<std::string, int> replaceStrategies;
  std::mt19937_64 rng(20261214);
  for (int round = 0; round < 24; ++round) {
    const auto kind = static_cast<Kind>(round % 4);
    const std::string source = randomProgram(rng, kind);
    SCOPED_TRACE(source);
    CompileOutput compiled = Compile(source, CompileOptions{.Dialect = "tdx"});
    ASSERT_TRUE(compiled.Program) << compiled.Diagnostics[0].Message;
    Runner runner(compiled.Program);

    const std::vector<market::Bar> all = toBars(runtime::testing::RandomBars(rng(), 300));
    const size_t pushed = 140 + rng() % 60;
    for (size_t i = 0; i < pushed; ++i) ASSERT_TRUE(runner.Push(all[i])) << "push " << i;
    EXPECT_EQ(runner.session().Stats().LastStrategy, kPushStrategy[static_cast<int>(kind)]);

    // Replaces that take each path, then pushes onto what they left.
    std::vector<std::vector<market::Bar>> replacements;
    replacements.emplace_back(all.begin(), all.begin() + static_cast<ptrdiff_t>(pushed));      // unchanged
    replacements.emplace_back(all.begin(), all.begin() + static_cast<ptrdiff_t>(pushed) + 3);  // extended
    std::vector<market::Bar> corrected = replacements.back();  // the newest bar corrected
    corrected.back().Close = corrected.back().Open;
    replacements.push_back(corrected);
    std::vector<market::Bar> near = corrected;  // a change shortly after a checkpoint
    near[130].Volume += 1;
    replacements.push_back(near);
    std::vector<market::Bar> early = near;  // a change before the first checkpoint
    early[10].Volume += 1;
    replacements.push_back(early);
    replacements.emplace_back(early.begin(), early.begin() + 128);  // cut back to a checkpoint
    replacements.emplace_back(early.begin(), early.begin() + 100);  // cut back before the newest one
    for (const auto& replacement : replacements) {
      ASSERT_TRUE(runner.Replace(replacement)) << "replace with " << replacement.size() << " bars";
      ++replaceStrategies[runner.session().Stats().LastStrategy];
    }
    for (size_t i = 100; i < 140; ++i) ASSERT_TRUE(runner.Push(all[i])) << "push " << i;
    EXPECT_EQ(runner.session().Len(), 140);
  }
  for (const char* strategy : {"replace-unchanged", "replace-append-stateful", "replace-checkpoint-stateful",
                               "batch-replace", "batch-replace-state-rebuild"}) {
    EXPECT_GT(replaceStrategies[strategy], 0) << strategy;
  }
}

// Statements that are the same call share one series in an execution's result; a session must
// still grow each of them once.
TEST(SessionDifferentialTest, StatementsThatAreTheSameCall) {
  std::mt19937_64 rng(20261215);
  for (const char* source : {"A:MA(C,4);B:MA(C,4);", "A:EMA(C,3);B:EMA(C,3);D:1+EMA(C,3);",
                             "A:BARSTATUS+C;B:STD(C,5);D:STD(C,5);"}) {
    SCOPED_TRACE(source);
    CompileOutput compiled = Compile(source, CompileOptions{.Dialect = "tdx"});
    ASSERT_TRUE(compiled.Program) << compiled.Diagnostics[0].Message;
    Runner runner(compiled.Program);
    const std::vector<market::Bar> all = toBars(runtime::testing::RandomBars(rng(), 160));
    for (size_t i = 0; i < 150; ++i) ASSERT_TRUE(runner.Push(all[i])) << "push " << i;
    ASSERT_TRUE(runner.Replace(all)) << "replace";
    std::vector<market::Bar> corrected = all;
    corrected[140].Close = corrected[140].Open;
    ASSERT_TRUE(runner.Replace(corrected)) << "corrected";
  }
}

}  // namespace
}  // namespace formula
