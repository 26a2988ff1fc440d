#include "formula/functions/common/cross.h"

#include "formula/functions/common/periods.h"

namespace functions {

common::Result<value::FloatSeries> CROSS(const value::FloatSeries& left, const value::FloatSeries& right) {
  TR_TRY(sameLength(left, right));
  const size_t n = left.Values.size();
  value::FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  // Only the flags are tested: valid values are finite throughout the engine.
  for (size_t i = 1; i < n; ++i) {
    if (!left.Valid[i] || !right.Valid[i] || !left.Valid[i - 1] || !right.Valid[i - 1]) continue;
    const bool crossed = left.Values[i] > right.Values[i] && left.Values[i - 1] <= right.Values[i - 1];
    out.Set(i, crossed ? 1 : 0);
  }
  return out;
}

}  // namespace functions
