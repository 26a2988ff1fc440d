/*
 * Tests the extreme functions declared in extrema.h in three ways: fixed cases written in the
 * notation of elementwise_testing.h, where a result's flag, value and zero sign are all checked;
 * failure messages for bad arguments; and seeded random series checked against reference scans.
 * The references, plainRolling, plainHHVLLV and plainQueue, rescan every window from scratch, so a
 * fault in the block or queue paths of extrema.cpp cannot hide in them as well. Each reference
 * returns a series, and the comparison runs through Expected and ExpectSeries.
 */
#include "formula/functions/common/extrema.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/functions/common/elementwise_testing.h"
#include "formula/functions/common/kernels_testing.h"
#include "formula/functions/common/periods.h"
#include "formula/functions/common/random_series_testing.h"

namespace functions {
namespace {

using namespace functions::testing;
using value::FloatSeries;

TEST(Extrema, Values) {
  const FloatSeries one = S({1, 2, 3, 4, 5, 6});
  // Worked example for "HHV3 hole": bar 5's window is bars 3..5, {4, 3, 2}, all flagged, so it
  // gives 4. Bars 2 to 4 each hold the absent bar 2 in their window and stay invalid.
  RunCases({
      {"MAX", [] { return MAX(S({1, A, 3, 0.0, -0.0, kNaN}), S({2, 5, A, -0.0, 0.0, 1})); }, {2, A, A, 0.0, 0.0, A}},
      {"MIN", [] { return MIN(S({1, A, 3, 0.0, -0.0}), S({2, 5, 1, -0.0, 0.0})); }, {1, A, 1, -0.0, -0.0}},
      {"MAX6", [&] { return MAX6(one, S({6, 5, 4, 3, 2, 1}), one, one, one, S({0, 9, 0, 0, 0, A})); },
       {6, 9, 4, 4, 5, A}},
      {"MIN6", [&] { return MIN6(one, one, one, one, S({A, 0, 3, 3, 3, 3}), one); }, {A, 0, 3, 3, 3, 3}},
      {"HHV3", [] { return HHV(S({1, 5, 2, 4, 3}), 3); }, {1, 5, 5, 5, 4}},
      {"HHV3 hole", [] { return HHV(S({1, 5, A, 4, 3, 2}), 3); }, {1, 5, A, A, A, 4}},
      {"HHV0 hole", [] { return HHV(S({1, 5, A, 4, 7, kStale}), 0); }, {1, 5, A, 5, 7, A}},
      {"HHV long", [] { return HHV(S({1, 5, 2}), 100); }, {1, 5, 5}},
      // A flagged NaN is outside the engine's contract; the queue's handling of it is kept:
      // nothing discards it and it discards nothing, and a NaN at the front gives no value.
      {"HHV flagged NaN", [] { return HHV(S({1, kNaN, 2, 3, 4, 5}), 3); }, {1, 1, 1, A, 4, 5}},
      {"LLV2", [] { return LLV(S({3, 1, 2, A, 5, 4}), 2); }, {3, 1, 1, A, A, 4}},
      {"LLV0", [] { return LLV(S({3, kNaN, 1, 2}), 0); }, {3, A, 1, 1}},
      {"HHVBARS5", [] { return HHVBARS(S({5, 3, 5}), 5); }, {0, 1, 0}},
      {"HHVBARS2 hole", [] { return HHVBARS(S({5, 3, A, 4, 2, 1}), 2); }, {0, 1, A, A, 1, 1}},
      {"LLVBARS ties", [] { return LLVBARS(S({2, 2}), 5); }, {0, 0}},
      {"HHVBARS0", [] { return HHVBARS(S({5, 3, A, 5, 1}), 0); }, {0, 1, A, 0, 1}},
      {"LLVBARS0", [] { return LLVBARS(S({1, 3, kInf, 2, 0}), 0); }, {0, 1, A, 3, 0}},
      // Bar i covers i-5 .. i-2.
      {"HHVLLV 0,5,2", [] { return HHVLLV(S({1, 9, 2, 3, 4, 5, 6, 7, 1}), 0, 5, 2); }, {A, A, A, A, A, 9, 9, 5, 6}},
      {"HHVLLV hole", [] { return HHVLLV(S({1, A, 2, 3, 4, 5}), 0, 2, 1); }, {A, A, A, A, 3, 4}},
      // Running minimum of everything so far: the first absent bar spoils every later bar.
      {"HHVLLV 1,0,0", [] { return HHVLLV(S({3, 1, 2, A, 0}), 1, 0, 0); }, {3, 1, 1, A, A}},
      {"HHVLLV 0,0,2", [] { return HHVLLV(S({3, 1, 4, 2}), 0, 0, 2); }, {A, A, 3, 3}},
      {"HHVLLV 1,3,0", [] { return HHVLLV(S({3, 1, 4, 2, 5}), 1, 3, 0); }, {A, A, A, 1, 1}},
      // The first of equal extremes is kept: -0 before +0 stays -0.
      {"HHVLLV zeros", [] { return HHVLLV(S({-0.0, 0.0, -0.0}), 0, 1, 0); }, {A, -0.0, 0.0}},
      // Offsets of any size just leave every bar without a window.
      {"HHVLLV huge from", [] { return HHVLLV(S({1, 2}), 0, INT64_MAX, 0); }, {A, A}},
      {"HHVLLV huge to", [] { return HHVLLV(S({1, 2}), 1, 0, INT64_MAX); }, {A, A}},
      {"HHVLLV huge both", [] { return HHVLLV(S({1, 2}), 1, INT64_MAX, INT64_MAX - 1); }, {A, A}},
  });
}

TEST(Extrema, Errors) {
  const FloatSeries x = S({1, 2});
  // HHVLLV checks the mode before the offsets, so "mode -1" reports the mode even though its
  // offset is also negative. A mode of -1 cast to uint64_t is huge, so one comparison rejects both
  // sides.
  const std::vector<FailureCase> rows = {
      {"MAX length", [&] { return MAX(x, S({1})); }, "series length mismatch"},
      {"MIN6 length", [&] { return MIN6(x, x, x, x, x, S({1})); }, "series length mismatch"},
      {"HHV", [&] { return HHV(x, -1); }, "HHV period must be non-negative"},
      {"LLV", [&] { return LLV(x, -1); }, "LLV period must be non-negative"},
      {"HHVBARS", [&] { return HHVBARS(x, -5); }, "HHVBARS period must be non-negative"},
      {"LLVBARS", [&] { return LLVBARS(x, -5); }, "LLVBARS period must be non-negative"},
      {"mode 2", [&] { return HHVLLV(x, 2, 0, 0); }, "HHVLLV mode must be 0 or 1"},
      {"mode -1", [&] { return HHVLLV(x, -1, -1, 0); }, "HHVLLV mode must be 0 or 1"},
      {"negative offset", [&] { return HHVLLV(x, 0, 0, -1); }, "HHVLLV offsets must be non-negative"},
      {"from below to", [&] { return HHVLLV(x, 1, 2, 3); }, "HHVLLV argument 3 must not be less than argument 4"},
  };
  RunFailures(rows);
  // from 0 with a positive to is fine: it starts at bar 0.
  EXPECT_TRUE(HHVLLV(x, 0, 0, 3).has_value());
}

// Plain forms: every window scanned on its own.
FloatSeries plainRolling(const FloatSeries& x, int64_t N, bool high, bool bars) {
  const auto n = static_cast<int64_t>(x.Values.size());
  FloatSeries out = value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    // N = 0 scans everything from bar 0, as rollingExtreme does for a zero period.
    const int64_t start = N == 0 ? 0 : std::max<int64_t>(0, i - N + 1);
    bool ok = true;
    int64_t best = -1;
    for (int64_t j = start; j <= i; ++j) {
      // HHVBARS, LLVBARS and every N = 0 form count a bar by Present, while HHV and LLV with N > 0
      // go by the flag alone. That is the split rollingExtreme makes between its present and
      // flagged closures.
      const bool counts = bars || N == 0 ? x.Present(j) : x.Valid[j] != 0;
      if (!counts) {
        // With N > 0, a bar that does not count spoils the whole window. With N = 0 it is only
        // skipped.
        ok = ok && N == 0;
        continue;
      }
      // Later equal values take over.
      if (best < 0 || (high ? x.Values[best] <= x.Values[j] : x.Values[best] >= x.Values[j])) best = j;
    }
    // For N = 0, rollingExtreme stores only at present bars, so an absent current bar gives no
    // value even when earlier bars do.
    if (!ok || best < 0 || (N == 0 && !x.Present(i))) continue;
    out.Set(i, bars ? static_cast<double>(i - best) : x.Values[best]);
  }
  return out;
}

FloatSeries plainHHVLLV(const FloatSeries& x, int64_t mode, int64_t from, int64_t to) {
  const auto n = static_cast<int64_t>(x.Values.size());
  FloatSeries out = value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    // Example: from 5, to 2 at i = 5 gives bars 0..3. From 0 means bar 0, and to 0 means bar i
    // itself.
    const int64_t start = from > 0 ? i - from : 0;
    const int64_t end = to > 0 ? i - to : i;
    // A window that starts before bar 0 leaves the bar invalid, as does from < to. The latter is
    // only reachable here with from = 0, where start is 0.
    if (start < 0 || end < 0 || end < start) continue;
    bool ok = true;
    double extreme = 0;
    for (int64_t j = start; j <= end && ok; ++j) {
      ok = x.Present(j);
      // The comparison is strict, so the first of equal extremes is kept, which is the tie rule
      // HHVLLV uses.
      if (ok && (j == start || (mode == 0 ? x.Values[j] > extreme : x.Values[j] < extreme))) extreme = x.Values[j];
    }
    if (ok) out.Set(i, extreme);
  }
  return out;
}

// The seed is fixed, so any failure repeats. The periods include 1000, longer than the 600 bars.
TEST(Extrema, QueuesMatchPlainScans) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 8; ++round) {
    const FloatSeries x = RandomSeries(rng, 600, round % 2 == 0 ? 4 : 60, round < 4 ? 40 : 7);
    for (int64_t N : {0, 1, 2, 3, 7, 20, 64, 1000}) {
      const std::string label = "round " + std::to_string(round) + " N " + std::to_string(N);
      ExpectSeries(*HHV(x, N), Expected(plainRolling(x, N, true, false)), label + " HHV");
      ExpectSeries(*LLV(x, N), Expected(plainRolling(x, N, false, false)), label + " LLV");
      ExpectSeries(*HHVBARS(x, N), Expected(plainRolling(x, N, true, true)), label + " HHVBARS");
      ExpectSeries(*LLVBARS(x, N), Expected(plainRolling(x, N, false, true)), label + " LLVBARS");
    }
    // The pairs {599, 0}, {600, 0} and {700, 100} sit at the data's edge. A length of 600 fits
    // only at the last bar. With from = 600, from - to >= n, so no bar gets a window.
    for (auto [from, to] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {0, 3}, {1, 0}, {5, 2}, {9, 9}, {30, 0}, {599, 0}, {600, 0}, {700, 100}}) {
      for (int64_t mode : {0, 1}) {
        const std::string label = "round " + std::to_string(round) + " HHVLLV " + std::to_string(mode) + "," +
                                  std::to_string(from) + "," + std::to_string(to);
        ExpectSeries(*HHVLLV(x, mode, from, to), Expected(plainHHVLLV(x, mode, from, to)), label);
      }
    }
  }
}

// Infinite values take part like any other and are never shown; NaN behind a cleared flag, or
// any value there, only reaches windows that are invalid anyway.
TEST(Extrema, BlocksKeepInfinitiesAndIgnoreUnflaggedNaN) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 6; ++round) {
    FloatSeries x = RandomSeries(rng, 500, round % 2 == 0 ? 5 : 50, 30);
    // These infinities are written through Set, unlike the NaNs below, which have their flags
    // cleared by hand.
    for (size_t i = 3 + round; i < 500; i += 41) x.Set(i, i % 2 == 0 ? kInf : -kInf);
    for (size_t i = 11 + round; i < 500; i += 29) {
      x.Values[i] = kNaN;
      x.Valid[i] = 0;
    }
    // The periods reach just below, at and beyond the 500 bars, where the block count and the
    // first block's size change.
    for (int64_t N : {1, 2, 3, 16, 17, 41, 499, 500, 501}) {
      const std::string label = "round " + std::to_string(round) + " N " + std::to_string(N);
      for (bool high : {true, false}) {
        std::vector<double> want = Expected(plainRolling(x, N, high, false));
        // HHV and LLV never store a non-finite extreme, so the reference's infinities become
        // absent bars.
        for (double& v : want) v = std::isfinite(v) ? v : kAbsent;
        ExpectSeries(*(high ? HHV(x, N) : LLV(x, N)), want, label + (high ? " HHV" : " LLV"));
      }
    }
  }
  RunCases({
      {"HHV3 infinities", [] { return HHV(S({1, kInf, 2, 3, -kInf, 4}), 3); }, {1, A, A, A, 3, 4}},
      {"LLV2 infinities", [] { return LLV(S({-kInf, 2, 3, kInf, 1}), 2); }, {A, A, 2, 3, 1}},
      {"HHV2 zeros: the later equal wins", [] { return HHV(S({0.0, -0.0, 0.0, -1.0}), 2); }, {0.0, -0.0, 0.0, 0.0}},
      {"LLV2 zeros: the later equal wins", [] { return LLV(S({-0.0, 0.0, 1.0, -0.0}), 2); }, {-0.0, 0.0, 0.0, -0.0}},
      {"HHV1 is the bar itself", [] { return HHV(S({-0.0, A, kInf, 2}), 1); }, {-0.0, A, A, 2}},
      {"HHV longer than the data", [] { return LLV(S({3, 1, A}), 5); }, {3, 1, A}},
  });
}

// The queue exactly as first written: a growing array with a front position. It defines what a
// flagged NaN does, which no plain scan can say.
FloatSeries plainQueue(const FloatSeries& x, int64_t N, bool high) {
  // The queue is advanced by moving front instead of popping, so no elements shift. A NaN compares
  // false both ways: it never discards a bar and is never discarded, and it leaves the queue only
  // by aging out through front.
  const auto n = static_cast<int64_t>(x.Values.size());
  FloatSeries out = value::NewSeries(n);
  std::vector<int64_t> queue;
  size_t front = 0;
  int64_t unflagged = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (x.Valid[i]) {
      while (queue.size() > front &&
             (high ? x.Values[queue.back()] <= x.Values[i] : x.Values[queue.back()] >= x.Values[i])) {
        queue.pop_back();
      }
      queue.push_back(i);
    } else {
      ++unflagged;
    }
    while (queue.size() > front && queue[front] < i - N + 1) ++front;
    // The bar leaving the window no longer counts against it. This runs after bar i has been
    // counted, so unflagged covers exactly bars i - N + 1 .. i.
    if (i >= N && !x.Valid[i - N]) --unflagged;
    // A NaN at the front makes the bar invalid, even though every bar in its window is flagged.
    if (unflagged == 0 && queue.size() > front && std::isfinite(x.Values[queue[front]])) {
      out.Set(i, x.Values[queue[front]]);
    }
  }
  return out;
}

// A flagged NaN makes blockExtremes return false, so HHV and LLV start again on queueWindow. Here
// that path is checked against plainQueue.
TEST(Extrema, FlaggedNaNFollowsTheQueue) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 4; ++round) {
    FloatSeries x = RandomSeries(rng, 500, 30, 50);
    // Only the value is overwritten, so a NaN may land on a flagged or an unflagged bar. Each
    // round uses a different stride, so the NaNs fall in different places relative to each period.
    for (size_t i = 7; i < 500; i += 37 + round) x.Values[i] = kNaN;  // flag left as it was
    for (int64_t N : {1, 2, 3, 5, 16, 17, 100}) {
      const std::string label = "round " + std::to_string(round) + " N " + std::to_string(N);
      ExpectSeries(*HHV(x, N), Expected(plainQueue(x, N, true)), label + " HHV");
      ExpectSeries(*LLV(x, N), Expected(plainQueue(x, N, false)), label + " LLV");
    }
  }
}

}  // namespace
}  // namespace functions
