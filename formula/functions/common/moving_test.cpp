/*
 * Checks the moving and recursive averages through RunCases and RunFailures tables: hand-traced
 * values, zero bars, exact error texts, and edges around seeding, gaps and values that are not
 * finite. A written-out reference recursion, plainRecursion, is run over random series from
 * AwkwardSeries and compared with EMA, EXPMEMA, SMA, DMA and TMA. The implementations drop the
 * seeded flag, form a constant period's doubles once and take stretches without per-bar tests, and
 * that comparison pins their results to the plain formulas. periodsOf supplies one repeated value
 * per bar.
 */
#include "formula/functions/common/moving.h"

#include <cmath>
#include <functional>
#include <optional>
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

// Traces: MA3 at bar 2 is (1+2+3)/3 = 2 and at bar 7 (6+7+8)/3 = 7. "MA per bar" at bar 3 with N 4
// is (1+2+3+4)/4 = 2.5, and at bar 4 with N 1 the window is the absent bar itself. EMA seeds 2 at
// bar 1, then (4+4 + 2*2)/4 = 3, then at bar 4 (8+8 + 2*3)/4 = 5.5. "EMA per bar" skips bar 2,
// whose period is A, and gives (10+10 + 3*4)/5 = 6.4 at bar 3.
TEST(Averages, Values) {
  const FloatSeries eight = S({1, 2, 3, 4, A, 6, 7, 8});
  // Traces: EXPMEMA3 has alpha 0.5: 2, then 3 (hidden), then 4.5 (the third present bar, shown),
  // then 6.25 after the gap. WMA3 at bar 2 is (1*1 + 2*2 + 3*3)/6 = 14/6. SMA3,1 gives (6 + 3*2)/3
  // = 4. DMA skips the absent bar 2 without checking its coefficient 1, so bar 3 is (30-15)*0.5 +
  // 15 = 22.5. AMA with -0.5 gives (20-10)*-0.5 + 10 = 5. TMA gives 20*0.7 + 10*0.5 = 19.
  RunCases({
      // Short windows and windows holding the absent bar 4 are invalid.
      {"MA3", [&] { return DynamicMA(eight, periodsOf(8, 3), 100); }, {A, A, 2, 3, A, A, A, 7}},
      // Per-bar periods; an absent period bar loses only its own output.
      {"MA per bar", [&] { return DynamicMA(eight, S({1, 2, A, 4, 1, 1, 2, 3}), 100); },
       {1, 1.5, A, 2.5, A, 6, 6.5, 7}},
      // Totals run from bar 0: 1e16 swallows the later ones, so the window difference is 0,
      // not the window's own mean 1.
      {"MA from totals", [&] { return DynamicMA(S({1e16, 1, 1, 1}), periodsOf(4, 2), 100); }, {A, 5e15, 0, 0}},
      {"MA1 non-finite", [&] { return DynamicMA(S({1, kNaN, kInf, 4}), periodsOf(4, 1), 100); }, {1, A, A, 4}},
      // XMA(5) averages i-2..i+2, XMA(4) i-1..i+2.
      {"XMA5", [&] { return DynamicXMA(S({1, 2, 3, 4, 5, 6, 7}), periodsOf(7, 5), 100); }, {A, A, 3, 4, 5, A, A}},
      {"XMA4", [&] { return DynamicXMA(S({1, 2, 3, 4, 5, 6, 7}), periodsOf(7, 4), 100); },
       {A, 2.5, 3.5, 4.5, 5.5, A, A}},
      {"XMA hole", [&] { return DynamicXMA(S({1, 2, A, 4, 5, 6, 7}), periodsOf(7, 3), 100); }, {A, A, A, A, 5, 6, A}},
      {"XMA1", [&] { return DynamicXMA(S({1, A, 3}), periodsOf(3, 1), 100); }, {1, A, 3}},
      // EMA seeds on the first present bar, skips gaps and takes its period per bar.
      {"EMA", [&] { return DynamicEMA(S({A, 2, 4, A, 8}), periodsOf(5, 3), 100); }, {A, 2, 3, A, 5.5}},
      {"EMA per bar", [&] { return DynamicEMA(S({2, 4, 4, 10}), S({5, 1, A, 4}), 100); }, {2, 4, A, 6.4}},
      // EXPMEMA: the first period-1 present bars feed the recursion but are not shown.
      {"EXPMEMA3", [] { return EXPMEMA(S({2, 4, 6, A, 8}), 3); }, {A, A, 4.5, A, 6.25}},
      // alpha 2/3: x*alpha + y*(1-alpha), in that order.
      {"EXPMEMA gap counts", [] { return EXPMEMA(S({A, 2, A, 4, 6}), 2); },
       {A, A, A, 4 * (2.0 / 3) + 2 * (1 - 2.0 / 3), 6 * (2.0 / 3) + (4 * (2.0 / 3) + 2 * (1 - 2.0 / 3)) * (1 - 2.0 / 3)}},
      {"WMA3", [] { return WMA(S({1, 2, 3, 4, A, 6, 7, 8, 9}), 3); }, {A, A, 14.0 / 6, 20.0 / 6, A, A, A, 44.0 / 6, 50.0 / 6}},
      {"WMA1", [] { return WMA(S({1, A, kInf}), 1); }, {1, A, A}},
      {"WMA long", [] { return WMA(S({1, 2}), 5); }, {A, A}},
      {"SMA3,1", [] { return SMA(S({3, 6, 9}), 3, 1); }, {3, 4, 17.0 / 3}},
      {"SMA gap", [] { return SMA(S({A, 3, kStale, 6}), 3, 2); }, {A, 3, A, 5}},
      // The flag alone decides: a flagged NaN enters the recursion and spoils every later bar.
      {"SMA NaN", [] { return SMA(S({3, kNaN, 9}), 3, 1); }, {3, A, A}},
      {"DMA", [] { return DMA(S({10, 20, A, 30}), S({0.5, 0.5, 1, 0.5})); }, {10, 15, A, 22.5}},
      {"DMA coefficient absent", [] { return DMA(S({10, 20, 30}), S({0.5, A, 0.5})); }, {10, A, 20}},
      {"AMA negative", [] { return AMA(S({10, 20}), S({-0.5, -0.5})); }, {10, 5}},
      {"TMA", [] { return TMA(S({10, 20, 30}), S({0.5, 0.5, A}), S({0.7, 0.7, 0.7})); }, {10, 19, A}},
  });
}

// Every average accepts zero bars and returns an empty series, not a failure.
TEST(Averages, ZeroBars) {
  RunCases({
      {"MA", [] { return DynamicMA(S({}), S({}), 100); }, {}},
      {"XMA", [] { return DynamicXMA(S({}), S({}), 100); }, {}},
      {"EMA", [] { return DynamicEMA(S({}), S({}), 100); }, {}},
      {"EXPMEMA", [] { return EXPMEMA(S({}), 3); }, {}},
      {"WMA", [] { return WMA(S({}), 3); }, {}},
      {"SMA", [] { return SMA(S({}), 3, 1); }, {}},
      {"DMA", [] { return DMA(S({}), S({})); }, {}},
      {"TMA", [] { return TMA(S({}), S({}), S({})); }, {}},
  });
}

TEST(Averages, Errors) {
  const FloatSeries x = S({1, 2, 3, 4});
  // The period error names the first failing bar: in "MA fraction" bar 0's period is A and is
  // skipped, so bar 1 fails. A period of 1e19 still reports the limit. DMA checks its coefficient
  // on the seeding bar too, so 0 fails at bar 0. In "DMA overflow", (-1e308 - 1e308) is -inf, so
  // bar 1 fails. In "TMA overflow", 1e308*0.9 + 1e308*0.9 = 1.8e308 exceeds the largest double.
  const std::vector<FailureCase> rows = {
      {"MA fraction", [&] { return DynamicMA(x, S({A, 2.5, 2, 2.5}), 100); },
       "MA: period at bar 1 must be a finite integer"},
      {"MA zero", [&] { return DynamicMA(x, S({1, 1, 1, 0}), 100); }, "MA: period at bar 3 must be at least 1"},
      {"MA negative", [&] { return DynamicMA(x, S({-1, 1, 1, 1}), 100); }, "MA: period at bar 0 must be at least 1"},
      {"MA limit", [&] { return DynamicMA(x, S({1, 101, 1, 1}), 100); }, "MA: period at bar 1 exceeds limit 100"},
      {"XMA NaN", [&] { return DynamicXMA(x, S({1, 1, kNaN, 1}), 100); },
       "XMA: period at bar 2 must be a finite integer"},
      {"EMA limit", [&] { return DynamicEMA(x, S({1e19, 1, 1, 1}), 100); }, "EMA: period at bar 0 exceeds limit 100"},
      {"MA length", [&] { return DynamicMA(x, S({1, 1}), 100); }, "series length mismatch"},
      {"XMA length", [&] { return DynamicXMA(x, S({1, 1}), 100); }, "series length mismatch"},
      {"EMA length", [&] { return DynamicEMA(x, S({1, 1}), 100); }, "series length mismatch"},
      {"EXPMEMA period", [] { return EXPMEMA(S({}), 0); }, "EXPMEMA period must be positive"},
      {"WMA period", [] { return WMA(S({}), -1); }, "WMA period must be positive"},
      {"SMA period", [] { return SMA(S({}), 0, 1); }, "SMA period must be positive"},
      {"SMA weight above", [] { return SMA(S({}), 3, 4); }, "SMA weight must be between 1 and period"},
      {"SMA weight zero", [] { return SMA(S({}), 3, 0); }, "SMA weight must be between 1 and period"},
      {"DMA one", [&] { return DMA(x, S({0.5, 0.5, 1, 0.5})); },
       "DMA coefficient at bar 2 is outside its documented bounds"},
      {"DMA zero seeds", [&] { return DMA(x, S({0, 0.5, 0.5, 0.5})); },
       "DMA coefficient at bar 0 is outside its documented bounds"},
      {"AMA one", [&] { return AMA(x, S({0.5, 1, 0.5, 0.5})); },
       "AMA coefficient at bar 1 is outside its documented bounds"},
      {"DMA overflow", [] { return DMA(S({1e308, -1e308}), S({0.5, 0.5})); },
       "DMA produced a non-finite result at bar 1"},
      {"DMA length", [&] { return DMA(x, S({0.5})); }, "series length mismatch"},
      {"TMA one", [&] { return TMA(x, S({0.5, 0.5, 1, 0.5}), S({0.5, 0.5, 0.5, 0.5})); },
       "TMA coefficients at bar 2 must be less than 1"},
      {"TMA input weight", [&] { return TMA(x, S({0.5, 0.5, 0.5, 0.5}), S({0.5, 1.5, 0.5, 0.5})); },
       "TMA coefficients at bar 1 must be less than 1"},
      {"TMA overflow", [] { return TMA(S({1e308, 1e308}), S({0.9, 0.9}), S({0.9, 0.9})); },
       "TMA produced a non-finite result at bar 1"},
      {"TMA length", [&] { return TMA(x, x, S({0.5})); }, "series length mismatch"},
  };
  RunFailures(rows);
  // The period check stays in the chain behind the prefix.
  auto wrapped = DynamicMA(x, S({1, 1, 1, 0}), 100);
  // The name prefix wraps the period error as its cause, whose own message has no "MA: ".
  ASSERT_NE(wrapped.error().Cause(), nullptr);
  EXPECT_EQ(wrapped.error().Cause()->Message(), "period at bar 3 must be at least 1");
  // The length error must match ErrSeriesLengthMismatch under common::Is, not only by its text.
  EXPECT_TRUE(common::Is(DynamicEMA(x, S({1}), 100).error(), ErrSeriesLengthMismatch));
}

// The absent input bar is skipped before its coefficient 1 is tested, so there is no failure; bar
// 2 is (20-10)*0.5 + 10 = 15.
TEST(Averages, DMAWithAOneOnAnAbsentInputBarIsSkipped) {
  auto got = DMA(S({10, A, 20}), S({0.5, 1, 0.5}));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ExpectSeries(*got, {10, A, 15});
}

// plainRecursion: a recursive average as written down: the first bar that `takes` seeds with its
// value, every later one applies `step`; a result that is not finite is either left invalid
// or, with `failText`, fails the call with that text and the bar.
struct Plain {
  // The expected series: finite results set, the rest left as NewSeries made them.
  FloatSeries out;
  // Set when the reference call is expected to fail; holds the full expected message.
  std::optional<std::string> failure;
};
template <class Takes, class Step>
Plain plainRecursion(const FloatSeries& x, const Takes& takes, const Step& step, const char* failText = nullptr) {
  const size_t n = x.Values.size();
  Plain r{value::NewSeries(static_cast<int64_t>(n)), std::nullopt};
  bool seeded = false;
  double y = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!takes(i)) continue;
    // The seed is the raw value even when it is not finite, and seeded is set regardless, so with
    // an SMA-style takes a flagged NaN seed spoils every later step.
    y = seeded ? step(i, y) : x.Values[i];
    seeded = true;
    if (std::isfinite(y)) {
      r.out.Set(i, y);
    } else if (failText != nullptr) {
      // The bar index is appended as the implementations' "%d" formats it; returning here leaves
      // the later bars unchecked.
      r.failure = std::string(failText) + std::to_string(i);
      return r;
    }
  }
  return r;
}

void expectSame(const common::Result<FloatSeries>& got, const Plain& want, const std::string& label) {
  // An expected failure compares only the error message, not any series.
  if (want.failure) {
    ASSERT_FALSE(got.has_value()) << label;
    EXPECT_EQ(got.error().Message(), *want.failure) << label;
    return;
  }
  ASSERT_TRUE(got.has_value()) << label << ": " << got.error().Message();
  ExpectSeries(*got, Expected(want.out), label);
}

// The recursions run without a seeded flag and, for one period on every bar, with the period's
// doubles formed once; the results must be the written recursions' bits.
TEST(Averages, RecursionsMatchTheirDefinitions) {
  // Fixed seed 31, so every run draws the same 4 kinds × 3 rounds of 400-bar series.
  std::mt19937_64 rng(31);
  for (int kind = 0; kind < 4; ++kind) {
    for (int round = 0; round < 3; ++round) {
      const FloatSeries x = AwkwardSeries(rng, 400, kind);
      const size_t n = x.Values.size();
      const std::string label = "kind " + std::to_string(kind) + " round " + std::to_string(round);
      auto present = [&](size_t i) { return x.Present(i); };
      // N 1 makes (p - 1) * y zero, which is where the constant-period path's precomputed p - 1
      // and p + 1 are easiest to get wrong.
      for (int64_t N : {1, 2, 20}) {
        const auto p = static_cast<double>(N);
        // The reference keeps the implementation's order of operations, (v + v) first, because a
        // different order can change the last bit.
        expectSame(DynamicEMA(x, periodsOf(n, p), 100),
                   plainRecursion(x, present,
                                  [&](size_t i, double y) {
                                    const double v = x.Values[i];
                                    return ((v + v) + (p - 1) * y) / (p + 1);
                                  }),
                   label + " EMA " + std::to_string(N));
        const double alpha = 2.0 / (p + 1);
        // EXPMEMA's first N-1 present bars are not shown; N = 1 shows them all.
        if (N == 1) {
          expectSame(EXPMEMA(x, N), plainRecursion(x, present, [&](size_t i, double y) {
                       return x.Values[i] * alpha + y * (1 - alpha);
                     }),
                     label + " EXPMEMA 1");
        }
        // SMA takes a bar on its flag alone, so this reference tests x.Valid rather than Present.
        expectSame(SMA(x, N, 1), plainRecursion(x, [&](size_t i) { return x.Valid[i] != 0; },
                                                [&](size_t i, double y) {
                                                  return (x.Values[i] * 1 + y * (p - 1)) / p;
                                                }),
                   label + " SMA " + std::to_string(N));
      }
      // 0.3 lies inside DMA's bounds (0, 1) and is a valid previous weight for TMA.
      const FloatSeries a = periodsOf(n, 0.3);
      // DMA fails on a result that is not finite instead of leaving the bar invalid, so the
      // reference carries that text.
      expectSame(DMA(x, a), plainRecursion(x, present, [&](size_t i, double y) { return (x.Values[i] - y) * 0.3 + y; },
                                           "DMA produced a non-finite result at bar "),
                 label + " DMA");
      // -0.9 is below 1, so TMA accepts it as the input weight; the step is x * -0.9 + y * 0.3.
      const FloatSeries b = periodsOf(n, -0.9);
      expectSame(TMA(x, a, b), plainRecursion(x, present, [&](size_t i, double y) { return x.Values[i] * -0.9 + y * 0.3; },
                                              "TMA produced a non-finite result at bar "),
                 label + " TMA");
    }
  }
}

// Traces: "EMA seeds after non-finite bars" seeds 4 at bar 2, then (1+1 + 1*4)/3 = 2. With DMA, -0
// seeds as -0 and then (2 - -0)*0.5 + -0 = 1. TMA with an absent weight at bar 0 seeds 2 at bar 1,
// then 4*0.5 + 2*0.5 = 3. With constant weights it seeds 2 at bar 2, skips bars 3 and 4, then
// 4*0.25 + 2*0.5 = 2. With an infinite weight at bar 1 that bar is skipped and bar 2 gives 3*0.5 +
// 1*0.5 = 2.
TEST(Averages, RecursionEdges) {
  RunCases({
      {"EMA all absent", [] { return DynamicEMA(S({A, kNaN, kInf}), periodsOf(3, 2), 10); }, {A, A, A}},
      {"EMA seeds after non-finite bars", [] { return DynamicEMA(S({kInf, A, 4, 1}), periodsOf(4, 2), 10); },
       {A, A, 4, 2}},
      // (x + x) + 0 * y: -0 comes out as +0.
      {"EMA constant period 1", [] { return DynamicEMA(S({3, A, -0.0}), periodsOf(3, 1), 10); }, {3, A, 0.0}},
      {"EXPMEMA all absent", [] { return EXPMEMA(S({A, A}), 1); }, {A, A}},
      {"SMA seeds on a flagged NaN", [] { return SMA(S({A, kNaN, 3}), 2, 1); }, {A, A, A}},
      {"DMA seeds with -0", [] { return DMA(S({A, -0.0, 2}), S({0.5, 0.5, 0.5})); }, {A, -0.0, 1}},
      {"TMA coefficient absent at the seed", [] { return TMA(S({1, 2, 4}), S({A, 0.5, 0.5}), S({0.5, 0.5, 0.5})); },
       {A, 2, 3}},
      // Constant weights: non-finite and flag-cleared inputs are skipped before and after the seed.
      {"TMA constant weights skip bad inputs", [] { return TMA(S({kInf, A, 2, kNaN, kStale, 4}), periodsOf(6, 0.5), periodsOf(6, 0.25)); },
       {A, A, 2, A, A, 2}},
      // A weight that is flagged but not finite skips its bar.
      {"TMA infinite weight skips its bar", [] { return TMA(S({1, 2, 3}), S({0.5, -kInf, 0.5}), S({0.5, 0.5, 0.5})); },
       {1, A, 2}},
      // Weights that would fail, but no input is ever taken.
      {"TMA constant bad weights, no input", [] { return TMA(S({A, kNaN}), periodsOf(2, 1), periodsOf(2, 0.5)); }, {A, A}},
  });
  // Weights are checked only on bars where input and weights are present: in "TMA constant bad
  // weight" bar 1 holds kInf, so the weight 2 is reported at bar 2. In the DMA overflow row the
  // kInf seed is skipped, 1e308 seeds at bar 1, and bar 2 gives (-1e308 - 1e308)*0.5 + 1e308,
  // which is -inf.
  RunFailures({
      {"EMA constant period zero", [] { return DynamicEMA(S({1, 2}), periodsOf(2, 0), 10); },
       "EMA: period at bar 0 must be at least 1"},
      {"EMA constant period too long", [] { return DynamicEMA(S({1, 2}), periodsOf(2, 11), 10); },
       "EMA: period at bar 0 exceeds limit 10"},
      {"DMA fails on the seeding bar", [] { return DMA(S({A, 1, 2}), S({0.5, 1, 0.5})); },
       "DMA coefficient at bar 1 is outside its documented bounds"},
      {"DMA seed non-finite is skipped, a later overflow fails", [] { return DMA(S({kInf, 1e308, -1e308}), S({0.5, 0.5, 0.5})); },
       "DMA produced a non-finite result at bar 2"},
      {"TMA fails on the seeding bar", [] { return TMA(S({1, 2}), S({1, 0.5}), S({0.5, 0.5})); },
       "TMA coefficients at bar 0 must be less than 1"},
      {"TMA constant bad weight fails on the first present input", [] { return TMA(S({A, kInf, 1, 2}), periodsOf(4, 0.5), periodsOf(4, 2)); },
       "TMA coefficients at bar 2 must be less than 1"},
      {"TMA constant weights, overflow after a skipped input", [] { return TMA(S({1e308, kNaN, 1e308}), periodsOf(3, 0.9), periodsOf(3, 0.9)); },
       "TMA produced a non-finite result at bar 2"},
  });
}

}  // namespace
}  // namespace functions
