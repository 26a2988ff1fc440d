/*
 * Keeps one program's bar list, its result, its one-bar append state and its checkpoints in step,
 * and evaluates as little as each update allows. Push and Replace take the exclusive lock and let
 * pushUpdate or replaceUpdate compute an update; until finish runs, the only session state changed
 * is the pushed bar and any in-place growth of result_. finish shows the result to the reader,
 * then commits the state, checkpoints, bars and stats, or truncates the growth back. Checkpoints
 * hold shared pointers to immutable states, so copying the list shares the states rather than
 * duplicating them.
 */
#include "formula/engine/formula/session.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/format.h"
#include "formula/engine/formula/append_analysis.h"
#include "formula/engine/formula/merge.h"

namespace formula {

namespace {

using runtime::AppendState;

// pushRoom: the capacity to give lists of n bars that pushes will grow, so that the first push
// after a replace does not move them all.
size_t pushRoom(size_t n) { return n + n / 4 + static_cast<size_t>(appendCheckpointInterval); }

// Exact equality on all seven fields: any difference marks the bar as changed and ends the common
// prefix that Replace measures.
bool sameBar(const market::Bar& a, const market::Bar& b) {
  return a.Time == b.Time && a.Open == b.Open && a.High == b.High && a.Low == b.Low && a.Close == b.Close &&
         a.Volume == b.Volume && a.Amount == b.Amount;
}

}  // namespace

// update: what one push or replace computed, to be kept or undone once the reader has seen it.
struct Session::update {
  // Push is counted as a push in the stats, and Unchanged and Replace as replaces; Unchanged also
  // leaves the running totals alone in finish.
  enum class Kind : uint8_t { Push, Unchanged, Replace };
  Kind kind = Kind::Push;
  std::string_view strategy;
  // evaluatedFrom and evaluatedBars describe the bars actually run; changedFrom and changedBars
  // describe the bars that differ. finish copies both into the stats.
  int64_t evaluatedFrom = 0;
  int64_t evaluatedBars = 0;
  int64_t changedFrom = 0;
  int64_t changedBars = 0;
  int64_t copies = 0;  // bars moved by the push's growth of the bar list
  // A new result, or none when result_ was grown in place from `grownFrom` bars (or, for
  // Unchanged, left alone).
  std::optional<Result> fresh;
  // Moved into resultOwned_ when fresh is kept; only the checkpoint replay sets it, because it
  // builds its lists with room through resultPrefix.
  bool freshOwned = false;
  // Set when fresh was built from one-bar results, so its empty plot list is written as [].
  bool freshMerged = false;
  // A value of -1 means result_ was not grown; otherwise it is the bar count before growth, which
  // finish truncates back to if the reader fails.
  int64_t grownFrom = -1;
  std::shared_ptr<const AppendState> state;  // the state after the last bar, when one-bar steps are used
  std::optional<Checkpoints> checkpoints;    // the new list, when it changes
  std::optional<std::vector<market::Bar>> bars;  // a replace's new bars
};

namespace {

// addAppendCheckpoint keeps the state after n bars when n is a multiple of the interval, the
// newest checkpoints only.
template <class Checkpoint>
void addAppendCheckpoint(std::vector<Checkpoint>& checkpoints, int64_t n, const std::shared_ptr<const AppendState>& state) {
  // With an interval of 64, n = 128 is kept and n = 130 is skipped; n = 0 is never kept.
  if (n <= 0 || n % appendCheckpointInterval != 0) return;
  // A count already at the back gets its state replaced instead of being added again, so positions
  // stay strictly increasing.
  if (!checkpoints.empty() && checkpoints.back().position == n) {
    checkpoints.back().state = state;
    return;
  }
  checkpoints.push_back({n, state});
  // Dropping the oldest keeps at most 16 checkpoints, which cover the newest 16 × 64 = 1024 bar
  // counts.
  if (checkpoints.size() > maxAppendCheckpoints) checkpoints.erase(checkpoints.begin());
}

}  // namespace

// Only a merged result without plots departs from the runtime's writer: "plots" becomes an empty
// array and the values are written in the order Values iterates.
void JsonWrite(common::json::Writer& w, const SessionResult& r) {
  if (!r.Merged || !r.Result.Plots.empty()) {
    runtime::JsonWrite(w, r.Result);
    return;
  }
  w.BeginObject();
  w.Key("dialect");
  w.String(r.Result.Dialect);
  w.Key("plots");
  w.BeginArray();
  w.EndArray();
  w.Key("values");
  w.BeginObject();
  for (const auto& [name, series] : r.Result.Values) {
    w.Key(name);
    common::json::WriteValue(w, *series);
  }
  w.EndObject();
  w.EndObject();
}

common::Result<void> validateAppendedTimes(std::span<const market::Bar> bars, size_t from) {
  // The loop starts at max(from, 1) because bar 0 has no predecessor; with from = m, the first
  // check compares candidate[m] with candidate[m-1], the last bar that was kept.
  for (size_t i = std::max<size_t>(from, 1); i < bars.size(); ++i) {
    if (bars[i].Time <= bars[i - 1].Time) {
      return common::Fail(common::Errorf("replacement append bar time must be greater than %d", bars[i - 1].Time));
    }
  }
  return {};
}

// The lookback and the statefulness come from analysing the program's IR once; appendState_ starts
// fresh, so the first stateful push steps from an empty state.
Session::Session(std::shared_ptr<const Program> program, ExecuteOptions options)
    : program_(std::move(program)),
      options_(std::move(options)),
      appendLookback_(appendProgramLookback(&program_->IR())),
      statefulAppend_(appendStatefulProgram(&program_->IR())),
      appendState_(std::make_shared<const AppendState>(runtime::NewAppendState())) {}

common::Result<std::unique_ptr<Session>> Session::NewSession(std::shared_ptr<const Program> program,
                                                             ExecuteOptions options) {
  // This is checked before the constructor, which dereferences program_ to read its IR.
  if (!program) return common::Fail("program is nil");
  return std::unique_ptr<Session>(new Session(std::move(program), std::move(options)));
}

int64_t Session::Len() const {
  // Readers share the lock with one another and wait while Push or Replace holds it exclusively.
  std::shared_lock lock(mu_);
  return static_cast<int64_t>(bars_.size());
}

SessionStats Session::Stats() const {
  std::shared_lock lock(mu_);
  return stats_;
}

std::vector<int64_t> Session::CheckpointPositions() const {
  std::shared_lock lock(mu_);
  std::vector<int64_t> out;
  for (const appendCheckpoint& c : checkpoints_) out.push_back(c.position);
  return out;
}

common::Result<runtime::AppendPoint> Session::executeAppendPoint(const common::Context& ctx, const market::Bar& bar,
                                                                 int64_t total, const AppendState& state) const {
  // The checks are given the total bar count, not one bar, so the limits apply to the whole list
  // even though only one bar is evaluated.
  TR_TRY(program_->checkExecution(options_.Mode, total));
  const std::vector<market::Bar> one{bar};
  return runtime::ExecuteAppendPoint(&program_->IR(), MarketDataFromBars(one), program_->Limits().MaxPeriod,
                                     executionContextOf(ctx, options_), &state);
}

common::Result<Result> Session::executeBars(const common::Context& ctx, std::span<const market::Bar> bars) const {
  const std::vector<market::Bar> list(bars.begin(), bars.end());
  return program_->ExecuteContext(ctx, MarketDataFromBars(list), options_);
}

// Once owned, later calls return at once; ownedResult is given bars_.capacity() as the size to
// plan for.
void Session::ownResult() {
  if (resultOwned_) return;
  result_ = ownedResult(*result_, static_cast<int64_t>(bars_.capacity()));
  resultOwned_ = true;
}

common::Result<Session::update> Session::pushUpdate(const common::Context& ctx, const market::Bar& bar) {
  // Push has already appended the bar, so n includes it and the new bar is index n-1.
  const auto n = static_cast<int64_t>(bars_.size());
  update u;
  u.changedFrom = n - 1;
  u.changedBars = 1;
  // With no result yet (the first push), the one-bar result becomes the whole result; otherwise it
  // is merged into result_ in place.
  if (statefulAppend_) {
    runtime::AppendPoint point = TR_TRY(executeAppendPoint(ctx, bar, n, *appendState_));
    if (result_) {
      ownResult();
      TR_TRY(appendPointwiseInto(*result_, point.Result));
      u.grownFrom = n - 1;
    } else {
      u.fresh = std::move(point.Result);
    }
    u.strategy = "append-stateful";
    u.evaluatedFrom = n - 1;
    u.evaluatedBars = 1;
    u.state = std::make_shared<const AppendState>(std::move(point.Next));
    // The checkpoint list is copied only at a multiple of the interval; on other pushes
    // u.checkpoints stays empty and finish keeps the list as it is.
    if (n % appendCheckpointInterval == 0) {
      u.checkpoints = checkpoints_;
      addAppendCheckpoint(*u.checkpoints, n, u.state);
    }
    return u;
  }
  // Example: with a lookback of 5 and n = 100, from = 95, bars 95 to 99 are run, and only the
  // suffix's last point is merged.
  if (appendLookback_ > 0 && result_) {
    const int64_t from = std::max<int64_t>(0, n - appendLookback_);
    const Result suffix = TR_TRY(executeBars(ctx, std::span(bars_).subspan(static_cast<size_t>(from))));
    const Result tail = TR_TRY(lastResultPoint(&suffix));
    ownResult();
    TR_TRY(appendPointwiseInto(*result_, tail));
    u.grownFrom = n - 1;
    u.strategy = appendLookback_ == 1 ? "append-pointwise" : "bounded-suffix";
    u.evaluatedFrom = from;
    u.evaluatedBars = n - from;
    return u;
  }
  // This runs when no bound is known or there is no result yet; every bar is rerun and
  // evaluatedFrom stays 0.
  u.fresh = TR_TRY(executeBars(ctx, bars_));
  u.strategy = "batch";
  u.evaluatedBars = n;
  return u;
}

common::Result<void> Session::Push(const common::Context& ctx, const market::Bar& bar, const ResultReader& read) {
  std::unique_lock lock(mu_);
  // Equal times are rejected too, which keeps bars_ strictly increasing.
  if (!bars_.empty() && bars_.back().Time >= bar.Time) {
    return common::Fail(common::Errorf(
        "pushed bar time must be greater than %d; use Replace for corrections or time rollback", bars_.back().Time));
  }
  // When size equals capacity, push_back reallocates and moves every bar; for example, 8 of 8
  // counts 8 copies.
  const int64_t copies = bars_.size() == bars_.capacity() ? static_cast<int64_t>(bars_.size()) : 0;
  // The bar is appended before the update because pushUpdate reads bars_ with the new bar; it is
  // popped again if the update or finish fails.
  bars_.push_back(bar);
  auto u = pushUpdate(ctx, bar);
  if (!u) {
    bars_.pop_back();
    return common::Fail(std::move(u.error()));
  }
  u->copies = copies;
  auto done = finish(*u, read);
  if (!done) bars_.pop_back();
  return done;
}

common::Result<Session::update> Session::replaceUpdate(const common::Context& ctx,
                                                       const std::vector<market::Bar>& candidate,
                                                       int64_t changedFrom) {
  const auto m = static_cast<int64_t>(bars_.size());
  const auto n = static_cast<int64_t>(candidate.size());
  update u;
  u.kind = update::Kind::Replace;
  u.changedFrom = changedFrom;
  // The count runs to the end of the longer list: with 150 old bars, 100 new ones and changedFrom
  // = 100, changedBars = 50.
  u.changedBars = std::max(m, n) - changedFrom;
  // This needs an existing result; with none, even an identical list falls through to a batch run.
  if (u.changedBars == 0 && result_) {
    u.kind = update::Kind::Unchanged;
    u.strategy = "replace-unchanged";
    u.evaluatedFrom = n;
    return u;
  }

  if (statefulAppend_ && result_) {
    // Only a strict extension whose old bars are all unchanged is stepped in place.
    if (changedFrom == m && n > m) {
      // The old bars are an unchanged prefix: the new ones are one-bar steps onto the result.
      TR_TRY(validateAppendedTimes(candidate, static_cast<size_t>(m)));
      ownResult();
      std::shared_ptr<const AppendState> state = appendState_;
      Checkpoints checkpoints = checkpoints_;
      for (int64_t i = m; i < n; ++i) {
        auto point = executeAppendPoint(ctx, candidate[static_cast<size_t>(i)], i + 1, *state);
        auto merged = point ? appendPointwiseInto(*result_, point->Result) : common::Result<void>{};
        if (!point || !merged) {
          // Truncating to m undoes the growth; the state and checkpoints were only local copies,
          // so the session keeps its own.
          truncateResult(*result_, m);
          return common::Fail(point ? std::move(merged.error()) : std::move(point.error()));
        }
        state = std::make_shared<const AppendState>(std::move(point->Next));
        addAppendCheckpoint(checkpoints, i + 1, state);
      }
      u.strategy = "replace-append-stateful";
      u.evaluatedFrom = m;
      u.evaluatedBars = n - m;
      u.grownFrom = m;
      u.state = std::move(state);
      u.checkpoints = std::move(checkpoints);
      return u;
    }
    // Example: with changedFrom = 130 and checkpoints at 64 and 128, the search resumes at 128.
    const auto resume = std::find_if(checkpoints_.rbegin(), checkpoints_.rend(),
                                     [&](const appendCheckpoint& c) { return c.position <= changedFrom; });
    if (resume != checkpoints_.rend()) {
      // Replay from the newest checkpoint before the first change, onto one private copy of the
      // result up to it.
      const int64_t p = resume->position;
      TR_TRY(validateAppendedTimes(candidate, static_cast<size_t>(p)));
      // The replay builds a separate copy, so a failure leaves result_ untouched; its room follows
      // pushRoom(n).
      Result result = TR_TRY(resultPrefix(&*result_, p, static_cast<int64_t>(pushRoom(static_cast<size_t>(n)))));
      // resume.base() points just past the found checkpoint, so the copy keeps every checkpoint up
      // to and including p.
      Checkpoints checkpoints(checkpoints_.begin(), resume.base());
      std::shared_ptr<const AppendState> state = resume->state;
      for (int64_t i = p; i < n; ++i) {
        auto point = executeAppendPoint(ctx, candidate[static_cast<size_t>(i)], i + 1, *state);
        if (!point) return common::Fail(common::Errorf("replay corrected suffix at bar %d: %w", i, point.error()));
        TR_TRY(appendPointwiseInto(result, point->Result));
        state = std::make_shared<const AppendState>(std::move(point->Next));
        addAppendCheckpoint(checkpoints, i + 1, state);
      }
      u.strategy = "replace-checkpoint-stateful";
      u.evaluatedFrom = p;
      u.evaluatedBars = n - p;
      u.fresh = std::move(result);
      u.freshOwned = true;
      u.freshMerged = true;
      u.state = std::move(state);
      u.checkpoints = std::move(checkpoints);
      return u;
    }
  }

  // This is reached when there is no result, the program is not stateful, or no checkpoint lies at
  // or before the change (for example, a change before bar 64).
  u.fresh = TR_TRY(executeBars(ctx, candidate));
  u.strategy = "batch-replace";
  u.evaluatedBars = n;
  if (statefulAppend_) {
    // The state is rebuilt bar by bar; those one-bar results are not needed.
    auto state = std::make_shared<const AppendState>(runtime::NewAppendState());
    Checkpoints checkpoints;
    for (int64_t i = 0; i < n; ++i) {
      auto point = executeAppendPoint(ctx, candidate[static_cast<size_t>(i)], n, *state);
      if (!point) return common::Fail(common::Errorf("rebuild append state at bar %d: %w", i, point.error()));
      state = std::make_shared<const AppendState>(std::move(point->Next));
      addAppendCheckpoint(checkpoints, i + 1, state);
    }
    u.strategy = "batch-replace-state-rebuild";
    // The count covers both the batch pass and the one-bar rebuild pass.
    u.evaluatedBars = 2 * n;
    u.state = std::move(state);
    u.checkpoints = std::move(checkpoints);
  }
  return u;
}

common::Result<void> Session::Replace(const common::Context& ctx, std::span<const market::Bar> bars,
                                      const ResultReader& read) {
  std::unique_lock lock(mu_);
  // Pushes tend to follow a replace: room for them spares the first one moving every bar.
  std::vector<market::Bar> candidate;
  // Because assign keeps the reserved capacity when the bars fit, 100 bars get room for 100 + 25 +
  // 64 = 189.
  candidate.reserve(pushRoom(bars.size()));
  candidate.assign(bars.begin(), bars.end());
  const size_t common = std::min(bars_.size(), candidate.size());
  size_t changedFrom = 0;
  while (changedFrom < common && sameBar(bars_[changedFrom], candidate[changedFrom])) ++changedFrom;
  update u = TR_TRY(replaceUpdate(ctx, candidate, static_cast<int64_t>(changedFrom)));
  // For Unchanged, bars_ already equals the candidate, so the candidate is dropped.
  if (u.kind != update::Kind::Unchanged) u.bars = std::move(candidate);
  return finish(u, read);
}

common::Result<void> Session::finish(update& u, const ResultReader& read) {
  const Result& current = u.fresh ? *u.fresh : *result_;
  // A fresh result carries its own flag; growth in place makes the result merged; otherwise the
  // previous flag stays.
  const bool merged = u.fresh ? u.freshMerged : (u.grownFrom >= 0 || resultMerged_);
  if (auto r = read(SessionResult{current, merged}); !r) {
    // Nothing has been committed yet: undoing the growth is enough, and a fresh result is simply
    // dropped.
    if (u.grownFrom >= 0) truncateResult(*result_, u.grownFrom);
    return common::Fail(std::move(r.error()));
  }

  if (u.fresh) {
    result_ = std::move(*u.fresh);
    resultOwned_ = u.freshOwned;
  }
  resultMerged_ = merged;
  if (u.state) appendState_ = std::move(u.state);
  if (u.checkpoints) checkpoints_ = std::move(*u.checkpoints);
  if (u.bars) bars_ = std::move(*u.bars);

  stats_.LastStrategy = u.strategy;
  stats_.LastEvaluatedFrom = u.evaluatedFrom;
  stats_.LastChangedFrom = u.changedFrom;
  stats_.LastEvaluatedBarCount = u.evaluatedBars;
  stats_.LastChangedBarCount = u.kind == update::Kind::Unchanged ? 0 : u.changedBars;
  if (u.kind == update::Kind::Push) {
    ++stats_.PushCount;
  } else {
    ++stats_.ReplaceCount;
  }
  // Unchanged still updates the last-update fields and ReplaceCount, but not the totals or the
  // checkpoint fields.
  if (u.kind == update::Kind::Unchanged) return {};
  stats_.EvaluatedBarCount += u.evaluatedBars;
  stats_.CandidateBarCopyCount += u.copies;
  stats_.CheckpointCount = static_cast<int64_t>(checkpoints_.size());
  stats_.CheckpointInterval = appendCheckpointInterval;
  return {};
}

}  // namespace formula
