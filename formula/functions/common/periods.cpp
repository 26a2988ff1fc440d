/*
 * Implements the period checks and presence helpers declared in periods.h. integerPeriods runs
 * checkPeriod on each bar and turns the first failing status into text through periodError, so a
 * kernel that checks periods in its own loop gets the same messages. SameOnEveryBar lets a kernel
 * check a constant period only once. ISVALID and ISNULL map presence to a fully valid series of 1s
 * and 0s, and absentCounts builds the prefix counts of absent bars that window kernels compare.
 */
#include "formula/functions/common/periods.h"

#include <cmath>
#include <cstring>

#include "common/format.h"

namespace functions {

// Only the three failing statuses give period text. kAbsent and kValid leave the switch and get a
// fallback error, so callers should pass a status that checkPeriod reported as a failure.
common::Error periodError(PeriodStatus status, size_t bar, int64_t minimum, int64_t maximum) {
  const auto index = static_cast<int64_t>(bar);
  switch (status) {
    case PeriodStatus::kNotInteger:
      return common::Errorf("period at bar %d must be a finite integer", index);
    case PeriodStatus::kBelowMinimum:
      return common::Errorf("period at bar %d must be at least %d", index, minimum);
    case PeriodStatus::kAboveMaximum:
      return common::Errorf("period at bar %d exceeds limit %d", index, maximum);
    case PeriodStatus::kAbsent:
    case PeriodStatus::kValid:
      break;
  }
  return common::Error("period check did not fail");
}

common::Result<Periods> integerPeriods(const value::FloatSeries& periods, int64_t minimum, int64_t maximum,
                                       bool nonPositiveMeansAll) {
  const size_t n = periods.Values.size();
  // Both vectors start at 0, so an absent bar keeps Values 0 and Valid 0.
  Periods out{std::vector<int64_t>(n, 0), std::vector<uint8_t>(n, 0)};
  for (size_t i = 0; i < n; ++i) {
    const PeriodStatus status = checkPeriod(periods, i, minimum, maximum, nonPositiveMeansAll, out.Values[i]);
    if (status == PeriodStatus::kAbsent) continue;
    // Returns at the first bad bar, so bars after it are never checked.
    if (status != PeriodStatus::kValid) return common::Fail(periodError(status, i, minimum, maximum));
    out.Valid[i] = 1;
  }
  return out;
}

bool SameOnEveryBar(const value::FloatSeries& periods) {
  const size_t n = periods.Values.size();
  // With no bars there is no period to check once, so the kernel takes the per-bar path.
  if (n == 0) return false;
  // Whole-buffer searches, which the C library runs many bars at a time. Equal bits say equal
  // values, except for NaN, which fails its check at bar 0 either way; +0 beside -0 only takes
  // the per-bar path.
  const double* v = periods.Values.data();
  // Comparing the buffer with itself shifted by one double tests bar i against bar i+1 for every
  // i, so all values match exactly when every adjacent pair does. For n = 1 it compares 0 bytes
  // and passes.
  return std::memchr(periods.Valid.data(), 0, n) == nullptr && std::memcmp(v, v + 1, (n - 1) * sizeof(double)) == 0;
}

namespace {
value::FloatSeries presence(const value::FloatSeries& input, double whenPresent, double whenAbsent) {
  const size_t n = input.Values.size();
  value::FloatSeries out{std::vector<double>(n), std::vector<uint8_t>(n, 1)};
  // The output value depends only on input.Present(i), never on the input value.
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
    // Entry i+1 adds bar i, so counts[e+1] - counts[s] is the number of absent bars in [s, e].
    absent += input.Present(i) ? 0 : 1;
    counts[i + 1] = absent;
  }
  return counts;
}

}  // namespace functions
