// Result merging: a session's result cut back to its first bars, its newest bar taken alone, and
// extended by the one-bar result of a new bar, with every rule on plots, values and flags.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "formula/engine/formula/result.h"
#include "model/value/series.h"

namespace formula {

// lastSeriesPoint: the last value and flag; "series has no final point" when there is none or
// the flags do not match the values.
[[nodiscard]] common::Result<value::FloatSeries> lastSeriesPoint(const value::FloatSeries& series);

// seriesPrefix: the first n points; "series length %d cannot provide prefix %d".
[[nodiscard]] common::Result<value::FloatSeries> seriesPrefix(const value::FloatSeries& series, int64_t n);

// appendSingleSeries: the history followed by the tail's one point, its flag as it comes;
// "expected one tail value".
[[nodiscard]] common::Result<value::FloatSeries> appendSingleSeries(const value::FloatSeries& history,
                                                                    const value::FloatSeries& tail);

// lastResultPoint: the newest bar of `result` as a one-bar result; "suffix result is nil",
// "suffix value %s: %w", "suffix plot %s has no time", "suffix plot %s: %w", "suffix plot %s %s:
// %w".
[[nodiscard]] common::Result<Result> lastResultPoint(const Result* result);

// resultPrefix: `result` over its first n bars; "invalid result prefix length %d", "result value
// %s: %w", "result plot %s has %d times, need %d", "result plot %s: %w", "result plot %s %s: %w".
// The copy keeps room for `capacity` bars, and its series may be grown by appendPointwiseInto.
[[nodiscard]] common::Result<Result> resultPrefix(const Result* result, int64_t n, int64_t capacity = 0);

// appendPointwiseResult: `history` extended by the one bar of `tail`, as a new result. Fails
// with "pointwise result dialect mismatch", "pointwise result structure changed", "pointwise
// result lost value %s", "pointwise value %s: %w", "pointwise plot %d structure changed",
// "pointwise plot %s: %w", "pointwise plot %s %s structure changed", "pointwise plot %s %s: %w".
[[nodiscard]] common::Result<Result> appendPointwiseResult(const Result* history, const Result* tail);

// ownedResult: a copy of `result` whose series belong to it alone, with room for `capacity`
// bars, so that appendPointwiseInto and truncateResult may change them in place.
Result ownedResult(const Result& result, int64_t capacity = 0);

// appendPointwiseInto: appendPointwiseResult in place, for a history made by ownedResult or
// resultPrefix and shared with no reader. Every check comes before the first change, so a
// failure leaves `history` as it was.
[[nodiscard]] common::Result<void> appendPointwiseInto(Result& history, const Result& tail);

// truncateResult cuts an owned history (see appendPointwiseInto) back to its first n bars, where
// n is at most the bars it holds.
void truncateResult(Result& history, int64_t n);

}  // namespace formula
