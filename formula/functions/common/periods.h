// Per-bar periods, presence tests and the window helpers the whole-series kernels share.
#pragma once

#include <cstdint>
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
