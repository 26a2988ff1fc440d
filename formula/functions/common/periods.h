// Per-bar periods, presence tests and the window helpers the whole-series kernels share.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// Returned by every kernel whose series arguments differ in length.
inline const common::Error ErrSeriesLengthMismatch{"series length mismatch"};

// One integer period per bar; Valid[i] is 0 where the period bar was absent (Values[i] is 0).
struct Periods {
  std::vector<int64_t> Values;
  std::vector<uint8_t> Valid;
};

// integerPeriods checks a period given bar by bar. An absent bar (flag cleared) gets no period.
// A flagged bar must hold a finite integer in [minimum, maximum]; with nonPositiveMeansAll a
// value of 0 or less passes unchanged (it stands for all history). The first bad bar fails the
// call with "period at bar %d must be a finite integer", "... must be at least %d" or
// "... exceeds limit %d"; callers wrap that text with their name.
[[nodiscard]] common::Result<Periods> integerPeriods(const value::FloatSeries& periods, int64_t minimum,
                                                     int64_t maximum, bool nonPositiveMeansAll);

// PeriodStatus: the outcome of checking one bar of a period series.
enum class PeriodStatus { kAbsent, kValid, kNotInteger, kBelowMinimum, kAboveMaximum };

// checkPeriod applies integerPeriods' rule to bar `bar` of `periods`, storing the period in
// `period` when valid; kernels that take their period per bar in one pass call it directly.
inline PeriodStatus checkPeriod(const value::FloatSeries& periods, size_t bar, int64_t minimum, int64_t maximum,
                                bool nonPositiveMeansAll, int64_t& period) {
  // 2^63 as a double: every double at or above it is out of int64 range (the largest int64
  // rounds up to it), and -2^63 is the smallest double that fits.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (periods.Valid[bar] == 0) return PeriodStatus::kAbsent;
  const double v = periods.Values[bar];
  if (!std::isfinite(v) || v != std::trunc(v)) return PeriodStatus::kNotInteger;
  if (v >= kTwo63) return PeriodStatus::kAboveMaximum;
  const int64_t p = v < -kTwo63 ? INT64_MIN : static_cast<int64_t>(v);
  if (p < minimum && !(nonPositiveMeansAll && p <= 0)) return PeriodStatus::kBelowMinimum;
  if (p > maximum) return PeriodStatus::kAboveMaximum;
  period = p;
  return PeriodStatus::kValid;
}

// SameOnEveryBar: every flag set and every value the same, as for a period written as a number;
// a kernel then checks the period once, at bar 0, where the per-bar check would fail first.
bool SameOnEveryBar(const value::FloatSeries& periods);

// nextUnflagged: the first bar from `from` on whose flag is cleared, or n when none is; the C
// library's buffer search takes many bars at a time.
inline size_t nextUnflagged(const uint8_t* flag, size_t from, size_t n) {
  const void* at = std::memchr(flag + from, 0, n - from);
  return at == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(at) - flag);
}

// periodError: the text of a failed checkPeriod at `bar`.
common::Error periodError(PeriodStatus status, size_t bar, int64_t minimum, int64_t maximum);

// ISVALID: 1 where the input bar is present, 0 elsewhere; every output bar is valid.
value::FloatSeries ISVALID(const value::FloatSeries& input);
// ISNULL: 0 where the input bar is present, 1 elsewhere; every output bar is valid.
value::FloatSeries ISNULL(const value::FloatSeries& input);

// absentCounts: n+1 counters, entry k the number of absent bars among 0..k-1, so the window
// [s, e] holds an absent bar exactly when entry e+1 differs from entry s.
std::vector<int64_t> absentCounts(const value::FloatSeries& input);

// sameLength fails with ErrSeriesLengthMismatch unless every series has the length of `first`.
template <class... Rest>
[[nodiscard]] common::Result<void> sameLength(const value::FloatSeries& first, const Rest&... rest) {
  if (((rest.Values.size() != first.Values.size()) || ...)) return common::Fail(ErrSeriesLengthMismatch);
  return {};
}

}  // namespace functions
