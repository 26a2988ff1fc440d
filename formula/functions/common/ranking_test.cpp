/*
 * Tests HOD, LOD, findExtrema and sumBars on hand-worked cases and their error texts, then holds
 * each kernel against plainRank and plainFind, which rank or sort every window on its own. The
 * random rounds take periods and windows on both sides of kScanLimit and kSortedWindowLimit, so
 * the rescan, sorted-window and counting-tree paths all meet the same reference.
 */
#include "formula/functions/common/ranking.h"

#include <algorithm>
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

// Fixes maxLookback at 100 and the name FIND, so each hand case keeps offset plus window at or
// below 100.
common::Result<FloatSeries> find(const FloatSeries& x, int64_t offset, int64_t window, int64_t rank, bool high,
                                 bool bars) {
  return findExtrema(x, offset, window, rank, 100, high, bars, "FIND");
}

TEST(Ranking, Values) {
  // Worked: HOD3 hole over 3, A, 1, 4, 2, 0 leaves bars 1 to 3 invalid because their windows hold
  // bar 1; bar 4 sees 1, 4, 2, where only 4 is higher, so 2. SUMBARS hole at bar 3 adds 1 then 5,
  // still below 9, then meets absent bar 1 and stays invalid.
  RunCases({
      // Only strictly higher values count; equal bars share a rank.
      {"HOD0", [] { return HOD(S({3, 1, 3, 2}), 0); }, {1, 2, 1, 3}},
      {"HOD0 skips", [] { return HOD(S({3, A, 1, 4}), 0); }, {1, A, 2, 1}},
      {"HOD3 hole", [] { return HOD(S({3, A, 1, 4, 2, 0}), 3); }, {1, A, A, A, 2, 3}},
      {"LOD2", [] { return LOD(S({3, 1, 3, 2}), 2); }, {1, 1, 2, 1}},
      {"LOD0 zeros", [] { return LOD(S({0.0, -0.0, -1}), 0); }, {1, 1, 1}},
      // FINDHIGH(X,0,3,2) over 4, 9, 9: the second of 9, 9, 4.
      {"FINDHIGH", [] { return find(S({4, 9, 9}), 0, 3, 2, true, false); }, {A, A, 9}},
      {"FINDHIGHBARS rank 1", [] { return find(S({4, 9, 9}), 0, 3, 1, true, true); }, {A, A, 0}},
      {"FINDHIGHBARS rank 2", [] { return find(S({4, 9, 9}), 0, 3, 2, true, true); }, {A, A, 1}},
      // FINDLOW(X,2,3,1): bar 4 looks at bars 0..2.
      {"FINDLOW offset", [] { return find(S({5, 2, 7, 1, 0, 8}), 2, 3, 1, false, false); }, {A, A, A, A, 2, 1}},
      {"FINDLOWBARS offset", [] { return find(S({5, 2, 7, 1, 0, 8}), 2, 3, 1, false, true); }, {A, A, A, A, 3, 2}},
      {"FIND hole", [] { return find(S({5, A, 7, 1, 0}), 0, 2, 2, true, false); }, {A, A, A, 1, 0}},
      {"SUMBARS", [] { return sumBars(S({3, 4, 5}), S({10, 10, 10}), false); }, {1, 2, 3}},
      {"SUMBARSX", [] { return sumBars(S({3, 4, 5}), S({10, 10, 10}), true); }, {A, A, 3}},
      {"SUMBARS small target", [] { return sumBars(S({3, -4, 5}), S({1, 0, A}), false); }, {1, 2, A}},
      {"SUMBARS hole", [] { return sumBars(S({3, A, 5, 1}), S({2, 2, 4, 9}), false); }, {1, A, 1, A}},
      {"SUMBARSX negative", [] { return sumBars(S({9, -4, 1}), S({6, 6, 6}), true); }, {1, A, 3}},
  });
}

// The checks run offset, window, rank, limit in that order, so rows that also pass a zero window
// or rank fail on the earlier field.
TEST(Ranking, Errors) {
  const FloatSeries x = S({1, 2, 3});
  const std::vector<FailureCase> rows = {
      {"HOD", [&] { return HOD(x, -1); }, "HOD period must be non-negative"},
      {"LOD", [&] { return LOD(x, -1); }, "LOD period must be non-negative"},
      {"offset", [&] { return findExtrema(x, -1, 0, 0, 100, true, false, "FINDHIGH"); },
       "FINDHIGH offset must be non-negative"},
      {"window", [&] { return findExtrema(x, 0, 0, 0, 100, true, true, "FINDHIGHBARS"); },
       "FINDHIGHBARS window must be positive"},
      {"rank zero", [&] { return findExtrema(x, 0, 3, 0, 100, false, false, "FINDLOW"); },
       "FINDLOW rank must be between 1 and window"},
      {"rank above", [&] { return findExtrema(x, 0, 3, 4, 100, false, true, "FINDLOWBARS"); },
       "FINDLOWBARS rank must be between 1 and window"},
      {"limit", [&] { return findExtrema(x, 91, 10, 1, 100, true, false, "FINDHIGH"); },
       "FINDHIGH offset plus window exceeds limit 100"},
      {"limit huge", [&] { return findExtrema(x, INT64_MAX, 10, 1, INT64_MAX, true, false, "FINDHIGH"); },
       "FINDHIGH offset plus window exceeds limit 9223372036854775807"},
      {"sum length", [&] { return sumBars(x, S({1}), false); }, "series length mismatch"},
  };
  // Offset 91 with window 10 exceeds 100 - 10 = 90 and fails, 90 passes, and INT64_MAX offsets
  // fail through the 128-bit comparison without overflowing.
  RunFailures(rows);
  // Exactly at the limit is allowed.
  EXPECT_TRUE(findExtrema(x, 90, 10, 1, 100, true, false, "FINDHIGH").has_value());
}

// Plain forms: every window ranked or fully sorted on its own.
FloatSeries plainRank(const FloatSeries& x, int64_t N, bool high) {
  const auto n = static_cast<int64_t>(x.Values.size());
  FloatSeries out = value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    if (!x.Present(i)) continue;
    // N = 0 ranks against every bar so far; otherwise the window is the last N bars, cut at bar 0.
    const int64_t start = N > 0 ? std::max<int64_t>(0, i - N + 1) : 0;
    int64_t rank = 1;
    bool ok = true;
    for (int64_t j = start; j <= i; ++j) {
      if (!x.Present(j)) {
        // With N > 0 an absent bar anywhere in the window makes the bar invalid; with N = 0 it is
        // only skipped.
        ok = ok && N <= 0;
        continue;
      }
      if (high ? x.Values[j] > x.Values[i] : x.Values[j] < x.Values[i]) ++rank;
    }
    if (ok) out.Set(i, static_cast<double>(rank));
  }
  return out;
}

FloatSeries plainFind(const FloatSeries& x, int64_t offset, int64_t window, int64_t rank, bool high, bool bars) {
  const auto n = static_cast<int64_t>(x.Values.size());
  FloatSeries out = value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t end = i - offset;
    const int64_t start = end - window + 1;
    if (start < 0) continue;
    std::vector<std::pair<double, int64_t>> candidates;
    bool ok = true;
    for (int64_t j = start; j <= end; ++j) {
      ok = ok && x.Present(j);
      candidates.push_back({x.Values[j], j});
    }
    if (!ok) continue;
    // Ties sort later bar first, the order of findExtrema's comparators, so the selected bar
    // agrees and not only the value.
    std::sort(candidates.begin(), candidates.end(), [high](const auto& a, const auto& b) {
      if (a.first != b.first) return high ? a.first > b.first : a.first < b.first;
      return a.second > b.second;
    });
    const auto& chosen = candidates[static_cast<size_t>(rank - 1)];
    out.Set(i, bars ? static_cast<double>(i - chosen.second) : chosen.first);
  }
  return out;
}

TEST(Ranking, CountingTreeMatchesPlainScans) {
  std::mt19937_64 rng(4242);
  for (int round = 0; round < 6; ++round) {
    // Even rounds draw from 5 levels for many ties, odd rounds from 300; rounds 0 to 2 leave about
    // one bar in 150 absent, later rounds one in 9.
    const FloatSeries x = RandomSeries(rng, 700, round % 2 == 0 ? 5 : 300, round < 3 ? 150 : 9);
    // 64 and 65 straddle kScanLimit, 0 ranks against all bars, and 5000 is longer than the series.
    for (int64_t N : {0, 1, 3, 64, 65, 200, 5000}) {
      const std::string label = "round " + std::to_string(round) + " N " + std::to_string(N);
      ExpectSeries(*HOD(x, N), Expected(plainRank(x, N, true)), label + " HOD");
      ExpectSeries(*LOD(x, N), Expected(plainRank(x, N, false)), label + " LOD");
    }
    struct Find {
      int64_t offset, window, rank;
    };
    // Windows of 256 and 257 straddle kSortedWindowLimit, so both SortedWindow and TreeWindow run.
    for (Find f : {Find{0, 1, 1}, Find{2, 5, 3}, Find{0, 64, 64}, Find{1, 65, 1}, Find{0, 65, 33}, Find{7, 120, 120},
                   Find{3, 90, 45}, Find{0, 256, 200}, Find{0, 257, 1}, Find{4, 300, 150}, Find{0, 500, 500}}) {
      for (bool high : {true, false}) {
        for (bool bars : {true, false}) {
          const std::string label = "round " + std::to_string(round) + " FIND " + std::to_string(f.offset) + "," +
                                    std::to_string(f.window) + "," + std::to_string(f.rank) + (high ? " high" : " low") +
                                    (bars ? " bars" : "");
          // A maxLookback of 1000 admits every case, the largest offset plus window being 304.
          auto got = findExtrema(x, f.offset, f.window, f.rank, 1000, high, bars, "FIND");
          ASSERT_TRUE(got.has_value()) << label;
          ExpectSeries(*got, Expected(plainFind(x, f.offset, f.window, f.rank, high, bars)), label);
        }
      }
    }
  }
}

}  // namespace
}  // namespace functions
