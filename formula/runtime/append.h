// The bar-by-bar evaluator: a compiled program advanced by exactly one new bar from the state
// that all earlier bars left, giving that bar's values and the next state.
//
// A state is a value: a push never changes the state it is given, so a caller may keep older
// states as checkpoints and restart from any of them. Pushing must not cost more as the
// history grows, so states share what did not change: each per-node table is copied only when
// a push writes to it, and histories are chains of fixed chunks that later states extend in
// place (a second push from the same state forks the chunk it would write into).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/error.h"
#include "formula/compiler/ir/ir.h"
#include "formula/runtime/context.h"
#include "formula/runtime/environment.h"
#include "formula/runtime/evaluator.h"
#include "model/market/market.h"
#include "model/value/series.h"

namespace runtime {

// History: the newest values of a list that a push appends to, at most a cap of them, shared
// between the states that have the same older values.
template <class T>
class History {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // FromNewest(0) is the newest value; k < size().
  const T& FromNewest(size_t k) const {
    const size_t p = (dir_->size() - 1) * kChunk + used_ - 1 - k;
    return (*dir_)[p / kChunk]->Items[p % kChunk];
  }

  // ForEach visits the values oldest first.
  template <class F>
  void ForEach(F&& f) const {
    if (size_ == 0) return;
    size_t p = (dir_->size() - 1) * kChunk + used_ - size_;
    for (size_t left = size_; left > 0;) {
      const Chunk& chunk = *(*dir_)[p / kChunk];
      const size_t first = p % kChunk;
      const size_t take = std::min(left, kChunk - first);
      for (size_t j = first; j < first + take; ++j) f(chunk.Items[j]);
      left -= take;
      p += take;
    }
  }

  // Push appends `value` and keeps the newest `cap` (>= 1) values.
  void Push(const T& value, size_t cap) {
    if (dir_ && used_ < kChunk) {
      Chunk& last = *dir_->back();
      uint32_t expected = used_;
      if (last.Claimed.compare_exchange_strong(expected, used_ + 1)) {
        // This history is the tip of its chunk: extend it in place, invisibly to the states
        // that see only the values before.
        last.Items[used_] = value;
      } else {
        // Another state already wrote past this one here: fork the chunk.
        auto fork = std::make_shared<Chunk>();
        std::copy_n(last.Items.begin(), used_, fork->Items.begin());
        fork->Items[used_] = value;
        fork->Claimed.store(used_ + 1);
        auto dir = std::make_shared<Dir>(*dir_);
        dir->back() = std::move(fork);
        dir_ = std::move(dir);
      }
      ++used_;
    } else {
      // A new chunk; keep only the older chunks that still hold values within the cap.
      const size_t kept = std::min(size_, cap - 1);
      const size_t chunks = dir_ ? std::min(dir_->size(), (kept + kChunk - 1) / kChunk) : 0;
      auto dir = std::make_shared<Dir>();
      dir->reserve(chunks + 1);
      if (chunks > 0) dir->insert(dir->end(), dir_->end() - static_cast<ptrdiff_t>(chunks), dir_->end());
      auto chunk = std::make_shared<Chunk>();
      chunk->Items[0] = value;
      chunk->Claimed.store(1);
      dir->push_back(std::move(chunk));
      dir_ = std::move(dir);
      used_ = 1;
    }
    size_ = std::min(size_ + 1, cap);
  }

 private:
  static constexpr size_t kChunk = 64;
  struct Chunk {
    std::array<T, kChunk> Items{};
    std::atomic<uint32_t> Claimed{0};  // slots written by some state
  };
  using Dir = std::vector<std::shared_ptr<Chunk>>;

  std::shared_ptr<const Dir> dir_;
  uint32_t used_ = 0;  // slots of the last chunk that belong to this history
  size_t size_ = 0;
};

// NodeMap: one record per call node, by the node's dense id; a node without one reads as the
// zero record. A copy shares the table until it first writes.
template <class T>
class NodeMap {
 public:
  NodeMap() = default;
  NodeMap(const NodeMap& other) : items_(other.items_) {}
  NodeMap& operator=(const NodeMap& other) {
    items_ = other.items_;
    owned_ = false;
    return *this;
  }
  NodeMap(NodeMap&&) noexcept = default;
  NodeMap& operator=(NodeMap&&) noexcept = default;

  // Get gives the node's record (a copy, which shares any history with the stored one).
  T Get(const ir::Expr& node) const {
    if (!items_ || node.Id >= items_->size()) return T{};
    return (*items_)[node.Id];
  }

  void Put(const ir::Expr& node, T value) {
    if (!owned_) {
      items_ = items_ ? std::make_shared<std::vector<T>>(*items_) : std::make_shared<std::vector<T>>();
      owned_ = true;
    }
    if (node.Id >= items_->size()) items_->resize(node.Id + 1);
    (*items_)[node.Id] = std::move(value);
  }

 private:
  std::shared_ptr<std::vector<T>> items_;
  bool owned_ = false;  // items_ belongs to this map alone
};

// ---- what the steps remember -----------------------------------------------------------------

// One remembered bar value; `valid` says whether the bar counted as present for its step.
struct extremaAppendPoint {
  double value = 0;
  bool valid = false;
};

struct emaAppendState {
  bool seeded = false;
  double previous = 0;  // the last output value
};

// A window whose length is fixed at the node's first bar (period 0: not yet fixed).
struct extremaAppendState {
  int64_t period = 0;
  History<extremaAppendPoint> window;
};

// Running totals since the node's first bar: a leading zero entry, then one per bar.
struct maAppendPrefix {
  double prefixSum = 0;
  int64_t prefixInvalid = 0;
};
struct maAppendState {
  History<maAppendPrefix> prefixes;
};

struct recurrenceAppendState {
  bool seeded = false;
  double previous = 0;
  int64_t validBars = 0;
};

struct barPositionAppendState {
  bool seeded = false;
  int64_t distance = 0;
};

struct logicalPrefix {
  int64_t trueCount = 0;
  int64_t falseCount = 0;
  int64_t invalidCount = 0;
};

struct logicalWindowAppendState {
  int64_t bars = 0;
  History<logicalPrefix> prefixes;
};

struct sumAppendState {
  int64_t period = 0;
  History<extremaAppendPoint> window;
  double sum = 0;
  int64_t invalid = 0;
};

struct crossAppendState {
  bool seeded = false;
  extremaAppendPoint left;
  extremaAppendPoint right;
};

struct directionalAppendState {
  int64_t period = 0;
  int64_t bars = 0;
  int64_t streak = 0;
  extremaAppendPoint previous;
};

struct relationshipAppendPoint {
  extremaAppendPoint left;
  extremaAppendPoint right;
};

struct integerAppendState {
  int64_t value = 0;
};

struct integerListAppendState {
  History<int64_t> values;
  int64_t bars = 0;  // present bars counted since the list was last emptied
};

struct pointListAppendState {
  History<extremaAppendPoint> points;
};

struct relationshipListAppendState {
  History<relationshipAppendPoint> points;
};

// AppendState: what every stateful call node remembers of the bars before, and the last close.
struct AppendState {
  NodeMap<integerAppendState> filterSuppressed;
  NodeMap<emaAppendState> ema;
  NodeMap<emaAppendState> sma;
  NodeMap<extremaAppendState> extrema;
  NodeMap<pointListAppendState> refHistory;
  NodeMap<maAppendState> ma;
  NodeMap<pointListAppendState> statistics;
  NodeMap<logicalWindowAppendState> logicalWindows;
  NodeMap<sumAppendState> sums;
  NodeMap<integerAppendState> barsLastCounts;
  NodeMap<emaAppendState> valueWhens;
  NodeMap<barPositionAppendState> barsCounts;
  NodeMap<barPositionAppendState> barsLast;
  NodeMap<integerListAppendState> barsLastS;
  NodeMap<barPositionAppendState> barsSince;
  NodeMap<extremaAppendState> positionWindows;
  NodeMap<crossAppendState> crosses;
  NodeMap<directionalAppendState> directional;
  NodeMap<recurrenceAppendState> recurrences;
  NodeMap<extremaAppendState> weightedWindows;
  NodeMap<relationshipListAppendState> relationships;
  extremaAppendPoint previousClose;  // the close of the last bar evaluated
};

// NewAppendState: every table empty, no close remembered.
AppendState NewAppendState();

// AppendPoint: one pushed bar's result and the state after it.
struct AppendPoint {
  runtime::Result Result;
  AppendState Next;
};

// ExecuteAppendPoint evaluates `program` on the one bar of `data` after the bars that `state`
// describes (nullptr: none). Fails, returning no state, with "program is nil", the market data's
// validation error, "append execution expects exactly one bar", the context's error, the
// environments' errors unchanged, or "<statement name>: <cause>". `state` is never changed; a
// state is meaningful only with the program whose nodes built it.
[[nodiscard]] common::Result<AppendPoint> ExecuteAppendPoint(const ir::Program* program,
                                                             const market::MarketData& data, int64_t maxPeriod,
                                                             ExecutionContext execution, const AppendState* state);

// evalAppend computes one expression on the bar, advancing the stateful calls in `state`.
[[nodiscard]] common::Result<value::FloatSeries> evalAppend(const ir::Expr* expr, const Environment& env,
                                                            int64_t maxPeriod, std::span<const int64_t> times,
                                                            AppendState& state, const ExecutionContext& execution);

// appendTrueRange puts the bar's TR into `env` (high - low, widened by the remembered close when
// there is one) and remembers the bar's close.
void appendTrueRange(Environment& env, AppendState& state, const market::MarketData& data);

}  // namespace runtime
