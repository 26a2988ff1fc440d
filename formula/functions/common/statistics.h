// Rolling statistics over a per-bar period, and the all-history running sum and count.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// Each rolling statistic reads its period bar by bar from `periods` (checked by integerPeriods
// against 1..maxPeriod, 2..maxPeriod for SLOPE and FORCAST) and recomputes every window
// [i-N+1, i] from its values, oldest first. A bar is valid only when its period is, the window
// fits in the data, every window bar is present and the result is finite. Errors:
// "series length mismatch", or "<NAME>: " followed by the period check's text.

// AVEDEV: mean absolute deviation from the window mean.
[[nodiscard]] common::Result<value::FloatSeries> AVEDEV(const value::FloatSeries& input,
                                                        const value::FloatSeries& periods, int64_t maxPeriod);
// DEVSQ: sum of squared deviations from the window mean.
[[nodiscard]] common::Result<value::FloatSeries> DEVSQ(const value::FloatSeries& input,
                                                       const value::FloatSeries& periods, int64_t maxPeriod);
// rollingVariance: VAR (sample, divisor N-1, so N = 1 is never valid) or VARP (divisor N).
[[nodiscard]] common::Result<value::FloatSeries> rollingVariance(const value::FloatSeries& input,
                                                                 const value::FloatSeries& periods,
                                                                 int64_t maxPeriod, bool sample,
                                                                 std::string_view name);
// STD and STDP: square roots of VAR and VARP.
[[nodiscard]] common::Result<value::FloatSeries> STD(const value::FloatSeries& input,
                                                     const value::FloatSeries& periods, int64_t maxPeriod);
[[nodiscard]] common::Result<value::FloatSeries> STDP(const value::FloatSeries& input,
                                                      const value::FloatSeries& periods, int64_t maxPeriod);
// rollingRegression: least-squares line through the window (x = 0 oldest .. N-1 current):
// its slope (SLOPE), or with `forecast` its value at the current bar (FORCAST).
[[nodiscard]] common::Result<value::FloatSeries> rollingRegression(const value::FloatSeries& input,
                                                                   const value::FloatSeries& periods,
                                                                   int64_t maxPeriod, bool forecast,
                                                                   std::string_view name);
// rollingRelationship: population covariance (COVAR) or, with `correlation`, the correlation
// coefficient (RELATE; invalid where either side is constant over the window). A window bar
// where either side is absent makes the output bar invalid.
[[nodiscard]] common::Result<value::FloatSeries> rollingRelationship(const value::FloatSeries& left,
                                                                     const value::FloatSeries& right,
                                                                     const value::FloatSeries& periods,
                                                                     int64_t maxPeriod, bool correlation,
                                                                     std::string_view name);

// cumulativeSum: running sum of the present bars from bar 0, output on present bars whose sum
// is finite (an overflowed sum keeps every later bar invalid). Never fails.
value::FloatSeries cumulativeSum(const value::FloatSeries& input);
// cumulativeCount: running count of the present non-zero bars, output on present bars.
value::FloatSeries cumulativeCount(const value::FloatSeries& input);

}  // namespace functions
