// Rank of the current bar in its window (HOD, LOD), the T-th extreme of an earlier window (the
// FIND family), and the bars needed for a backward sum to reach a target (SUMBARS).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// HOD and LOD: 1 + the number of present bars of the last N (all bars for N = 0) strictly
// higher (HOD) or lower (LOD) than the current present bar; equal values share a rank. With
// N > 0 a window holding an absent bar gives an invalid bar; with N = 0 absent bars are
// skipped. Fail with "HOD period must be non-negative" (LOD) for N < 0.
[[nodiscard]] common::Result<value::FloatSeries> HOD(const value::FloatSeries& input, int64_t period);
[[nodiscard]] common::Result<value::FloatSeries> LOD(const value::FloatSeries& input, int64_t period);

// findExtrema (FINDHIGH, FINDHIGHBARS, FINDLOW, FINDLOWBARS): over bars i-offset-window+1 ..
// i-offset, all present, the value at place `rank` when ordered highest first (`high`) or
// lowest first, equal values later bar first; with `returnBars` the distance from bar i to that
// bar instead. Fails with "%s offset must be non-negative", "%s window must be positive", "%s rank
// must be between 1 and window" or "%s offset plus window exceeds limit %d" (maxLookback).
[[nodiscard]] common::Result<value::FloatSeries> findExtrema(const value::FloatSeries& input, int64_t offset,
                                                             int64_t window, int64_t rank, int64_t maxLookback,
                                                             bool high, bool returnBars, std::string_view name);

// sumBars (SUMBARS, SUMBARSX): where the target is present, the number of bars, counted back
// from the current one, whose sum first reaches the target; an absent bar on the way gives an
// invalid bar. Running out of bars gives i+1, or an invalid bar with `requireReached`.
// Fails with "series length mismatch".
[[nodiscard]] common::Result<value::FloatSeries> sumBars(const value::FloatSeries& input,
                                                         const value::FloatSeries& target, bool requireReached);

}  // namespace functions
