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

// Up to this many bars a rank window is simply rescanned and a FIND window kept sorted; above
// it a counting tree is cheaper. Each gives the same counts and the same selected bar.
constexpr int64_t kScanLimit = 64;
constexpr int64_t kSortedWindowLimit = 256;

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

  // Rank every present value among the distinct present values (+0 and -0 are one level):
  // one sort of the bars by value, then equal neighbours share a level.
  std::vector<extremaCandidate> byValue;
  for (int64_t i = 0; i < n; ++i) {
    if (input.Present(static_cast<size_t>(i))) byValue.push_back({x[i], i});
  }
  std::sort(byValue.begin(), byValue.end(),
            [](const extremaCandidate& a, const extremaCandidate& b) { return a.value < b.value; });
  std::vector<size_t> level(static_cast<size_t>(n), 0);
  size_t levels = 0;
  for (size_t k = 0; k < byValue.size(); ++k) {
    if (k > 0 && byValue[k].value != byValue[k - 1].value) ++levels;
    level[static_cast<size_t>(byValue[k].index)] = levels;
  }
  if (!byValue.empty()) ++levels;
  CountTree tree(levels);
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

// SortedWindow keeps a small window's candidates in order; entering and leaving cost a shift of
// at most the window, which beats the tree for short windows.
template <class Before>
class SortedWindow {
 public:
  SortedWindow(Before before, int64_t window) : before_(before) { sorted_.reserve(static_cast<size_t>(window) + 1); }
  void Add(extremaCandidate c) { sorted_.insert(place(c), c); }
  void Remove(extremaCandidate c) { sorted_.erase(place(c)); }
  // Replace: `gone` leaves and `come` enters with one shift of the entries between their places.
  void Replace(extremaCandidate gone, extremaCandidate come) {
    const auto from = place(gone);
    const auto to = place(come);
    if (to > from) {
      std::move(from + 1, to, from);
      *(to - 1) = come;
    } else {
      std::move_backward(to, from, from + 1);
      *to = come;
    }
  }
  extremaCandidate Select(int64_t rank) const { return sorted_[static_cast<size_t>(rank - 1)]; }

 private:
  // place: the first entry not before c, found without data-dependent branches (they would
  // mispredict on every other step).
  std::vector<extremaCandidate>::iterator place(extremaCandidate c) {
    size_t length = sorted_.size();
    if (length == 0) return sorted_.begin();
    const extremaCandidate* base = sorted_.data();
    while (length > 1) {
      const size_t half = length / 2;
      base = before_(base[half], c) ? base + half : base;
      length -= half;
    }
    const size_t at = static_cast<size_t>(base - sorted_.data()) + (before_(*base, c) ? 1 : 0);
    return sorted_.begin() + static_cast<std::ptrdiff_t>(at);
  }
  Before before_;
  std::vector<extremaCandidate> sorted_;
};

// TreeWindow places every present bar of the series once in the order and counts the window's
// bars in a tree over those places.
template <class Before>
class TreeWindow {
 public:
  TreeWindow(Before before, const value::FloatSeries& input) : tree_(0) {
    const size_t n = input.Values.size();
    for (size_t i = 0; i < n; ++i) {
      if (input.Present(i)) order_.push_back({input.Values[i], static_cast<int64_t>(i)});
    }
    std::sort(order_.begin(), order_.end(), before);
    place_.assign(n, 0);
    for (size_t k = 0; k < order_.size(); ++k) place_[static_cast<size_t>(order_[k].index)] = k;
    tree_ = CountTree(order_.size());
  }
  void Add(extremaCandidate c) { tree_.Add(place_[static_cast<size_t>(c.index)], 1); }
  void Remove(extremaCandidate c) { tree_.Add(place_[static_cast<size_t>(c.index)], -1); }
  void Replace(extremaCandidate gone, extremaCandidate come) {
    Remove(gone);
    Add(come);
  }
  extremaCandidate Select(int64_t rank) const { return order_[tree_.Select(rank)]; }

 private:
  std::vector<extremaCandidate> order_;
  std::vector<size_t> place_;
  CountTree tree_;
};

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
  auto presentBar = [&](int64_t j) { return j >= 0 && j < n && input.Present(static_cast<size_t>(j)); };
  // The window [i-offset-window+1, i-offset] moves by one bar per bar: the bar at its new end
  // enters, the bar just before its new start leaves. A complete window yields its candidate at
  // place `rank`.
  auto slide = [&](auto& ordered) {
    for (int64_t i = 0; i < n; ++i) {
      const int64_t end = i - offset;
      const int64_t start = end - window + 1;
      const bool enters = presentBar(end);
      const bool leaves = presentBar(start - 1);
      if (enters && leaves) {
        ordered.Replace({x[start - 1], start - 1}, {x[end], end});
      } else if (enters) {
        ordered.Add({x[end], end});
      } else if (leaves) {
        ordered.Remove({x[start - 1], start - 1});
      }
      if (start < 0 || absent[static_cast<size_t>(end) + 1] != absent[static_cast<size_t>(start)]) continue;
      const extremaCandidate chosen = ordered.Select(rank);
      out.Set(static_cast<size_t>(i), returnBars ? static_cast<double>(i - chosen.index) : chosen.value);
    }
  };
  // The candidate order is total: by value, then the later bar first. The direction is fixed at
  // compile time and the tests are combined without short cuts, so comparing does not branch.
  auto choose = [&](auto before) {
    if (window <= kSortedWindowLimit) {
      SortedWindow<decltype(before)> ordered(before, window);
      slide(ordered);
    } else {
      TreeWindow<decltype(before)> ordered(before, input);
      slide(ordered);
    }
  };
  if (high) {
    choose([](const extremaCandidate& a, const extremaCandidate& b) {
      return (a.value > b.value) | ((a.value == b.value) & (a.index > b.index));
    });
  } else {
    choose([](const extremaCandidate& a, const extremaCandidate& b) {
      return (a.value < b.value) | ((a.value == b.value) & (a.index > b.index));
    });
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
