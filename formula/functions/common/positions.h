// Bar positions: counting bars to or from the bars on which a condition is true.
//
// A bar is true when it is present and not 0. Counts are returned as doubles.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// BARSLASTCOUNT: the length of the current run of true bars (0 on a false bar); an absent bar
// ends the run and stays invalid.
value::FloatSeries BARSLASTCOUNT(const value::FloatSeries& input);

// BARSCOUNT: i - f + 1 on every bar i from the first present bar f on, present or not.
value::FloatSeries BARSCOUNT(const value::FloatSeries& input);

// BARSLAST: bars since the latest true bar, on present bars; an absent bar forgets it.
value::FloatSeries BARSLAST(const value::FloatSeries& input);

// BARSLASTS: bars since the N-th latest true bar, N read per bar from `occurrences`
// (1..maxOccurrence); an absent bar forgets every true bar. Fails with "series length mismatch"
// or "BARSLASTS: %w" around the per-bar period text.
[[nodiscard]] common::Result<value::FloatSeries> BARSLASTS(const value::FloatSeries& input,
                                                           const value::FloatSeries& occurrences,
                                                           int64_t maxOccurrence);

// BARSSINCE: bars since the first true bar after the start or after the latest absent bar.
value::FloatSeries BARSSINCE(const value::FloatSeries& input);

// BARSSINCEN: bars since the oldest true bar among the last N (fewer at the start), where none
// of those bars is absent. Fails with "BARSSINCEN period must be positive" for N < 1.
[[nodiscard]] common::Result<value::FloatSeries> BARSSINCEN(const value::FloatSeries& input, int64_t period);

// BARSNEXT: bars until the next true bar, on present bars; an absent bar hides the true bars
// after it (it looks ahead).
value::FloatSeries BARSNEXT(const value::FloatSeries& input);

}  // namespace functions
