#include "formula/functions/common/positions.h"

#include <algorithm>
#include <vector>

#include "common/format.h"
#include "formula/functions/common/elementwise.h"
#include "formula/functions/common/periods.h"

namespace functions {

namespace {

// Past entries of a position queue are dropped once there are more than this many of them and
// they outnumber the live ones, which bounds memory on long series at amortised O(1) per bar.
constexpr size_t kCompactAfter = 1024;

// distanceToTrue: on present bars, the distance to the nearest true bar behind (or, `ahead`,
// in front of) this one, the bar itself included; an absent bar forgets the true bar known.
value::FloatSeries distanceToTrue(const value::FloatSeries& input, bool ahead) {
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  int64_t known = -1;  // no true bar known
  for (int64_t step = 0; step < n; ++step) {
    const int64_t i = ahead ? n - 1 - step : step;
    if (!input.Present(i)) {
      known = -1;
      continue;
    }
    if (truthy(input.Values[i])) known = i;
    if (known >= 0) out.Set(i, static_cast<double>(ahead ? known - i : i - known));
  }
  return out;
}

}  // namespace

value::FloatSeries BARSLASTCOUNT(const value::FloatSeries& input) {
  const size_t n = input.Values.size();
  auto out = value::NewSeries(static_cast<int64_t>(n));
  double run = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!input.Present(i)) {
      run = 0;
      continue;
    }
    run = truthy(input.Values[i]) ? run + 1 : 0;
    out.Set(i, run);
  }
  return out;
}

value::FloatSeries BARSCOUNT(const value::FloatSeries& input) {
  const size_t n = input.Values.size();
  auto out = value::NewSeries(static_cast<int64_t>(n));
  size_t first = 0;
  while (first < n && !input.Present(first)) ++first;
  for (size_t i = first; i < n; ++i) out.Set(i, static_cast<double>(i - first + 1));
  return out;
}

value::FloatSeries BARSLAST(const value::FloatSeries& input) { return distanceToTrue(input, false); }

common::Result<value::FloatSeries> BARSLASTS(const value::FloatSeries& input, const value::FloatSeries& occurrences,
                                             int64_t maxOccurrence) {
  TR_TRY(sameLength(input, occurrences));
  auto checked = integerPeriods(occurrences, 1, maxOccurrence, false);
  if (!checked) return common::Fail(common::Errorf("BARSLASTS: %w", checked.error()));
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  // A ring of the latest true positions: no occurrence beyond min(maxOccurrence, n) can be asked
  // for or exist.
  const int64_t capacity = std::clamp<int64_t>(maxOccurrence, 0, n);
  std::vector<int64_t> ring(static_cast<size_t>(capacity));
  int64_t next = 0;  // slot of the next position
  int64_t held = 0;  // positions in the ring, at most capacity
  for (int64_t i = 0; i < n; ++i) {
    if (!input.Present(i)) {
      held = 0;
      continue;
    }
    if (truthy(input.Values[i]) && capacity > 0) {
      ring[next] = i;
      next = next + 1 == capacity ? 0 : next + 1;
      held = std::min(held + 1, capacity);
    }
    if (checked->Valid[i] == 0) continue;
    const int64_t nth = checked->Values[i];  // 1 <= nth <= maxOccurrence
    if (held < nth) continue;
    const int64_t slot = (next - nth + capacity) % capacity;
    out.Set(i, static_cast<double>(i - ring[slot]));
  }
  return out;
}

value::FloatSeries BARSSINCE(const value::FloatSeries& input) {
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  int64_t first = -1;  // no true bar since the start or the latest absent bar
  for (int64_t i = 0; i < n; ++i) {
    if (!input.Present(i)) {
      first = -1;
      continue;
    }
    if (first < 0 && truthy(input.Values[i])) first = i;
    if (first >= 0) out.Set(i, static_cast<double>(i - first));
  }
  return out;
}

common::Result<value::FloatSeries> BARSSINCEN(const value::FloatSeries& input, int64_t period) {
  if (period < 1) return common::Fail("BARSSINCEN period must be positive");
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  std::vector<int64_t> trues;  // true positions in order; [front, end) may still be in a window
  size_t front = 0;
  int64_t absent = 0;  // absent bars in the window of N bars ending at i
  for (int64_t i = 0; i < n; ++i) {
    const bool present = input.Present(i);
    if (!present) ++absent;
    if (i >= period && !input.Present(i - period)) --absent;
    if (present && truthy(input.Values[i])) trues.push_back(i);
    const int64_t start = i - period + 1;  // may be negative at the start
    while (front < trues.size() && trues[front] < start) ++front;
    if (front > kCompactAfter && trues.size() - front < front) {
      trues.erase(trues.begin(), trues.begin() + static_cast<std::ptrdiff_t>(front));
      front = 0;
    }
    if (absent == 0 && front < trues.size()) out.Set(i, static_cast<double>(i - trues[front]));
  }
  return out;
}

value::FloatSeries BARSNEXT(const value::FloatSeries& input) { return distanceToTrue(input, true); }

}  // namespace functions
