/*
 * Checks TOPRANGE and LOWRANGE on hand-worked rows, then bar by bar against a plain stack of
 * indices over a 5000-bar pseudo-random series with ties and gaps.
 */
#include "formula/functions/common/ranges.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/functions/common/elementwise_testing.h"

namespace functions {
namespace {

using namespace functions::testing;
using value::FloatSeries;

TEST(Ranges, TopAndLow) {
  struct Row {
    std::string name;
    FloatSeries (*fn)(const FloatSeries&);
    FloatSeries input;
    std::vector<double> want;
  };
  // Worked: TOPRANGE over 5, 3, 4, 6 gives 2 at bar 2, since 3 is dropped and 5 at bar 0 is
  // higher; at bar 3, 6 drops every bar and the count reaches bar -1, giving 4.
  const std::vector<Row> rows = {
      {"TOPRANGE", TOPRANGE, S({5, 3, 4, 6}), {1, 1, 2, 4}},
      {"LOWRANGE", LOWRANGE, S({5, 3, 4, 6}), {1, 2, 1, 1}},
      {"TOPRANGE", TOPRANGE, S({3, 1, 2, 5, 5}), {1, 1, 2, 4, 5}},
      {"LOWRANGE", LOWRANGE, S({5, 4, 4, 6}), {1, 2, 3, 1}},
      // An absent or non-finite bar ends the run: the count restarts after it.
      {"TOPRANGE", TOPRANGE, S({9, 8, A, 1, 2, kNaN, 3, kStale, 0, 7}), {1, 1, A, 1, 2, A, 1, A, 1, 2}},
      {"LOWRANGE", LOWRANGE, S({1, 2, kInf, 5, 4, 4}), {1, 1, A, 1, 2, 3}},
      {"TOPRANGE", TOPRANGE, S({}), {}},
  };
  for (const auto& row : rows) ExpectSeries(row.fn(row.input), row.want, row.name);
}

// The counting walk must agree with the plain stack of indices over ties, runs and gaps.
TEST(Ranges, MatchesIndexStack) {
  uint64_t seed = 42;
  FloatSeries input = value::NewSeries(5000);
  for (size_t i = 0; i < input.Values.size(); ++i) {
    // Unsigned overflow wraps, so the series is fixed by the seed and every run checks the same
    // bars.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto r = static_cast<int>(seed >> 58);  // 0..63
    // About 3 bars in 64 are absent; the rest take one of 7 levels.
    if (r < 3) continue;                          // absent
    input.Set(i, static_cast<double>(r % 7));     // many ties
  }
  for (bool top : {true, false}) {
    const FloatSeries got = top ? TOPRANGE(input) : LOWRANGE(input);
    std::vector<int64_t> stack;
    int64_t runStart = 0;
    for (int64_t i = 0; i < input.Len(); ++i) {
      const auto u = static_cast<size_t>(i);
      if (!input.Present(u)) {
        // An absent bar clears the stack and moves runStart, as it does in extremaRange.
        stack.clear();
        runStart = i + 1;
        ASSERT_EQ(got.Valid[u], 0);
        continue;
      }
      const double x = input.Values[u];
      while (!stack.empty()) {
        const double earlier = input.Values[static_cast<size_t>(stack.back())];
        if (top ? earlier <= x : earlier >= x) {
          stack.pop_back();
        } else {
          break;
        }
      }
      // With no kept bar the count reaches the bar before the run: a run starting at bar 3 gives 1
      // at bar 3.
      const int64_t prev = stack.empty() ? runStart - 1 : stack.back();
      ASSERT_EQ(got.Valid[u], 1) << i;
      ASSERT_EQ(got.Values[u], static_cast<double>(i - prev)) << (top ? "TOPRANGE" : "LOWRANGE") << " bar " << i;
      stack.push_back(i);
    }
  }
}

}  // namespace
}  // namespace functions
