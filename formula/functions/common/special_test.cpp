/*
 * Tests the price-limit, parabolic stop-and-reverse and trade-signal filter functions against
 * tables of expected bars, where na marks an invalid bar. Tables go through RunCases and
 * RunFailures or through local loops. Every failure is matched on its exact message text,
 * including the bar index it names.
 */
#include "formula/functions/common/special.h"

#include "formula/functions/common/kernels_testing.h"

namespace functions {
namespace {

using namespace functions::testing;

// Expected prices are written as a tick count times the tick, so the cases pin rounding to the
// nearest tick. For example 9.99 * 1.1 = 10.989 becomes 1099 ticks, 9.99 * 0.9 = 8.991 becomes
// 899, and 10.006 with ratio 0 becomes 1001.
TEST(Special, LimitPrices) {
  RunCases({
      {"ZTPRICE 10% on a 0.01 tick", [] { return ZTPRICE(S({9.99}), S({0.1}), 0.01); }, {1099 * 0.01}},
      {"DTPRICE 10%, a tick of 0 stands for 0.01", [] { return DTPRICE(S({9.99}), S({0.1}), 0); }, {899 * 0.01}},
      {"ratio 0 rounds the base to the tick", [] { return ZTPRICE(S({10.004, 10.006}), S({0, 0}), 0.01); },
       {1000 * 0.01, 1001 * 0.01}},
      {"ratio 1 doubles or zeroes", [] { return limitPrice(S({5, 5}), S({1, 1}), 0.5, 1); }, {10, 10}},
      {"ratio 1 downwards", [] { return DTPRICE(S({5}), S({1}), 0.5); }, {0}},
      {"absent base or ratio leaves the bar invalid without failing",
       [] { return ZTPRICE(S({na, 0, 10}), S({0.1, na, 0.1}), 1); }, {na, na, 11}},
  });
  // Each bar-indexed message names the first bar that breaks the rule: the base-0 row passes bar 0
  // (base 1) and fails on bar 1.
  RunFailures({
      {"lengths", [] { return ZTPRICE(S({1}), S({0.1, 0.1}), 0.01); }, "series length mismatch"},
      {"negative tick", [] { return ZTPRICE(S({1}), S({0.1}), -0.01); }, "price tick must be positive and finite"},
      {"NaN tick", [] { return ZTPRICE(S({1}), S({0.1}), kNaN); }, "price tick must be positive and finite"},
      {"infinite tick", [] { return ZTPRICE(S({1}), S({0.1}), kInf); }, "price tick must be positive and finite"},
      {"base 0", [] { return ZTPRICE(S({1, 0}), S({0.1, 0.1}), 0.01); }, "base price at bar 1 must be positive"},
      {"ratio above 1", [] { return DTPRICE(S({1, 1}), S({1.5, 0.1}), 0.01); },
       "limit ratio at bar 0 must be between 0 and 1"},
      {"ratio below 0", [] { return DTPRICE(S({1}), S({-0.1}), 0.01); }, "limit ratio at bar 0 must be between 0 and 1"},
  });
}

// One table row: both inputs, the period, step and maximum, and the expected stop and turn series.
// Step and maximum are percentages: 10 gives an acceleration of 0.1 per step.
struct SARRow {
  std::string label;
  value::FloatSeries high, low;
  int64_t period;
  double step, maximum;
  // turns holds 0 where the trend continues, -1 where it reverses to falling and 1 where it
  // reverses to rising.
  std::vector<double> sar, turns;
};

// In the period-3 row, bar 3 moves the stop from 10 toward the extreme 7 by 0.1, giving 9.7. The
// bar-4 high of 11 crosses it, so the trend turns rising and the stop jumps to the extreme low of
// 6.5. In the gap row, warm-up restarts at bar 3 and first completes on bar 5.
TEST(Special, ParabolicSAR) {
  const std::vector<SARRow> rows = {
      // Seeded rising on bar 0 (equal midpoints), a reversal on bar 2, then falling; the absent
      // bar 4 starts a new run, seeded on its first bar, whose clamp does not reach before it.
      {"period 1 with a gap",
       S({10, 12, 11, 9, na, 5, 6}),
       S({8, 9, 7, 6, 3, 4, 5}),
       1, 10, 20,
       {8, 8, 12, 12, na, 4, 4},
       {0, 0, -1, 0, na, 0, 0}},
      {"a low touching the stop keeps the trend", S({10, 12}), S({8, 8}), 1, 10, 20, {8, 8}, {0, 0}},
      // Three bars of warm-up, falling midpoints: stop at the highest high, extreme the lowest low.
      {"period 3 seeds falling",
       S({10, 9, 8, 8.5, 11}),
       S({9, 8, 7, 6.5, 10}),
       3, 10, 20,
       {na, na, 10, (7.0 - 10.0) * 0.1 + 10.0, 6.5},
       {na, na, 0, 0, 1}},
      {"a gap inside the warm-up restarts it",
       S({10, 9, na, 8, 8, 8, 8}),
       S({9, 8, 7, 7, 7, 7, 7}),
       3, 10, 20,
       {na, na, na, na, na, 7, 7},
       {na, na, na, na, na, 0, 0}},
  };
  for (const SARRow& r : rows) {
    auto got = ParabolicSAR(r.high, r.low, r.period, r.step, r.maximum);
    // ASSERT ends this test at the first row that fails, printing that row's label and the error
    // text.
    ASSERT_TRUE(got.has_value()) << r.label << ": " << got.error().Message();
    ExpectSeries(got->sar, r.sar, r.label + " sar");
    ExpectSeries(got->turns, r.turns, r.label + " turns");
  }
}

TEST(Special, ParabolicSARAccelerationGrowsOnNewExtremesUpToTheMaximum) {
  // Rising every bar: the acceleration goes 0.1, 0.2, then stays at the 0.25 maximum (0.3
  // would give 9.9 on bar 3); the two previous lows hold the stop on bars 1 and 2.
  auto got = ParabolicSAR(S({10, 11, 12, 13, 14}), S({9, 10, 11, 12, 13}), 1, 10, 25);
  ASSERT_TRUE(got.has_value());
  // Bar 4 moves on from 9.75 toward the new extreme of 13: 9.75 + 0.25 * (13 - 9.75) = 10.5625.
  ExpectSeries(got->sar, {9, 9, 9, 9.75, 10.5625});
  ExpectSeries(got->turns, {0, 0, 0, 0, 0});
}

// The rows pin the accepted ranges: step and maximum must lie in (0,100], NaN and infinity are
// rejected, and the step may not exceed the maximum.
TEST(Special, ParabolicSARFailures) {
  const auto h = S({2, 2});
  const auto l = S({1, 1});
  struct Row {
    value::FloatSeries high, low;
    int64_t period;
    double step, maximum;
    std::string text;
  };
  const std::vector<Row> rows = {
      {h, S({1}), 1, 2, 20, "SAR high/low length mismatch"},
      {h, l, 0, 2, 20, "SAR period must be positive"},
      {h, l, 1, 0, 20, "SAR step must be in (0,100]"},
      {h, l, 1, 100.5, 20, "SAR step must be in (0,100]"},
      {h, l, 1, kNaN, 20, "SAR step must be in (0,100]"},
      {h, l, 1, 2, kInf, "SAR maximum must be in (0,100]"},
      {h, l, 1, 2, -1, "SAR maximum must be in (0,100]"},
      {h, l, 1, 21, 20, "SAR step must not exceed maximum"},
      // Checked on warm-up bars too.
      {S({2, 2, 2}), S({1, 3, 1}), 5, 2, 20, "SAR high is below low at bar 1"},
  };
  for (const Row& r : rows) {
    auto got = ParabolicSAR(r.high, r.low, r.period, r.step, r.maximum);
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_EQ(got.error().Message(), r.text);
  }
  // A step equal to the maximum sits on the boundary and is accepted.
  auto accepted = ParabolicSAR(h, l, 1, 20, 20);
  EXPECT_TRUE(accepted.has_value());
}

// In mode 0, TFILTER outputs 1 for a kept buy and 2 for a kept sell. A repeated buy (bar 1) is
// swallowed until a sell intervenes. Modes 1 and 2 keep only the buys or only the sells, as 1.
TEST(Special, TradeFilters) {
  const auto buy = S({1, 1, 0, 1});
  const auto sell = S({0, 0, 1, 0});
  // buyOpen, buyOpen, sellClose, buyClose, sellOpen, buyClose on six bars.
  const auto a1 = S({1, 1, 0, 0, 0, 0});
  const auto a2 = S({0, 0, 1, 0, 0, 0});
  const auto a3 = S({0, 0, 0, 0, 1, 0});
  const auto a4 = S({0, 0, 0, 1, 0, 1});
  // TTFILTER codes a1..a4 as 1..4 in mode 0, and a close with no matching open gives 0 (bar 3).
  // Modes 3 and 4 output 1 only for a kept a3 or a4.
  RunCases({
      {"TFILTER mode 0", [&] { return TFILTER(buy, sell, 0); }, {1, 0, 2, 1}},
      {"TFILTER mode 1", [&] { return TFILTER(buy, sell, 1); }, {1, 0, 0, 1}},
      {"TFILTER mode 2", [&] { return TFILTER(buy, sell, 2); }, {0, 0, 1, 0}},
      {"TFILTER sell first, absent signals give valid 0",
       [] { return TFILTER(S({na, 0, 1, 1}), S({1, na, 0, na}), 0); }, {2, 0, 1, 0}},
      {"TTFILTER mode 0", [&] { return TTFILTER(a1, a2, a3, a4, 0); }, {1, 0, 2, 0, 3, 4}},
      {"TTFILTER mode 3", [&] { return TTFILTER(a1, a2, a3, a4, 3); }, {0, 0, 0, 0, 1, 0}},
      {"TTFILTER mode 4", [&] { return TTFILTER(a1, a2, a3, a4, 4); }, {0, 0, 0, 0, 0, 1}},
      {"TTFILTER close while flat does nothing",
       [] { return TTFILTER(S({0, na}), S({1, 0}), S({0, 0}), S({0, 1}), 0); }, {0, 0}},
  });
  // The exclusivity check runs before any filtering: bar 2 fails even though it would be
  // swallowed. Any non-zero value counts as a signal, so the 2 in a4 collides with a1.
  RunFailures({
      {"TFILTER lengths", [] { return TFILTER(S({1}), S({0, 0}), 0); }, "TFILTER input lengths differ"},
      {"TFILTER mode", [] { return TFILTER(S({1}), S({0}), 3); }, "TFILTER mode must be 0, 1, or 2"},
      {"TFILTER both, even when both would be swallowed",
       [] { return TFILTER(S({1, 0, 1}), S({0, 1, 1}), 0); }, "TFILTER signals must be mutually exclusive at bar 2"},
      {"TTFILTER lengths", [] { return TTFILTER(S({1}), S({0}), S({0}), S({0, 0}), 0); },
       "TTFILTER input lengths differ"},
      {"TTFILTER mode", [] { return TTFILTER(S({1}), S({0}), S({0}), S({0}), 5); },
       "TTFILTER mode must be between 0 and 4"},
      {"TTFILTER negative mode", [] { return TTFILTER(S({1}), S({0}), S({0}), S({0}), -1); },
       "TTFILTER mode must be between 0 and 4"},
      {"TTFILTER two signals", [] { return TTFILTER(S({0, 1}), S({0, 0}), S({0, 0}), S({0, 2}), 0); },
       "TTFILTER signals must be mutually exclusive at bar 1"},
  });
}

}  // namespace
}  // namespace functions
