#include "formula/functions/common/extrema.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "common/format.h"
#include "formula/functions/common/index_queue.h"
#include "formula/functions/common/periods.h"

namespace functions {

double maxValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == b) return std::signbit(a) ? b : a;  // only +0 and -0 differ here
  return a > b ? a : b;
}

double minValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

namespace {

// extrema: both flags set (values are not tested), the selected value stored when finite.
template <class Select>
common::Result<value::FloatSeries> extrema(const value::FloatSeries& left, const value::FloatSeries& right,
                                           const Select& selectValue) {
  TR_TRY(sameLength(left, right));
  const size_t n = left.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) {
    if (!left.Valid[i] || !right.Valid[i]) continue;
    const double v = selectValue(left.Values[i], right.Values[i]);
    if (std::isfinite(v)) out.Set(i, v);
  }
  return out;
}

template <class Select>
common::Result<value::FloatSeries> extrema6(const value::FloatSeries& a, const value::FloatSeries& b,
                                            const value::FloatSeries& c, const value::FloatSeries& d,
                                            const value::FloatSeries& e, const value::FloatSeries& f,
                                            const Select& selectValue) {
  value::FloatSeries running = TR_TRY(extrema(a, b, selectValue));
  for (const value::FloatSeries* next : {&c, &d, &e, &f}) running = TR_TRY(extrema(running, *next, selectValue));
  return running;
}

// Closures rather than functions, so that each body is compiled with its comparison inline.
constexpr auto atMost = [](double a, double b) { return a <= b; };
constexpr auto atLeast = [](double a, double b) { return a >= b; };
// The joins of blockExtremes: the earlier value only when strictly better, so a tie keeps the
// later one as atMost and atLeast do (each one instruction where the target has one).
constexpr auto higher = [](double earlier, double later) { return earlier > later ? earlier : later; };
constexpr auto lower = [](double earlier, double later) { return earlier < later ? earlier : later; };
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// queueWindow walks the monotonic queue of the last N bars. A bar takes part when `counts`
// says so; the output bar is valid when every bar of the window takes part, and holds what
// `emit(i, frontIndex)` stores. discardTail(back, x) removes the queue's back before x enters,
// so the front is the latest bar holding the window's extreme.
template <class Counts, class Discard, class Emit>
void queueWindow(const value::FloatSeries& input, int64_t N, const Counts& counts, const Discard& discardTail,
                 const Emit& emit) {
  const auto n = static_cast<int64_t>(input.Values.size());
  const double* x = input.Values.data();
  IndexQueue queue(static_cast<size_t>(std::min(N, n)) + 1);
  int64_t left = 0;  // bars in the window that do not take part
  for (int64_t i = 0; i < n; ++i) {
    if (counts(i)) {
      while (!queue.Empty() && discardTail(x[queue.Back()], x[i])) queue.PopBack();
      queue.PushBack(i);
    } else {
      left += 1;
    }
    while (!queue.Empty() && queue.Front() < i - N + 1) queue.PopFront();
    if (i >= N && !counts(i - N)) left -= 1;
    if (left == 0 && !queue.Empty()) emit(i, queue.Front());
  }
}

// blockWindow gives what queueWindow gives, without its unpredictable branches: the series is
// cut into blocks of N bars, and the window ending at bar i is the tail of one block (its
// latest extreme from a backward pass over that block) joined to the head of the next (the
// running latest extreme since that block began). Later bars win ties on both sides, as in the
// queue. Valid only while every compared value is ordered (no NaN among the bars that count):
// any other bar only ever meets windows that are invalid anyway.
// pick: `whenTrue` if cond else `whenFalse`, without a branch (the outcome is data-dependent and
// mispredicts on price series).
inline int64_t pick(bool cond, int64_t whenTrue, int64_t whenFalse) {
  const int64_t mask = -static_cast<int64_t>(cond);
  return (whenTrue & mask) | (whenFalse & ~mask);
}

template <class Counts, class Discard, class Emit>
void blockWindow(const value::FloatSeries& input, int64_t N, const Counts& counts, const Discard& discardTail,
                 const Emit& emit) {
  const auto n = static_cast<int64_t>(input.Values.size());
  const double* x = input.Values.data();
  const int64_t block = std::min(N, n);
  std::vector<int64_t> tail(static_cast<size_t>(block));  // latest extreme of [j, end of j's block]
  int64_t head = 0;                                        // latest extreme of [block start, i]
  double headValue = 0;
  int64_t left = 0;
  int64_t offset = 0;  // i's place in its block, counted without a division per bar
  for (int64_t i = 0; i < n; ++i, ++offset) {
    if (offset == N) {
      // Entering a block: the windows ending in it start in the previous one.
      offset = 0;
      const int64_t start = i - N;
      // The running extreme's value is kept beside its index: reloading it would put a load on
      // the dependency chain of every step.
      int64_t later = i - 1;
      double laterValue = x[later];
      tail[static_cast<size_t>(N - 1)] = later;
      for (int64_t j = N - 2; j >= 0; --j) {
        const double v = x[start + j];
        const bool keepLater = discardTail(v, laterValue);
        later = pick(keepLater, later, start + j);
        laterValue = keepLater ? laterValue : v;
        tail[static_cast<size_t>(j)] = later;
      }
    }
    const bool restart = offset == 0 || discardTail(headValue, x[i]);
    head = pick(restart, i, head);
    headValue = restart ? x[i] : headValue;
    left += counts(i) ? 0 : 1;
    if (i >= N && !counts(i - N)) left -= 1;
    if (left != 0) continue;
    if (i < N || offset == N - 1) {
      emit(i, head);  // the window lies in one block
      continue;
    }
    // The window starts at place offset+1 of the previous block.
    const int64_t early = tail[static_cast<size_t>(offset + 1)];
    emit(i, pick(discardTail(x[early], x[head]), head, early));
  }
}

// hasFlaggedNaN: a bar that takes part holds NaN, which only the queue orders as the extremes'
// definition says.
template <class Counts>
bool hasFlaggedNaN(const value::FloatSeries& input, const Counts& counts) {
  const auto n = static_cast<int64_t>(input.Values.size());
  for (int64_t i = 0; i < n; ++i) {
    if (counts(i) && std::isnan(input.Values[static_cast<size_t>(i)])) return true;
  }
  return false;
}

template <class Counts, class Discard, class Emit>
void rollingWindow(const value::FloatSeries& input, int64_t N, const Counts& counts, const Discard& discardTail,
                   const Emit& emit) {
  if (hasFlaggedNaN(input, counts)) {
    queueWindow(input, N, counts, discardTail, emit);
  } else {
    blockWindow(input, N, counts, discardTail, emit);
  }
}

// blockExtremes gives HHV's and LLV's values (N > 0) as blockWindow does, on the values alone:
// no bar positions are carried, and each join of an earlier and a later extreme is a single
// selection `join(earlier, later)` that keeps the later one on a tie. The window ending at bar i
// is valid from `cleanFrom` on, N bars after the latest unflagged bar. It returns false when a
// flagged bar holds NaN; the caller then starts afresh with the queue.
template <class Join>
bool blockExtremes(const value::FloatSeries& input, int64_t N, double identity, const Join& join,
                   value::FloatSeries& out) {
  const auto n = static_cast<int64_t>(input.Values.size());
  const double* x = input.Values.data();
  const uint8_t* flag = input.Valid.data();
  double* values = out.Values.data();
  uint8_t* valid = out.Valid.data();
  const int64_t block = std::min(N, n);
  // tail[j]: extreme of places j .. N-1 of the previous block; tail[N] joins as nothing. Before
  // the first block there is nothing, so the first windows are the shorter ones at the start.
  std::vector<double> tail(static_cast<size_t>(block) + 1, identity);
  double poison = 0;  // turns NaN when any value, flagged or not, is infinite or NaN
  int64_t cleanFrom = 0;
  for (int64_t start = 0; start < n; start += N) {
    if (start > 0) {
      tail[static_cast<size_t>(N - 1)] = x[start - 1];
      for (int64_t j = N - 2; j >= 0; --j) tail[static_cast<size_t>(j)] = join(x[start - N + j], tail[static_cast<size_t>(j + 1)]);
    }
    const int64_t end = std::min(start + N, n);
    double head = identity;  // extreme of [start, i]
    for (int64_t i = start; i < end; ++i) {
      head = join(head, x[i]);
      poison = poison + x[i] * 0.0;
      if (flag[i] == 0) cleanFrom = i + N;
      if (i < cleanFrom) continue;
      values[i] = join(tail[static_cast<size_t>(i - start + 1)], head);
      valid[i] = 1;
    }
  }
  if (std::isfinite(poison)) return true;
  // Rare: a non-finite value somewhere. A flagged NaN needs the queue; infinities and values
  // behind cleared flags only ever reach windows that are invalid or hold them, which are not
  // stored when not finite.
  auto flagged = [&](int64_t i) { return flag[i] != 0; };
  if (hasFlaggedNaN(input, flagged)) return false;
  for (int64_t i = 0; i < n; ++i) {
    if (valid[i] != 0 && !std::isfinite(values[i])) out.Clear(static_cast<size_t>(i));
  }
  return true;
}

// rollingExtreme: over each window of N bars (N = 0: all bars so far), the extreme value, or
// with Bars the distance back to the latest bar holding it.
template <bool Bars, class Discard, class Join>
common::Result<value::FloatSeries> rollingExtreme(const value::FloatSeries& input, int64_t N,
                                                  const Discard& discardTail, const Join& join, double identity,
                                                  std::string_view name) {
  if (N < 0) return common::Fail(common::Errorf("%s period must be non-negative", name));
  const size_t n = input.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  auto store = [&](size_t i, size_t front) {
    if constexpr (Bars) {
      out.Set(i, static_cast<double>(i - front));
    } else {
      const double v = input.Values[front];
      if (std::isfinite(v)) out.Set(i, v);
    }
  };
  if (N == 0) {
    // The running extreme of the present bars and the latest bar holding it.
    bool seeded = false;
    size_t extreme = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!input.Present(i)) continue;
      if (!seeded || discardTail(input.Values[extreme], input.Values[i])) extreme = i;
      seeded = true;
      store(i, extreme);
    }
    return out;
  }
  auto emit = [&](int64_t i, int64_t front) { store(static_cast<size_t>(i), static_cast<size_t>(front)); };
  if constexpr (Bars) {
    auto present = [&](int64_t i) { return input.Present(static_cast<size_t>(i)); };
    rollingWindow(input, N, present, discardTail, emit);
  } else {
    if (blockExtremes(input, N, identity, join, out)) return out;
    // The flag alone decides here; valid values are finite throughout the engine.
    out = value::NewSeries(static_cast<int64_t>(n));
    auto flagged = [&](int64_t i) { return input.Valid[static_cast<size_t>(i)] != 0; };
    queueWindow(input, N, flagged, discardTail, emit);
  }
  return out;
}

}  // namespace

common::Result<value::FloatSeries> MAX(const value::FloatSeries& left, const value::FloatSeries& right) {
  return extrema(left, right, [](double a, double b) { return maxValue(a, b); });
}
common::Result<value::FloatSeries> MIN(const value::FloatSeries& left, const value::FloatSeries& right) {
  return extrema(left, right, [](double a, double b) { return minValue(a, b); });
}
common::Result<value::FloatSeries> MAX6(const value::FloatSeries& a, const value::FloatSeries& b,
                                        const value::FloatSeries& c, const value::FloatSeries& d,
                                        const value::FloatSeries& e, const value::FloatSeries& f) {
  return extrema6(a, b, c, d, e, f, maxValue);
}
common::Result<value::FloatSeries> MIN6(const value::FloatSeries& a, const value::FloatSeries& b,
                                        const value::FloatSeries& c, const value::FloatSeries& d,
                                        const value::FloatSeries& e, const value::FloatSeries& f) {
  return extrema6(a, b, c, d, e, f, minValue);
}

common::Result<value::FloatSeries> HHV(const value::FloatSeries& input, int64_t period) {
  return rollingExtreme<false>(input, period, atMost, higher, -kInfinity, "HHV");
}
common::Result<value::FloatSeries> LLV(const value::FloatSeries& input, int64_t period) {
  return rollingExtreme<false>(input, period, atLeast, lower, kInfinity, "LLV");
}
common::Result<value::FloatSeries> HHVBARS(const value::FloatSeries& input, int64_t period) {
  return rollingExtreme<true>(input, period, atMost, higher, -kInfinity, "HHVBARS");
}
common::Result<value::FloatSeries> LLVBARS(const value::FloatSeries& input, int64_t period) {
  return rollingExtreme<true>(input, period, atLeast, lower, kInfinity, "LLVBARS");
}

common::Result<value::FloatSeries> HHVLLV(const value::FloatSeries& input, int64_t mode, int64_t from, int64_t to) {
  if (static_cast<uint64_t>(mode) > 1) return common::Fail("HHVLLV mode must be 0 or 1");
  if (from < 0 || to < 0) return common::Fail("HHVLLV offsets must be non-negative");
  if (from > 0 && to > 0 && from < to) return common::Fail("HHVLLV argument 3 must not be less than argument 4");
  const auto n = static_cast<int64_t>(input.Values.size());
  value::FloatSeries out = value::NewSeries(n);
  const double* x = input.Values.data();
  // Bar i shows the extreme of the window ending at bar i-to. The window scan keeps its first
  // bar among equal extremes, so only a strictly better value takes over.
  auto show = [&](const auto& beaten) {
    if (from == 0) {
      // From bar 0: a running extreme, until the first absent bar, which every later window holds.
      double extreme = 0;
      for (int64_t end = 0; end < n - to; ++end) {
        if (!input.Present(static_cast<size_t>(end))) break;
        if (end == 0 || beaten(extreme, x[end])) extreme = x[end];
        out.Set(static_cast<size_t>(end + to), extreme);
      }
      return;
    }
    if (from - to >= n) return;  // no window fits in the data
    const int64_t length = from - to + 1;
    auto present = [&](int64_t j) { return input.Present(static_cast<size_t>(j)); };
    blockWindow(input, length, present, beaten, [&](int64_t end, int64_t extreme) {
      if (end - length + 1 < 0 || end >= n - to) return;
      out.Set(static_cast<size_t>(end + to), x[extreme]);
    });
  };
  if (mode == 0) {
    show([](double held, double v) { return held < v; });
  } else {
    show([](double held, double v) { return held > v; });
  }
  return out;
}

}  // namespace functions
