// References to other bars, rolling sums and counts, and whole-series rearrangements.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// DynamicREF (REF): bar i takes input bar i-N, N read per bar from `periods` (0..maxPeriod).
// Bar i itself need not be present. Fails with "series length mismatch" or "REF: %w" around the
// per-bar period text.
[[nodiscard]] common::Result<value::FloatSeries> DynamicREF(const value::FloatSeries& input,
                                                            const value::FloatSeries& periods, int64_t maxPeriod);

// DynamicREFX (REFX): as DynamicREF but reads bar i+N (it looks ahead); "REFX: %w" on a bad
// offset.
[[nodiscard]] common::Result<value::FloatSeries> DynamicREFX(const value::FloatSeries& input,
                                                             const value::FloatSeries& offsets, int64_t maxOffset);

// SUM: the rolling sum over N bars, valid from bar N-1 on where no bar of the window is absent;
// N = 0 is the cumulative sum. Fails with "SUM period must be non-negative" for N < 0.
[[nodiscard]] common::Result<value::FloatSeries> SUM(const value::FloatSeries& input, int64_t period);

// COUNT: the number of true bars over N bars, valid as SUM; N <= 0 is the cumulative count.
value::FloatSeries COUNT(const value::FloatSeries& input, int64_t period);

// VALUEWHEN: from the first bar where `condition` is true and `input` present, every bar holds
// the input value of the latest such bar. Fails with "series length mismatch".
[[nodiscard]] common::Result<value::FloatSeries> VALUEWHEN(const value::FloatSeries& condition,
                                                           const value::FloatSeries& input);

// CONST: every bar holds the last bar's value when that bar is present, else all are absent.
value::FloatSeries CONST(const value::FloatSeries& input);

// ALIGNRIGHT: the present values, in order, packed against the last bar; earlier bars absent.
value::FloatSeries ALIGNRIGHT(const value::FloatSeries& input);

}  // namespace functions
