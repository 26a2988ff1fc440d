// Moving and recursive averages: windowed (MA, XMA, WMA) and recursive (EMA, EXPMEMA, SMA, DMA,
// AMA, TMA). Recursive ones never reset: a skipped bar keeps the previous value in force.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// DynamicMA (MA): mean of the window [i-N+1, i], N read per bar (1..maxPeriod), taken as the
// difference of running totals accumulated from bar 0. Invalid while the window is short or
// holds an absent bar. Fails with "series length mismatch" or "MA: " + the period check text.
[[nodiscard]] common::Result<value::FloatSeries> DynamicMA(const value::FloatSeries& input,
                                                           const value::FloatSeries& periods, int64_t maxPeriod);
// DynamicXMA (XMA): centred mean over [i-(N-N/2)+1, i+N/2]; looks ahead. Prefix "XMA: ".
[[nodiscard]] common::Result<value::FloatSeries> DynamicXMA(const value::FloatSeries& input,
                                                            const value::FloatSeries& periods, int64_t maxPeriod);
// DynamicEMA (EMA, EXPMA): Y = (2X + (N-1)Y') / (N+1) with N read per bar, seeded by the first
// present bar with a valid period; no warm-up. Prefix "EMA: ".
[[nodiscard]] common::Result<value::FloatSeries> DynamicEMA(const value::FloatSeries& input,
                                                            const value::FloatSeries& periods, int64_t maxPeriod);
// EXPMEMA: exponential average with alpha 2/(period+1) whose first period-1 present bars feed
// the recursion but stay invalid. Fails with "EXPMEMA period must be positive".
[[nodiscard]] common::Result<value::FloatSeries> EXPMEMA(const value::FloatSeries& input, int64_t period);
// WMA: linearly weighted mean of the last `period` bars, the newest weighing most. Fails with
// "WMA period must be positive".
[[nodiscard]] common::Result<value::FloatSeries> WMA(const value::FloatSeries& input, int64_t period);
// SMA: Y = (X*M + Y'*(N-M)) / N over the bars whose flag is set; MEMA is SMA with weight 1.
// Fails with "SMA period must be positive" or "SMA weight must be between 1 and period".
[[nodiscard]] common::Result<value::FloatSeries> SMA(const value::FloatSeries& input, int64_t period,
                                                     int64_t weight);
// DMA: Y = (X - Y') * A + Y' with 0 < A < 1 per bar; AMA the same with A < 1. Fail with
// "series length mismatch", "%s coefficient at bar %d is outside its documented bounds" or
// "%s produced a non-finite result at bar %d" (name DMA or AMA).
[[nodiscard]] common::Result<value::FloatSeries> DMA(const value::FloatSeries& input,
                                                     const value::FloatSeries& coefficient);
[[nodiscard]] common::Result<value::FloatSeries> AMA(const value::FloatSeries& input,
                                                     const value::FloatSeries& coefficient);
// TMA: Y = X*B + Y'*A with A, B < 1 per bar. Fails with "series length mismatch", "TMA
// coefficients at bar %d must be less than 1" or "TMA produced a non-finite result at bar %d".
[[nodiscard]] common::Result<value::FloatSeries> TMA(const value::FloatSeries& input,
                                                     const value::FloatSeries& previousWeight,
                                                     const value::FloatSeries& inputWeight);

}  // namespace functions
