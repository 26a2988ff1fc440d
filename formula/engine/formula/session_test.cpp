/*
 * Checks that an incremental Session, fed bar by bar through Push or all at once through Replace,
 * hands over the same JSON as a batch run of the same program over the same bars. It also checks
 * that Stats reports which update strategy ran and how many bars it touched. The fixture compiles
 * a "tdx" program and opens a fresh session on it. Every update passes its result through keep()
 * into last_, which each test compares with batch(). Further cases cover time order, checkpoint
 * spacing and retention, and bar limits, and show that a failed update leaves length, checkpoints,
 * counters and the stored result as they were.
 */
#include "formula/engine/formula/session.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/json_writer.h"

namespace formula {
namespace {

// bars: `n` daily bars from a fixed seed; `shift` moves every price, to tell corrections apart.
std::vector<market::Bar> bars(size_t n, uint64_t seed = 1, double shift = 0) {
  // A fixed seed makes every call with the same arguments give the same bars, so a session and a
  // batch run over copies of a list see identical input.
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> step(-8, 8);
  std::vector<market::Bar> out;
  double open = 10;
  for (size_t i = 0; i < n; ++i) {
    // Closes stay on a 0.25 grid from 8 to 12 plus `shift`; for example, a step of -8 gives 10 - 2
    // = 8.
    const double close = 10 + step(rng) * 0.25 + shift;
    // Times start at 1700000000 and advance one day each, so bar 2 sits at 1700000000 + 2 * 86400
    // = 1700172800, the time quoted by the order errors below. High and Low sit 0.5 outside open
    // and close, so every generated bar has Low below High.
    out.push_back(market::Bar{.Time = 1700000000 + static_cast<int64_t>(i) * 86400,
                              .Open = open,
                              .High = std::max(open, close) + 0.5,
                              .Low = std::min(open, close) - 0.5,
                              .Close = close,
                              .Volume = static_cast<double>(i % 7 + 1),
                              .Amount = close * 10});
    open = close;
  }
  return out;
}

class SessionTest : public ::testing::Test {
 protected:
  // Replaces any previous program and session, so each table row or looped source starts from an
  // empty series; `limits` reaches the compiler through CompileOptions.
  void open(const std::string& source, Limits limits = {}) {
    CompileOutput out = Compile(source, CompileOptions{.Dialect = "tdx", .Limits = limits});
    ASSERT_TRUE(out.Program) << source;
    program_ = out.Program;
    session_ = std::move(*Session::NewSession(program_, ExecuteOptions{}));
  }

  // Both updates pass keep() as the reader, so a successful Push or Replace leaves its result's
  // JSON in last_.
  common::Result<void> push(const market::Bar& bar) { return session_->Push(ctx(), bar, keep()); }
  common::Result<void> replace(const std::vector<market::Bar>& list) { return session_->Replace(ctx(), list, keep()); }
  void pushAll(const std::vector<market::Bar>& list, size_t from = 0) {
    for (size_t i = from; i < list.size(); ++i) ASSERT_TRUE(push(list[i])) << i;
  }

  // batch: the JSON of one batch run over `list`, as "formula.execute" gives it.
  std::string batch(const std::vector<market::Bar>& list) {
    // Runs the whole program over all of `list` from scratch, giving the reference each
    // incremental result must equal.
    auto r = program_->ExecuteContext(ctx(), MarketDataFromBars(list), ExecuteOptions{});
    EXPECT_TRUE(r) << r.error().Message();
    // A failed run yields an empty string, so the comparison that follows fails too.
    return r ? *common::json::Encode(*r) : "";
  }

  static const common::Context& ctx() {
    static const common::Context background = common::Context::Background();
    return background;
  }
  Session::ResultReader keep() {
    // Returning success lets the update commit; FailuresChangeNothing swaps in a failing reader to
    // show the update is then undone.
    return [this](const SessionResult& r) -> common::Result<void> {
      last_ = *common::json::Encode(r);
      return {};
    };
  }

  std::shared_ptr<const Program> program_;
  std::unique_ptr<Session> session_;
  std::string last_;  // the JSON of the result the last successful update handed over
};

TEST_F(SessionTest, PushStrategies) {
  struct Row {
    std::string source;
    std::string first, later;
    int64_t evaluated;  // bars the last of 20 pushes evaluated
  };
  // A pointwise formula runs as a batch first, then evaluates only the new bar. HHV steps its
  // state even on the first push. FINDHIGH over a 10-bar window re-evaluates a 10-bar suffix. EMA
  // with BARSTATUS runs a batch over all 20 bars on each push.
  const Row rows[] = {
      {"X: C + O;", "batch", "append-pointwise", 1},
      {"X: HHV(H, 10);", "append-stateful", "append-stateful", 1},
      {"X: FINDHIGH(H, 0, 10, 1);", "batch", "bounded-suffix", 10},
      {"X: EMA(C, 12) + BARSTATUS;", "batch", "batch", 20},
  };
  const std::vector<market::Bar> list = bars(20);
  for (const Row& row : rows) {
    open(row.source);
    ASSERT_TRUE(push(list[0]));
    EXPECT_EQ(session_->Stats().LastStrategy, row.first) << row.source;
    pushAll(list, 1);
    const SessionStats stats = session_->Stats();
    EXPECT_EQ(stats.LastStrategy, row.later) << row.source;
    EXPECT_EQ(stats.LastEvaluatedBarCount, row.evaluated) << row.source;
    // The evaluated bars end at the newest, so they start at 20 minus their count: FINDHIGH gives
    // 20 - 10 = 10, and the batch row gives 0.
    EXPECT_EQ(stats.LastEvaluatedFrom, 20 - row.evaluated) << row.source;
    // Whatever the strategy, the last push changes only bar 19.
    EXPECT_EQ(stats.LastChangedFrom, 19);
    EXPECT_EQ(stats.LastChangedBarCount, 1);
    EXPECT_EQ(stats.PushCount, 20);
    EXPECT_EQ(stats.CheckpointInterval, 64);
    EXPECT_EQ(last_, batch(list)) << row.source;
    EXPECT_EQ(session_->Len(), 20);
  }
}

TEST_F(SessionTest, PushRefusesAnEqualOrEarlierTime) {
  open("X: HHV(H, 3);");
  const std::vector<market::Bar> list = bars(3);
  pushAll(list);
  // list[2] repeats the last time and list[0] goes back in time; both are refused, and the message
  // names the last accepted time, 1700172800.
  for (const market::Bar& bar : {list[2], list[0]}) {
    auto r = push(bar);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "pushed bar time must be greater than 1700172800; use Replace for corrections or "
                                   "time rollback");
  }
  EXPECT_EQ(session_->Len(), 3);
  EXPECT_EQ(session_->Stats().PushCount, 3);
}

TEST_F(SessionTest, CheckpointsEvery64BarsNewest16Kept) {
  open("X: MA(C, 5);");
  // 17 * 64 = 1088 bars, one interval more than the 16 checkpoints kept.
  const std::vector<market::Bar> list = bars(17 * 64);
  pushAll(std::vector<market::Bar>(list.begin(), list.begin() + 64));
  EXPECT_EQ(session_->CheckpointPositions(), std::vector<int64_t>{64});
  pushAll(list, 64);
  const std::vector<int64_t> held = session_->CheckpointPositions();
  ASSERT_EQ(held.size(), 16u);
  // Checkpoints at 64, 128, ..., 1088 would make 17; the oldest, 64, is dropped, so 128 to 1088
  // remain.
  EXPECT_EQ(held.front(), 128);
  EXPECT_EQ(held.back(), 17 * 64);
  EXPECT_EQ(session_->Stats().CheckpointCount, 16);
  EXPECT_EQ(last_, batch(list));
}

TEST_F(SessionTest, ReplacePaths) {
  const std::vector<market::Bar> base = bars(200);
  const std::vector<market::Bar> other = bars(200, 2, 0.125);
  // changedAt keeps the first `n` bars of base and swaps in other's prices from `at` on, keeping
  // base's times so the order stays valid; with `at` at or past `n` it only cuts base to `n` bars.
  auto changedAt = [&](size_t at, size_t n = 200) {
    std::vector<market::Bar> out(base.begin(), base.begin() + static_cast<ptrdiff_t>(n));
    for (size_t i = at; i < n; ++i) {
      out[i] = other[i];
      out[i].Time = base[i].Time;
    }
    return out;
  };
  struct Row {
    std::string name;
    size_t pushed;
    std::vector<market::Bar> replacement;
    std::string strategy;
    int64_t evaluatedFrom, evaluated, changedFrom, changed;
    std::vector<int64_t> checkpoints;
  };
  // The first 133 bars, three more than the 130 pushed in its row.
  const std::vector<market::Bar> extended(base.begin(), base.begin() + 133);
  // If bar 150 changes, the session restarts from checkpoint 128 and evaluates 200 - 128 = 72
  // bars. If bar 100 of 130 changes, it restarts from 64, since 128 lies past the change, and
  // evaluates 66. Cutting to 128 evaluates nothing and reports the two removed bars. Cutting to
  // 100 drops checkpoint 128. A change at bar 50 comes before the first checkpoint, so the state
  // is rebuilt and the row expects 400 evaluated bars, twice the list's 200.
  const Row rows[] = {
      {"identical", 200, base, "replace-unchanged", 200, 0, 200, 0, {64, 128, 192}},
      {"three new bars", 130, extended, "replace-append-stateful", 130, 3, 130, 3, {64, 128}},
      {"bar 150 changed", 200, changedAt(150), "replace-checkpoint-stateful", 128, 72, 150, 50, {64, 128, 192}},
      {"bar 50 changed", 200, changedAt(50), "batch-replace-state-rebuild", 0, 400, 50, 150, {64, 128, 192}},
      {"bars from 100 changed", 130, changedAt(100, 130), "replace-checkpoint-stateful", 64, 66, 100, 30, {64, 128}},
      {"cut to 128", 130, changedAt(200, 128), "replace-checkpoint-stateful", 128, 0, 128, 2, {64, 128}},
      {"cut to 100", 130, changedAt(200, 100), "replace-checkpoint-stateful", 64, 36, 100, 30, {64}},
      {"emptied", 130, {}, "batch-replace-state-rebuild", 0, 0, 0, 130, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open("A: EMA(C, 5); B: MA(H, 7);");
    pushAll(std::vector<market::Bar>(base.begin(), base.begin() + static_cast<ptrdiff_t>(row.pushed)));
    const SessionStats before = session_->Stats();
    auto replaced = replace(row.replacement);
    ASSERT_TRUE(replaced) << replaced.error().Message();
    const SessionStats stats = session_->Stats();
    EXPECT_EQ(stats.LastStrategy, row.strategy);
    EXPECT_EQ(stats.LastEvaluatedFrom, row.evaluatedFrom);
    EXPECT_EQ(stats.LastEvaluatedBarCount, row.evaluated);
    EXPECT_EQ(stats.LastChangedFrom, row.changedFrom);
    EXPECT_EQ(stats.LastChangedBarCount, row.changed);
    // The running total grows by exactly the bars this update evaluated.
    EXPECT_EQ(stats.EvaluatedBarCount, before.EvaluatedBarCount + row.evaluated);
    EXPECT_EQ(stats.ReplaceCount, 1);
    EXPECT_EQ(session_->CheckpointPositions(), row.checkpoints);
    EXPECT_EQ(session_->Len(), static_cast<int64_t>(row.replacement.size()));
    EXPECT_EQ(last_, batch(row.replacement));
    // The session goes on from the replaced bars as if they had been pushed.
    market::Bar next = other[199];
    next.Time = base[199].Time + 86400;
    std::vector<market::Bar> grown = row.replacement;
    grown.push_back(next);
    ASSERT_TRUE(push(next));
    // A push after the replace must still match a batch, which shows the replace left the
    // session's state consistent with its new bars.
    EXPECT_EQ(last_, batch(grown));
  }
}

TEST_F(SessionTest, ReplaceWithoutAResultRunsTheBatch) {
  open("X: MA(C, 3);");
  // A fresh session has no result yet, so even an empty replacement rebuilds; repeating it then
  // finds nothing changed.
  ASSERT_TRUE(replace({}));
  EXPECT_EQ(session_->Stats().LastStrategy, "batch-replace-state-rebuild");
  ASSERT_TRUE(replace({}));
  EXPECT_EQ(session_->Stats().LastStrategy, "replace-unchanged");

  open("X: C + O;");
  const std::vector<market::Bar> list = bars(5);
  ASSERT_TRUE(replace(list));
  EXPECT_EQ(session_->Stats().LastStrategy, "batch-replace");
  EXPECT_EQ(session_->Stats().LastEvaluatedBarCount, 5);
  EXPECT_EQ(last_, batch(list));
}

TEST_F(SessionTest, ReplaceRefusesAppendedBarsOutOfOrder) {
  open("X: MA(C, 3);");
  const std::vector<market::Bar> list = bars(5);
  pushAll(std::vector<market::Bar>(list.begin(), list.begin() + 3));
  std::vector<market::Bar> bad(list.begin(), list.begin() + 3);
  // The appended fourth bar repeats bar 2's time with a different close, so it is neither one of
  // the pushed bars nor later than them.
  bad.push_back(list[2]);
  bad.back().Close += 1;
  auto r = replace(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "replacement append bar time must be greater than 1700172800");
  EXPECT_EQ(session_->Len(), 3);
}

TEST_F(SessionTest, LimitsApplyToWhatIsEvaluated) {
  // A bounded suffix may outgrow the bar limit; a whole-series run or a one-bar step may not.
  const std::vector<market::Bar> list = bars(6);
  // FINDHIGH evaluates only a short suffix per push, so 6 bars pass a limit of 5.
  open("X: FINDHIGH(H, 0, 2, 1);", Limits{.MaxBars = 5});
  pushAll(list);
  EXPECT_EQ(session_->Stats().LastStrategy, "bounded-suffix");
  for (const char* source : {"X: EMA(C, 2) + BARSTATUS;", "X: HHV(H, 2);"}) {
    open(source, Limits{.MaxBars = 5});
    pushAll(std::vector<market::Bar>(list.begin(), list.begin() + 5));
    auto r = push(list[5]);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().Message(), "bar count 6 exceeds limit 5") << source;
    EXPECT_EQ(session_->Len(), 5);
  }
}

TEST_F(SessionTest, FailuresChangeNothing) {
  const std::vector<market::Bar> list = bars(140);
  std::vector<market::Bar> broken = list;
  broken[135].Low = broken[135].High + 1;  // refused by the evaluator
  // One stateful, one pointwise and one batch-only source, so each path is shown to roll back.
  for (const char* source : {"A: EMA(C, 5); B: HHV(H, 7);", "X: C + O;", "X: EMA(C, 2) + BARSTATUS;"}) {
    SCOPED_TRACE(source);
    open(source);
    // 130 bars leave checkpoints at 64 and 128 for the replacements below to use or drop.
    pushAll(std::vector<market::Bar>(list.begin(), list.begin() + 130));
    const std::string before = last_;
    const SessionStats stats = session_->Stats();
    const std::vector<int64_t> checkpoints = session_->CheckpointPositions();

    // A reader that fails (as encoding the reply may) undoes every path.
    const Session::ResultReader refuse = [](const SessionResult&) -> common::Result<void> {
      return common::Fail("cannot encode");
    };
    std::vector<market::Bar> corrected(list.begin(), list.begin() + 130);
    corrected[129].Close += 0.25;
    corrected[129].High += 0.25;
    // Five appended bars, a corrected last bar, a cut to 10 bars and an empty list cover the
    // replace paths, each ending in the refusing reader.
    std::vector<std::vector<market::Bar>> replacements = {
        std::vector<market::Bar>(list.begin(), list.begin() + 135), corrected,
        std::vector<market::Bar>(list.begin(), list.begin() + 10), {}};
    EXPECT_FALSE(session_->Push(ctx(), list[130], refuse));
    for (const auto& r : replacements) EXPECT_FALSE(session_->Replace(ctx(), r, refuse));
    // So does an evaluation that fails part way.
    EXPECT_FALSE(replace(std::vector<market::Bar>(broken.begin(), broken.begin() + 140)));
    // The time is valid, but Low 2 above High 1 makes evaluation fail.
    EXPECT_FALSE(push(market::Bar{.Time = list[130].Time, .Open = 1, .High = 1, .Low = 2, .Close = 1}));

    EXPECT_EQ(session_->Len(), 130);
    EXPECT_EQ(session_->CheckpointPositions(), checkpoints);
    const SessionStats after = session_->Stats();
    EXPECT_EQ(after.PushCount, stats.PushCount);
    EXPECT_EQ(after.ReplaceCount, stats.ReplaceCount);
    EXPECT_EQ(after.EvaluatedBarCount, stats.EvaluatedBarCount);
    EXPECT_EQ(after.LastStrategy, stats.LastStrategy);
    // Replacing with the same 130 bars finds nothing changed and hands over the result stored
    // before the failures.
    ASSERT_TRUE(replace(std::vector<market::Bar>(list.begin(), list.begin() + 130)));
    EXPECT_EQ(session_->Stats().LastStrategy, "replace-unchanged");
    EXPECT_EQ(last_, before);
    pushAll(list, 130);
    EXPECT_EQ(last_, batch(list));
  }
}

TEST_F(SessionTest, MergedResultsWithoutPlotsWriteAnEmptyList) {
  // `:=` assigns without an output, so the program has no plots.
  open("A := C + O;");
  const std::vector<market::Bar> list = bars(2);
  ASSERT_TRUE(push(list[0]));
  // The first push's result writes plots as null, while the second, merged with it, writes an
  // empty list followed by the values.
  EXPECT_TRUE(last_.starts_with(R"({"dialect":"tdx","plots":null,)")) << last_;
  ASSERT_TRUE(push(list[1]));
  EXPECT_TRUE(last_.starts_with(R"({"dialect":"tdx","plots":[],"values":{"A":)")) << last_;
}

TEST(SessionOpenTest, NeedsAProgram) {
  auto s = Session::NewSession(nullptr, ExecuteOptions{});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "program is nil");
}

}  // namespace
}  // namespace formula
