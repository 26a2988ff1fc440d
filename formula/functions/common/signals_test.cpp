/*
 * Tests BACKSET, FILTERX and FILTER on hand-traced series and checks their error texts. It then
 * compares the one-pass backward walks against plainBACKSET and plainFILTERX, which apply the
 * rewriting true bar by true bar. That comparison runs on 300 random series from a fixed seed, so
 * a mismatch reproduces and names its round.
 */
#include "formula/functions/common/signals.h"

#include <algorithm>
#include <random>

#include "formula/functions/common/kernels_testing.h"

namespace functions {
namespace {

using namespace functions::testing;

// BACKSET 3 on {0,0,0,1}: true bar 3 covers bars 1 to 3, and bar 0 stays 0. With period 1 a true
// bar covers only itself, so absent bars 0 and 4 stay invalid. FILTERX 2 on {1,0,1,0,1}: true bar
// 4 clears bars 2 and 3, and true bar 2 clears bars 0 and 1. FILTER 2 on {2,na,1,1,0,3}: bar 0
// keeps 2; absent bar 1 uses up one suppressed bar; bar 2 becomes 0; bar 3 keeps 1 and suppresses
// bars 4 and 5.
TEST(Signals, Series) {
  RunCases({
      {"BACKSET 3", [] { return BACKSET(S({0, 0, 0, 1}), 3); }, {0, 1, 1, 1}},
      {"BACKSET makes a covered absent bar valid", [] { return BACKSET(S({na, 0, 1}), 3); }, {1, 1, 1}},
      {"BACKSET leaves uncovered absent bars invalid", [] { return BACKSET(S({na, 0, 2, 0, na, kNaN}), 1); },
       {na, 0, 1, 0, na, na}},
      {"BACKSET longer than the data", [] { return BACKSET(S({0, 0, 1, 0}), 100); }, {1, 1, 1, 0}},
      {"FILTERX 2", [] { return FILTERX(S({1, 0, 1, 0, 1}), 2); }, {0, 0, 0, 0, 1}},
      {"FILTERX keeps values and absent bars it does not clear", [] { return FILTERX(S({3, na, 0, 5, kStale, 0, 2}), 1); },
       {3, na, 0, 5, na, 0, 2}},
      {"FILTERX 0 copies", [] { return FILTERX(S({1, na, 2}), 0); }, {1, na, 2}},
      // The copy keeps presence, not raw entries: a flagged NaN must not come out valid.
      {"FILTERX copies a flagged NaN as absent", [] { return FILTERX(S({kNaN, kInf, 0}), 0); }, {na, na, 0}},
      {"FILTERX clears absent bars before a signal", [] { return FILTERX(S({na, na, 1}), 5); }, {0, 0, 1}},
      {"FILTER 2", [] { return FILTER(S({1, 1, 1, 1}), 2); }, {1, 0, 0, 1}},
      {"FILTER keeps the value and counts absent bars", [] { return FILTER(S({2, na, 1, 1, 0, 3}), 2); },
       {2, na, 0, 1, 0, 0}},
      {"FILTER 0 copies", [] { return FILTER(S({2, na, 1}), 0); }, {2, na, 1}},
      {"BACKSET empty", [] { return BACKSET(S({}), 1); }, {}},
  });
}

TEST(Signals, Failures) {
  RunFailures({
      {"BACKSET 0", [] { return BACKSET(S({1}), 0); }, "BACKSET period must be positive"},
      {"FILTERX -1", [] { return FILTERX(S({1}), -1); }, "FILTERX period must be non-negative"},
      {"FILTER -1", [] { return FILTER(S({1}), -1); }, "FILTER period must be non-negative"},
  });
}

// The rewriting as defined: each true input bar rewrites the bars before it, one by one.
value::FloatSeries plainBACKSET(const value::FloatSeries& x, int64_t n) {
  // Present bars start at 0 before a true bar writes its 1s. This order holds because a true bar
  // covers only itself and earlier bars, so any 1 on bar i is written by bar i or a later bar,
  // after bar i's 0.
  auto out = value::NewSeries(x.Len());
  for (int64_t i = 0; i < x.Len(); ++i) {
    if (!x.Present(i)) continue;
    out.Set(i, 0);
    if (x.Values[i] == 0) continue;
    // The window is clamped at bar 0, so a true bar near the start covers fewer than n bars.
    for (int64_t k = std::max<int64_t>(0, i - n + 1); k <= i; ++k) out.Set(k, 1);
  }
  return out;
}

// First copies every present bar, then lets each true bar write 0 over up to n bars before it,
// clamped at bar 0. Cleared absent bars become valid 0, and with n = 0 the inner loop does
// nothing, so the result is a plain copy.
value::FloatSeries plainFILTERX(const value::FloatSeries& x, int64_t n) {
  auto out = value::NewSeries(x.Len());
  for (int64_t i = 0; i < x.Len(); ++i) {
    if (x.Present(i)) out.Set(i, x.Values[i]);
  }
  for (int64_t i = 0; i < x.Len(); ++i) {
    if (!x.Present(i) || x.Values[i] == 0) continue;
    for (int64_t k = std::max<int64_t>(0, i - n); k < i; ++k) out.Set(k, 0);
  }
  return out;
}

// Seed 5 fixes every round, so a reported round number can be replayed.
TEST(Signals, OnePassMatchesRewritingBarByBar) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 59, so the empty series is among the inputs.
    const int64_t n = static_cast<int64_t>(rng() % 60);
    value::FloatSeries x = value::NewSeries(n);
    for (int64_t i = 0; i < n; ++i) {
      // One draw in six leaves the bar absent; 2.5 and -1 are one in six each, so negative values
      // count as true; half the bars are 0.
      switch (rng() % 6) {
        case 0: break;  // absent
        case 1: x.Set(i, 2.5); break;
        case 2: x.Set(i, -1); break;
        default: x.Set(i, 0); break;
      }
    }
    // Periods run from 0 to 11. Period 0 is checked for FILTERX only, because BACKSET fails for
    // it.
    const int64_t period = static_cast<int64_t>(rng() % 12);
    auto filtered = FILTERX(x, period);
    ASSERT_TRUE(filtered.has_value());
    // Values and Valid are compared separately, so the presence flags must match as well as the
    // numbers.
    EXPECT_EQ(filtered->Values, plainFILTERX(x, period).Values) << "round " << round;
    EXPECT_EQ(filtered->Valid, plainFILTERX(x, period).Valid) << "round " << round;
    if (period == 0) continue;
    auto backset = BACKSET(x, period);
    ASSERT_TRUE(backset.has_value());
    EXPECT_EQ(backset->Values, plainBACKSET(x, period).Values) << "round " << round;
    EXPECT_EQ(backset->Valid, plainBACKSET(x, period).Valid) << "round " << round;
  }
}

}  // namespace
}  // namespace functions
