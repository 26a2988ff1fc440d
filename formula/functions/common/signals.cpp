#include "formula/functions/common/signals.h"

#include "formula/functions/common/elementwise.h"

namespace functions {

// BACKSET and FILTERX are defined as "each true bar rewrites the N bars before it", which costs
// O(n*N). Walking backwards with the nearest true bar ahead decides each bar in O(1) instead: a
// bar is rewritten exactly when that nearest true bar is close enough.

common::Result<value::FloatSeries> BACKSET(const value::FloatSeries& input, int64_t period) {
  if (period <= 0) return common::Fail("BACKSET period must be positive");
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  int64_t ahead = -1;  // nearest true bar at or after k
  for (int64_t k = n - 1; k >= 0; --k) {
    const bool present = input.Present(k);
    if (present && truthy(input.Values[k])) ahead = k;
    if (ahead >= 0 && ahead - k < period) {
      out.Set(k, 1);
    } else if (present) {
      out.Set(k, 0);
    }
  }
  return out;
}

common::Result<value::FloatSeries> FILTERX(const value::FloatSeries& input, int64_t period) {
  if (period < 0) return common::Fail("FILTERX period must be non-negative");
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  int64_t ahead = -1;  // nearest true bar after k
  for (int64_t k = n - 1; k >= 0; --k) {
    const bool present = input.Present(k);
    if (ahead >= 0 && ahead - k <= period) {
      out.Set(k, 0);
    } else if (present) {
      out.Set(k, input.Values[k]);
    }
    if (present && truthy(input.Values[k])) ahead = k;
  }
  return out;
}

common::Result<value::FloatSeries> FILTER(const value::FloatSeries& input, int64_t period) {
  if (period < 0) return common::Fail("FILTER period must be non-negative");
  const size_t n = input.Values.size();
  auto out = value::NewSeries(static_cast<int64_t>(n));
  int64_t suppressed = 0;  // bars still to clear after the latest kept signal
  for (size_t i = 0; i < n; ++i) {
    if (!input.Present(i)) {
      if (suppressed > 0) --suppressed;
      continue;
    }
    if (suppressed > 0) {
      --suppressed;
      out.Set(i, 0);
      continue;
    }
    out.Set(i, input.Values[i]);
    if (truthy(input.Values[i])) suppressed = period;
  }
  return out;
}

}  // namespace functions
