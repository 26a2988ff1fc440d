// CROSS: the bar where one series moves from at or below another to above it.
#pragma once

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// CROSS: 1 on bar i when left_i > right_i and left_(i-1) <= right_(i-1), else 0. Bar 0 is
// invalid, and so is any bar where a flag of either series at i or i-1 is cleared.
// Fails with "series length mismatch".
[[nodiscard]] common::Result<value::FloatSeries> CROSS(const value::FloatSeries& left,
                                                       const value::FloatSeries& right);

}  // namespace functions
