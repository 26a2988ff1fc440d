// Random series for the tests that hold a fast kernel against a plain window-by-window form.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "formula/functions/common/elementwise_testing.h"
#include "model/value/series.h"

namespace functions::testing {

// RandomSeries: n bars drawn from `levels` distinct values (few levels give many ties; -0 and
// +0 both occur), about one bar in `absentEvery` absent, some of those with a stale value
// behind the cleared flag.
inline value::FloatSeries RandomSeries(std::mt19937_64& rng, size_t n, int levels, int absentEvery) {
  value::FloatSeries s = value::NewSeries(static_cast<int64_t>(n));
  std::uniform_int_distribution<int> level(0, levels - 1);
  std::uniform_int_distribution<int> gap(0, absentEvery - 1);
  for (size_t i = 0; i < n; ++i) {
    if (absentEvery > 0 && gap(rng) == 0) {
      s.Values[i] = (i % 2 == 0) ? 0 : 42;
      continue;
    }
    const int l = level(rng);
    double v = (l - levels / 2) * 0.75 + 0.1 * (l % 3);
    if (l == levels / 2) v = (i % 2 == 0) ? 0.0 : -0.0;
    s.Set(i, v);
  }
  return s;
}

// RandomPeriods: a per-bar period in [1, maximum], absent on about one bar in eight.
inline value::FloatSeries RandomPeriods(std::mt19937_64& rng, size_t n, int minimum, int maximum) {
  value::FloatSeries s = value::NewSeries(static_cast<int64_t>(n));
  std::uniform_int_distribution<int> period(minimum, maximum);
  std::uniform_int_distribution<int> gap(0, 7);
  for (size_t i = 0; i < n; ++i) {
    if (gap(rng) == 0) continue;
    s.Set(i, period(rng));
  }
  return s;
}

// Runs of one period make the side-by-side windows kick in.
inline value::FloatSeries RunsOfPeriods(std::mt19937_64& rng, size_t n, int minimum, int maximum) {
  value::FloatSeries s = value::NewSeries(static_cast<int64_t>(n));
  std::uniform_int_distribution<int> period(minimum, maximum);
  std::uniform_int_distribution<int> run(1, 12);
  size_t i = 0;
  while (i < n) {
    const int p = period(rng);
    for (int k = run(rng); k > 0 && i < n; --k, ++i) s.Set(i, p);
  }
  return s;
}

// AwkwardSeries: n bars for the kernels' fast paths, which take bars as present and test values
// afterwards. kind 0: every bar present; 1: some absent and stale bars; 2: also flagged
// infinities and NaN, and NaN behind some flags, set or cleared; 3: also values near the largest
// double, whose sums overflow.
inline value::FloatSeries AwkwardSeries(std::mt19937_64& rng, size_t n, int kind) {
  value::FloatSeries x = RandomSeries(rng, n, 40, kind == 0 ? 1 << 30 : 25);
  std::uniform_int_distribution<size_t> bar(0, n - 1);
  if (kind >= 2) {
    for (int k = 0; k < 6; ++k) x.Set(bar(rng), kInf);
    for (int k = 0; k < 6; ++k) x.Set(bar(rng), -kInf);
    for (int k = 0; k < 6; ++k) x.Set(bar(rng), kNaN);
    for (int k = 0; k < 6; ++k) x.Values[bar(rng)] = kNaN;
  }
  if (kind == 3) {
    for (int k = 0; k < 6; ++k) x.Set(bar(rng), (k % 2 == 0 ? 1 : -1) * 1.6e308);
  }
  return x;
}

// Expected turns a reference result into the notation of ExpectSeries (kAbsent where invalid).
inline std::vector<double> Expected(const value::FloatSeries& s) {
  std::vector<double> want(s.Values.size());
  for (size_t i = 0; i < want.size(); ++i) want[i] = s.Valid[i] ? s.Values[i] : kAbsent;
  return want;
}

}  // namespace functions::testing
