#include "formula/functions/common/ranking.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "common/format.h"
#include "formula/functions/common/order_statistics.h"
#include "formula/functions/common/periods.h"

namespace functions {

namespace {

// Up to this many bars a window is simply rescanned; above it a counting tree is cheaper.
// Both give the same counts and the same selected bar.
constexpr int64_t kScanLimit = 64;

// extremaCandidate: one member of a FIND window.
struct extremaCandidate {
  double value;
  int64_t index;
};

// rollingExtremaRank counts, for each present bar, the present bars of its window that precede
// it (strictly higher for HOD, lower for LOD).
template <bool kHigh>
common::Result<value::FloatSeries> rollingExtremaRank(const value::FloatSeries& input, int64_t N,
                                                      std::string_view name) {
  if (N < 0) return common::Fail(common::Errorf("%s period must be non-negative", name));
  const auto n = static_cast<int64_t>(input.Values.size());
  value::FloatSeries out = value::NewSeries(n);
  const double* x = input.Values.data();
  auto precedes = [](double a, double b) { return kHigh ? a > b : a < b; };
  const std::vector<int64_t> absent = absentCounts(input);
  auto cleanWindow = [&](int64_t i) {
    const int64_t start = std::max<int64_t>(0, i - N + 1);
    return absent[static_cast<size_t>(i) + 1] == absent[static_cast<size_t>(start)];
  };

  if (N > 0 && N <= kScanLimit) {
    for (int64_t i = 0; i < n; ++i) {
      if (!input.Present(static_cast<size_t>(i)) || !cleanWindow(i)) continue;
      int64_t rank = 1;
      for (int64_t j = std::max<int64_t>(0, i - N + 1); j <= i; ++j) rank += precedes(x[j], x[i]) ? 1 : 0;
      out.Set(static_cast<size_t>(i), static_cast<double>(rank));
    }
    return out;
  }

  // Rank every present value among the distinct present values (+0 and -0 are one level).
  std::vector<double> levels;
  for (int64_t i = 0; i < n; ++i) {
    if (input.Present(static_cast<size_t>(i))) levels.push_back(x[i]);
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  auto levelOf = [&](int64_t i) {
    return static_cast<size_t>(std::lower_bound(levels.begin(), levels.end(), x[i]) - levels.begin());
  };
  std::vector<size_t> level(static_cast<size_t>(n), 0);
  for (int64_t i = 0; i < n; ++i) {
    if (input.Present(static_cast<size_t>(i))) level[static_cast<size_t>(i)] = levelOf(i);
  }
  CountTree tree(levels.size());
  int64_t held = 0;
  for (int64_t i = 0; i < n; ++i) {
    const bool present = input.Present(static_cast<size_t>(i));
    if (present) {
      tree.Add(level[static_cast<size_t>(i)], 1);
      held += 1;
    }
    if (N > 0 && i - N >= 0 && input.Present(static_cast<size_t>(i - N))) {
      tree.Add(level[static_cast<size_t>(i - N)], -1);
      held -= 1;
    }
    if (!present || (N > 0 && !cleanWindow(i))) continue;
    const size_t own = level[static_cast<size_t>(i)];
    const int64_t ahead = kHigh ? held - tree.CountBelow(own + 1) : tree.CountBelow(own);
    out.Set(static_cast<size_t>(i), static_cast<double>(1 + ahead));
  }
  return out;
}

}  // namespace

common::Result<value::FloatSeries> HOD(const value::FloatSeries& input, int64_t period) {
  return rollingExtremaRank<true>(input, period, "HOD");
}

common::Result<value::FloatSeries> LOD(const value::FloatSeries& input, int64_t period) {
  return rollingExtremaRank<false>(input, period, "LOD");
}

common::Result<value::FloatSeries> findExtrema(const value::FloatSeries& input, int64_t offset, int64_t window,
                                               int64_t rank, int64_t maxLookback, bool high, bool returnBars,
                                               std::string_view name) {
  if (offset < 0) return common::Fail(common::Errorf("%s offset must be non-negative", name));
  if (window <= 0) return common::Fail(common::Errorf("%s window must be positive", name));
  if (rank < 1 || rank > window) return common::Fail(common::Errorf("%s rank must be between 1 and window", name));
  if (static_cast<__int128>(offset) > static_cast<__int128>(maxLookback) - window) {
    return common::Fail(common::Errorf("%s offset plus window exceeds limit %d", name, maxLookback));
  }
  const auto n = static_cast<int64_t>(input.Values.size());
  value::FloatSeries out = value::NewSeries(n);
  const double* x = input.Values.data();
  const std::vector<int64_t> absent = absentCounts(input);
  // The candidate order is total: by value, then the later bar first.
  auto before = [high](const extremaCandidate& a, const extremaCandidate& b) {
    if (a.value != b.value) return high ? a.value > b.value : a.value < b.value;
    return a.index > b.index;
  };
  auto emit = [&](int64_t i, const extremaCandidate& chosen) {
    out.Set(static_cast<size_t>(i), returnBars ? static_cast<double>(i - chosen.index) : chosen.value);
  };
  // end = i - offset, start = end - window + 1; both move by one bar per bar.
  auto cleanWindow = [&](int64_t start, int64_t end) {
    return start >= 0 && absent[static_cast<size_t>(end) + 1] == absent[static_cast<size_t>(start)];
  };

  if (window <= kScanLimit) {
    std::vector<extremaCandidate> candidates;
    candidates.reserve(static_cast<size_t>(window));
    for (int64_t i = 0; i < n; ++i) {
      const int64_t end = i - offset;
      const int64_t start = end - window + 1;
      if (!cleanWindow(start, end)) continue;
      candidates.clear();
      for (int64_t j = start; j <= end; ++j) candidates.push_back({x[j], j});
      std::nth_element(candidates.begin(), candidates.begin() + (rank - 1), candidates.end(), before);
      emit(i, candidates[static_cast<size_t>(rank - 1)]);
    }
    return out;
  }

  // Place every present bar once in the total order; the tree then holds the window's bars.
  std::vector<extremaCandidate> order;
  for (int64_t i = 0; i < n; ++i) {
    if (input.Present(static_cast<size_t>(i))) order.push_back({x[i], i});
  }
  std::sort(order.begin(), order.end(), before);
  std::vector<size_t> place(static_cast<size_t>(n), 0);
  for (size_t k = 0; k < order.size(); ++k) place[static_cast<size_t>(order[k].index)] = k;
  CountTree tree(order.size());
  auto presentBar = [&](int64_t j) { return j >= 0 && j < n && input.Present(static_cast<size_t>(j)); };
  for (int64_t i = 0; i < n; ++i) {
    const int64_t end = i - offset;
    const int64_t start = end - window + 1;
    if (presentBar(end)) tree.Add(place[static_cast<size_t>(end)], 1);
    if (presentBar(start - 1)) tree.Add(place[static_cast<size_t>(start - 1)], -1);
    if (!cleanWindow(start, end)) continue;
    emit(i, order[tree.Select(rank)]);
  }
  return out;
}

common::Result<value::FloatSeries> sumBars(const value::FloatSeries& input, const value::FloatSeries& target,
                                           bool requireReached) {
  TR_TRY(sameLength(input, target));
  const auto n = static_cast<int64_t>(input.Values.size());
  value::FloatSeries out = value::NewSeries(n);
  // The backward running sum is kept as it is: a prefix-sum difference could round differently
  // and flip the comparison with the target.
  for (int64_t i = 0; i < n; ++i) {
    if (!target.Present(static_cast<size_t>(i))) continue;
    const double goal = target.Values[static_cast<size_t>(i)];
    double sum = 0;
    int64_t count = 0;
    bool reached = false;
    bool broken = false;
    for (int64_t j = i; j >= 0; --j) {
      if (!input.Present(static_cast<size_t>(j))) {
        broken = true;
        break;
      }
      sum += input.Values[static_cast<size_t>(j)];
      count += 1;
      if (goal <= sum) {
        reached = true;
        break;
      }
    }
    if (broken || (!reached && requireReached)) continue;
    out.Set(static_cast<size_t>(i), static_cast<double>(count));
  }
  return out;
}

}  // namespace functions
