// MA, XMA, SUM and COUNT against their plain definitions, bit for bit: the kernels take every bar
// of a stretch between absent bars as present and test values only afterwards, so the tables
// put absent, non-finite and signed-zero bars at the edges of windows and stretches.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/functions/common/kernels_testing.h"
#include "formula/functions/common/moving.h"
#include "formula/functions/common/random_series_testing.h"
#include "formula/functions/common/reference.h"

namespace functions {
namespace {

using namespace functions::testing;
using value::FloatSeries;

FloatSeries every(const FloatSeries& like, double period) { return ConstantLike(like, period); }

// plainMeans: the running totals P (present values added from bar 0) and Q (absent bars counted),
// and each window's (P[end+1] - P[start]) / N when its Q entries agree.
FloatSeries plainMeans(const FloatSeries& x, int64_t N, bool centred) {
  const auto n = static_cast<int64_t>(x.Values.size());
  std::vector<double> P(n + 1, 0);
  std::vector<int64_t> Q(n + 1, 0);
  for (int64_t k = 0; k < n; ++k) {
    P[k + 1] = x.Present(k) ? P[k] + x.Values[k] : P[k];
    Q[k + 1] = x.Present(k) ? Q[k] : Q[k] + 1;
  }
  FloatSeries out = value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t end = i + (centred ? N / 2 : 0);
    const int64_t start = end - N + 1;
    if (start < 0 || end >= n || Q[end + 1] != Q[start]) continue;
    const double mean = (P[end + 1] - P[start]) / static_cast<double>(N);
    if (std::isfinite(mean)) out.Set(i, mean);
  }
  return out;
}

// plainTotal: one running total and one count of absent bars; the entering bar is added, then the
// leaving one subtracted, each only when present.
FloatSeries plainTotal(const FloatSeries& x, int64_t N, bool count) {
  const auto n = static_cast<int64_t>(x.Values.size());
  auto part = [&](int64_t k) { return count ? (x.Values[k] != 0 ? 1.0 : 0.0) : x.Values[k]; };
  FloatSeries out = value::NewSeries(n);
  double total = 0;
  int64_t absent = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (x.Present(i)) {
      total += part(i);
    } else {
      ++absent;
    }
    if (i >= N) {
      if (x.Present(i - N)) {
        total -= part(i - N);
      } else {
        --absent;
      }
    }
    if (i + 1 >= N && absent == 0 && std::isfinite(total)) out.Set(i, total);
  }
  return out;
}

TEST(WindowKernels, Edges) {
  const double big = 1.7e308;
  RunCases({
      // The total starts at +0, so a lone -0 sums to +0; the mean of one bar is a difference of
      // totals, +0 as well.
      {"SUM 1 with -0", [] { return SUM(S({1, A, kInf, -0.0}), 1); }, {1, A, A, 0.0}},
      {"MA 1 with -0", [] { return DynamicMA(S({1, A, kInf, -0.0}), S({1, 1, 1, 1}), 10); }, {1, A, A, 0.0}},
      {"SUM of zeros stays +0", [] { return SUM(S({-0.0, -0.0, -0.0}), 2); }, {A, 0.0, 0.0}},
      // An absent bar first entering, then leaving the window.
      {"SUM 3 absent inside", [] { return SUM(S({1, 2, 3, A, 5, 6, 7, 8}), 3); }, {A, A, 6, A, A, A, 18, 21}},
      {"MA 3 absent inside", [] { return DynamicMA(S({1, 2, 3, A, 5, 6, 7, 8}), S({3, 3, 3, 3, 3, 3, 3, 3}), 10); },
       {A, A, 2, A, A, A, 6, 7}},
      {"COUNT 3 absent inside", [] { return COUNT(S({1, 0, 3, A, 0, 6, 0, 0}), 3); }, {A, A, 2, A, A, A, 1, 1}},
      // Absent first and last bars.
      {"SUM 2 absent ends", [] { return SUM(S({A, 1, 2, 3, A}), 2); }, {A, A, 3, 5, A}},
      {"MA 2 absent ends", [] { return DynamicMA(S({A, 1, 2, 3, A}), S({2, 2, 2, 2, 2}), 10); }, {A, A, 1.5, 2.5, A}},
      {"XMA 3 absent ends", [] { return DynamicXMA(S({A, 1, 2, 3, A}), S({3, 3, 3, 3, 3}), 10); }, {A, A, 2, A, A}},
      // Flagged infinities and NaN are absent bars.
      {"SUM 2 non-finite", [] { return SUM(S({1, kNaN, 2, 3, -kInf, 4}), 2); }, {A, A, A, 5, A, A}},
      {"COUNT 2 non-finite", [] { return COUNT(S({1, kInf, 0, 2, kNaN, 0}), 2); }, {A, A, A, 1, A, A}},
      {"MA 2 non-finite", [] { return DynamicMA(S({1, kNaN, 2, 3, kInf, 4}), S({2, 2, 2, 2, 2, 2}), 10); },
       {A, A, A, 2.5, A, A}},
      // Windows as long as the data, and longer.
      {"SUM n", [] { return SUM(S({1, 2, 3}), 3); }, {A, A, 6}},
      {"SUM n+1", [] { return SUM(S({1, 2, 3}), 4); }, {A, A, A}},
      {"COUNT n+1", [] { return COUNT(S({1, 2, 3}), 4); }, {A, A, A}},
      {"MA n+1", [] { return DynamicMA(S({1, 2, 3}), S({4, 4, 4}), 10); }, {A, A, A}},
      {"XMA n", [] { return DynamicXMA(S({1, 2, 3}), S({3, 3, 3}), 10); }, {A, 2, A}},
      // Totals that overflow: the running sum stays infinite; a difference of finite totals
      // can overflow on its own.
      {"MA 1 overflow", [&] { return DynamicMA(S({big, big, -big}), S({1, 1, 1}), 10); }, {big, A, A}},
      {"MA 2 difference overflow", [&] { return DynamicMA(S({-1e308, big, 1e308}), S({2, 2, 2}), 10); },
       {A, (-1e308 + big) / 2, A}},
      // All bars absent.
      {"SUM all absent", [] { return SUM(S({A, kStale, A}), 1); }, {A, A, A}},
      {"MA all absent", [] { return DynamicMA(S({A, kStale, A}), S({1, 1, 1}), 10); }, {A, A, A}},
  });
}

TEST(WindowKernels, ConstantPeriodErrorsNameBarZero) {
  const FloatSeries x = S({1, 2, 3, 4});
  RunFailures({
      {"MA fraction", [&] { return DynamicMA(x, every(x, 2.5), 100); }, "MA: period at bar 0 must be a finite integer"},
      {"MA NaN", [&] { return DynamicMA(x, every(x, kNaN), 100); }, "MA: period at bar 0 must be a finite integer"},
      {"MA zero", [&] { return DynamicMA(x, every(x, 0), 100); }, "MA: period at bar 0 must be at least 1"},
      {"XMA limit", [&] { return DynamicXMA(x, every(x, 101), 100); }, "XMA: period at bar 0 exceeds limit 100"},
  });
}

TEST(WindowKernels, MatchThePlainDefinitions) {
  std::mt19937_64 rng(2026);
  const size_t n = 700;
  for (int kind = 0; kind < 4; ++kind) {
    for (int round = 0; round < 3; ++round) {
      const FloatSeries x = AwkwardSeries(rng, n, kind);
      FloatSeries signal = x;
      for (size_t i = 0; i < n; ++i) {
        if (signal.Valid[i] && std::isfinite(signal.Values[i])) signal.Values[i] = (i * 7 + round) % 3 == 0 ? 0 : -2.5;
      }
      for (int64_t N : {1, 2, 3, 7, 20, 64, 699, 700, 701}) {
        const std::string label = "kind " + std::to_string(kind) + " round " + std::to_string(round) + " N " +
                                  std::to_string(N);
        const FloatSeries periods = every(x, static_cast<double>(N));
        ExpectSeries(*DynamicMA(x, periods, 1000), Expected(plainMeans(x, N, false)), label + " MA");
        ExpectSeries(*DynamicXMA(x, periods, 1000), Expected(plainMeans(x, N, true)), label + " XMA");
        ExpectSeries(*SUM(x, N), Expected(plainTotal(x, N, false)), label + " SUM");
        ExpectSeries(COUNT(signal, N), Expected(plainTotal(signal, N, true)), label + " COUNT");
      }
    }
  }
}

}  // namespace
}  // namespace functions
