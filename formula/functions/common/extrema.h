// Extremes of two or six series, of a rolling or growing window, of a window ending some bars
// ago, and the distance back to the window's extreme.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// maxValue and minValue: the larger / smaller of two numbers; +0 is above -0, and a NaN
// operand gives NaN.
double maxValue(double a, double b);
double minValue(double a, double b);

// MAX and MIN: element-wise extreme of two series, valid where both flags are set. MAX6 and
// MIN6 fold six series left to right. Fail with "series length mismatch".
[[nodiscard]] common::Result<value::FloatSeries> MAX(const value::FloatSeries& left, const value::FloatSeries& right);
[[nodiscard]] common::Result<value::FloatSeries> MIN(const value::FloatSeries& left, const value::FloatSeries& right);
[[nodiscard]] common::Result<value::FloatSeries> MAX6(const value::FloatSeries& a, const value::FloatSeries& b,
                                                      const value::FloatSeries& c, const value::FloatSeries& d,
                                                      const value::FloatSeries& e, const value::FloatSeries& f);
[[nodiscard]] common::Result<value::FloatSeries> MIN6(const value::FloatSeries& a, const value::FloatSeries& b,
                                                      const value::FloatSeries& c, const value::FloatSeries& d,
                                                      const value::FloatSeries& e, const value::FloatSeries& f);

// HHV and LLV: highest / lowest value of the last N bars (shorter windows at the start), valid
// when every bar of that window has its flag set; N = 0 is the running extreme of all present
// bars, absent bars skipped. Fail with "HHV period must be non-negative" (LLV) for N < 0.
[[nodiscard]] common::Result<value::FloatSeries> HHV(const value::FloatSeries& input, int64_t period);
[[nodiscard]] common::Result<value::FloatSeries> LLV(const value::FloatSeries& input, int64_t period);

// HHVBARS and LLVBARS: bars back from the current bar to the extreme of the same window (the
// latest of equal extremes), valid when every window bar is present. N = 0: over all present
// bars. Fail with "HHVBARS period must be non-negative" (LLVBARS) for N < 0.
[[nodiscard]] common::Result<value::FloatSeries> HHVBARS(const value::FloatSeries& input, int64_t period);
[[nodiscard]] common::Result<value::FloatSeries> LLVBARS(const value::FloatSeries& input, int64_t period);

// HHVLLV: highest (mode 0) or lowest (mode 1) value of bars i-from .. i-to, where from = 0
// means from bar 0 and to = 0 means up to bar i; invalid while the window is not fully inside
// the data or holds an absent bar. Fails with "HHVLLV mode must be 0 or 1", "HHVLLV offsets must
// be non-negative" or "HHVLLV argument 3 must not be less than argument 4".
[[nodiscard]] common::Result<value::FloatSeries> HHVLLV(const value::FloatSeries& input, int64_t mode, int64_t from,
                                                        int64_t to);

}  // namespace functions
