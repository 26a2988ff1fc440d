// Session: one program kept with a growing list of bars and its result over them, so that a host
// can feed a live chart bar by bar. A push or a replace evaluates as little as the program allows:
// one bar from saved per-node state, the last few bars, or, failing a known bound, every bar.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/json_writer.h"
#include "formula/engine/formula/program.h"
#include "formula/runtime/append.h"
#include "model/market/market.h"

namespace formula {

// A checkpoint is taken whenever a one-bar step brings the bar count to a positive multiple of
// the interval; the newest few are held, so a correction within the last ~1000 bars replays at
// most an interval of bars beyond it.
inline constexpr int64_t appendCheckpointInterval = 64;
inline constexpr size_t maxAppendCheckpoints = 16;

// SessionStats: what the updates of a session did; recorded for inspection only.
struct SessionStats {
  int64_t PushCount = 0;
  int64_t ReplaceCount = 0;
  int64_t EvaluatedBarCount = 0;
  int64_t CandidateBarCopyCount = 0;  // bars moved because a push enlarged the bar list's storage
  std::string LastStrategy;
  int64_t LastEvaluatedFrom = 0;
  int64_t LastEvaluatedBarCount = 0;
  int64_t LastChangedFrom = 0;
  int64_t LastChangedBarCount = 0;
  int64_t CheckpointCount = 0;
  int64_t CheckpointInterval = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("pushCount", &SessionStats::PushCount),
                      Field("replaceCount", &SessionStats::ReplaceCount),
                      Field("evaluatedBarCount", &SessionStats::EvaluatedBarCount),
                      Field("candidateBarCopyCount", &SessionStats::CandidateBarCopyCount),
                      Field("lastStrategy", &SessionStats::LastStrategy),
                      Field("lastEvaluatedFrom", &SessionStats::LastEvaluatedFrom),
                      Field("lastEvaluatedBarCount", &SessionStats::LastEvaluatedBarCount),
                      Field("lastChangedFrom", &SessionStats::LastChangedFrom),
                      Field("lastChangedBarCount", &SessionStats::LastChangedBarCount),
                      Field("checkpointCount", &SessionStats::CheckpointCount),
                      Field("checkpointInterval", &SessionStats::CheckpointInterval)};
  }
};

// SessionResult: a session's whole result as an update hands it over. Merged is set when the
// result was built by merging one-bar results, whose empty plot list is written [] where an
// evaluator's own is written null.
struct SessionResult {
  const formula::Result& Result;
  bool Merged = false;
};

// JSON form: that of the result, with "plots" [] for a merged result without plots.
void JsonWrite(common::json::Writer& w, const SessionResult& r);

class Session {
 public:
  // ResultReader sees the session's result once an update is computed and before it is kept (the
  // engine API encodes it there). Its error fails the update, which then changes nothing. The
  // reader must not keep the result: the session grows its lists in place afterwards.
  using ResultReader = std::function<common::Result<void>(const SessionResult&)>;

  // NewSession opens a session of `program` with the options every evaluation will use; "program
  // is nil" when there is no program.
  [[nodiscard]] static common::Result<std::unique_ptr<Session>> NewSession(std::shared_ptr<const Program> program,
                                                                          ExecuteOptions options);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Push appends `bar`, whose time must be later than the newest bar's ("pushed bar time must be
  // greater than %d; use Replace for corrections or time rollback"), and brings the result up to
  // date. Fails with the policy, limit, evaluator and merging errors; a failure changes nothing.
  [[nodiscard]] common::Result<void> Push(const common::Context& ctx, const market::Bar& bar,
                                          const ResultReader& read);

  // Replace exchanges the whole bar list (a copy of `bars` is kept) and brings the result up to
  // date, resuming from saved state where the old bars are a prefix of the new or a checkpoint
  // precedes the first changed bar. A failure changes nothing.
  [[nodiscard]] common::Result<void> Replace(const common::Context& ctx, std::span<const market::Bar> bars,
                                             const ResultReader& read);

  // Len: the number of bars.
  int64_t Len() const;

  SessionStats Stats() const;
  // What the program's analysis decided when the session opened.
  int64_t AppendLookback() const { return appendLookback_; }
  bool StatefulAppend() const { return statefulAppend_; }
  // CheckpointPositions: the bar counts of the held checkpoints, oldest first.
  std::vector<int64_t> CheckpointPositions() const;

 private:
  struct appendCheckpoint {
    int64_t position = 0;  // the state is the one after this many bars
    std::shared_ptr<const runtime::AppendState> state;
  };
  using Checkpoints = std::vector<appendCheckpoint>;
  struct update;

  Session(std::shared_ptr<const Program> program, ExecuteOptions options);

  // executeAppendPoint evaluates `bar` as bar number `total` after the bars that `state` saw.
  [[nodiscard]] common::Result<runtime::AppendPoint> executeAppendPoint(const common::Context& ctx,
                                                                        const market::Bar& bar, int64_t total,
                                                                        const runtime::AppendState& state) const;
  // executeBars runs the batch evaluator over `bars`.
  [[nodiscard]] common::Result<Result> executeBars(const common::Context& ctx,
                                                   std::span<const market::Bar> bars) const;
  [[nodiscard]] common::Result<update> pushUpdate(const common::Context& ctx, const market::Bar& bar);
  [[nodiscard]] common::Result<update> replaceUpdate(const common::Context& ctx, const std::vector<market::Bar>& bars,
                                                     int64_t changedFrom);
  // ownResult makes the result's lists the session's own, so that one-bar steps grow them in place.
  void ownResult();
  // finish hands the update's result to `read`, then keeps the update or undoes it.
  [[nodiscard]] common::Result<void> finish(update& u, const ResultReader& read);

  mutable std::shared_mutex mu_;
  std::shared_ptr<const Program> program_;
  ExecuteOptions options_;
  std::vector<market::Bar> bars_;  // times strictly increasing
  std::optional<Result> result_;   // over all bars; none before the first successful update
  bool resultOwned_ = false;       // result_'s lists are the session's own (grown in place)
  bool resultMerged_ = false;
  int64_t appendLookback_ = 0;  // 0: no bound known
  bool statefulAppend_ = false;
  std::shared_ptr<const runtime::AppendState> appendState_;  // after the last bar
  Checkpoints checkpoints_;                                  // positions increasing
  SessionStats stats_;
};

// validateAppendedTimes: from index `from` (1 when from is 0) every bar is later than the one
// before; "replacement append bar time must be greater than %d" with the earlier time.
[[nodiscard]] common::Result<void> validateAppendedTimes(std::span<const market::Bar> bars, size_t from);

}  // namespace formula
