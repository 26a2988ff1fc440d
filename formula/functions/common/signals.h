// Signal shaping: rewriting the bars around true bars (BACKSET, FILTERX, FILTER).
//
// A bar is true when it is present and not 0.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// BACKSET: each true bar sets itself and the N-1 bars before it to 1, valid (absent input bars
// included); other present bars are 0. Fails with "BACKSET period must be positive" for N < 1.
[[nodiscard]] common::Result<value::FloatSeries> BACKSET(const value::FloatSeries& input, int64_t period);

// FILTERX: a copy of the input in which the N bars before each true input bar are 0, valid.
// Fails with "FILTERX period must be non-negative" for N < 0.
[[nodiscard]] common::Result<value::FloatSeries> FILTERX(const value::FloatSeries& input, int64_t period);

// FILTER: keeps a true bar's value and makes the next N bars 0 (absent bars count towards them
// and stay invalid). Fails with "FILTER period must be non-negative" for N < 0.
[[nodiscard]] common::Result<value::FloatSeries> FILTER(const value::FloatSeries& input, int64_t period);

}  // namespace functions
