#include "formula/functions/common/periods.h"

#include <cmath>

#include "common/format.h"

namespace functions {

namespace {
// 2^63 as a double: every double at or above it is out of int64 range (the largest int64
// rounds up to it), and -2^63 is the smallest double that fits.
constexpr double kTwo63 = 9223372036854775808.0;
}  // namespace

common::Result<Periods> integerPeriods(const value::FloatSeries& periods, int64_t minimum, int64_t maximum,
                                       bool nonPositiveMeansAll) {
  const size_t n = periods.Values.size();
  Periods out{std::vector<int64_t>(n, 0), std::vector<uint8_t>(n, 0)};
  for (size_t i = 0; i < n; ++i) {
    if (periods.Valid[i] == 0) continue;
    const double v = periods.Values[i];
    const auto bar = static_cast<int64_t>(i);
    if (!std::isfinite(v) || v != std::trunc(v)) {
      return common::Fail(common::Errorf("period at bar %d must be a finite integer", bar));
    }
    // Out-of-range values are decided without converting them.
    if (v >= kTwo63) return common::Fail(common::Errorf("period at bar %d exceeds limit %d", bar, maximum));
    int64_t p = v < -kTwo63 ? INT64_MIN : static_cast<int64_t>(v);
    const bool meansAll = nonPositiveMeansAll && v <= 0;
    if (p < minimum && !meansAll) {
      return common::Fail(common::Errorf("period at bar %d must be at least %d", bar, minimum));
    }
    if (p > maximum) return common::Fail(common::Errorf("period at bar %d exceeds limit %d", bar, maximum));
    out.Values[i] = p;
    out.Valid[i] = 1;
  }
  return out;
}

namespace {
value::FloatSeries presence(const value::FloatSeries& input, double whenPresent, double whenAbsent) {
  const size_t n = input.Values.size();
  value::FloatSeries out{std::vector<double>(n), std::vector<uint8_t>(n, 1)};
  for (size_t i = 0; i < n; ++i) out.Values[i] = input.Present(i) ? whenPresent : whenAbsent;
  return out;
}
}  // namespace

value::FloatSeries ISVALID(const value::FloatSeries& input) { return presence(input, 1, 0); }
value::FloatSeries ISNULL(const value::FloatSeries& input) { return presence(input, 0, 1); }

std::vector<int64_t> absentCounts(const value::FloatSeries& input) {
  const size_t n = input.Values.size();
  std::vector<int64_t> counts(n + 1);
  int64_t absent = 0;
  counts[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    absent += input.Present(i) ? 0 : 1;
    counts[i + 1] = absent;
  }
  return counts;
}

}  // namespace functions
