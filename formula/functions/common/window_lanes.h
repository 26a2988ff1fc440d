// Driver for kernels that recompute every window from its values: groups neighbouring bars
// with the same period so that their windows are computed side by side.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "formula/functions/common/periods.h"
#include "model/value/series.h"

namespace functions {

// Windows computed together. Each lane runs exactly the scalar sequence of operations, so the
// bits do not change; interleaving only hides the latency of the per-step division.
inline constexpr int kWindowLanes = 8;

// forEachWindow calls kernel.template operator()<L>(start, N, results) for L consecutive bars
// i.. whose windows [i-N+1, i] all fit in the data, have the same N and hold no absent bar
// (absent: counts from absentCounts), and stores each finite result at its bar. periodAt(i, N)
// gives the period of bar i, or false when the bar has none.
template <class PeriodAt, class Kernel>
void forEachWindow(size_t n, const PeriodAt& periodAt, const std::vector<int64_t>& absent, const Kernel& kernel,
                   value::FloatSeries& out) {
  auto eligible = [&](size_t i, int64_t& N) {
    if (!periodAt(i, N)) return false;
    const int64_t start = static_cast<int64_t>(i) - N + 1;
    return start >= 0 && absent[i + 1] == absent[static_cast<size_t>(start)];
  };
  auto store = [&](size_t i, double r) {
    if (std::isfinite(r)) out.Set(i, r);
  };
  size_t i = 0;
  while (i < n) {
    int64_t N = 0;
    if (!eligible(i, N)) {
      ++i;
      continue;
    }
    bool group = i + kWindowLanes <= n;
    for (int j = 1; group && j < kWindowLanes; ++j) {
      int64_t other = 0;
      group = eligible(i + j, other) && other == N;
    }
    const int64_t start = static_cast<int64_t>(i) - N + 1;
    if (group) {
      double r[kWindowLanes];
      kernel.template operator()<kWindowLanes>(start, N, r);
      for (int j = 0; j < kWindowLanes; ++j) store(i + j, r[j]);
      i += kWindowLanes;
    } else {
      double r[1];
      kernel.template operator()<1>(start, N, r);
      store(i, r[0]);
      ++i;
    }
  }
}

// perBar adapts checked per-bar periods to the periodAt form of forEachWindow.
inline auto perBar(const Periods& periods) {
  return [&periods](size_t i, int64_t& N) {
    N = periods.Values[i];
    return periods.Valid[i] != 0;
  };
}

}  // namespace functions
