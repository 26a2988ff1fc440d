// Mathematical built-ins: rounding, sign, logarithms, powers and trigonometry, bar by bar.
//
// Each maps the present bars of its input through one real function; a result that is not
// finite (LN of 0, SQRT of -1, EXP of 1000, POW(0,-1)) leaves its bar invalid with 0.
#pragma once

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// SIGN (and SGN): 1, -1 or 0 (both zeros give 0).
value::FloatSeries SIGN(const value::FloatSeries& input);
// FRACPART: x minus its truncation toward zero; keeps the sign of x (-1.5 gives -0.5).
value::FloatSeries FRACPART(const value::FloatSeries& input);
// INTPART: truncation toward zero.
value::FloatSeries INTPART(const value::FloatSeries& input);
value::FloatSeries FLOOR(const value::FloatSeries& input);
value::FloatSeries CEILING(const value::FloatSeries& input);
// ROUND: nearest integer, halves away from zero.
value::FloatSeries ROUND(const value::FloatSeries& input);
// LN natural, LOG base-10 logarithm.
value::FloatSeries LN(const value::FloatSeries& input);
value::FloatSeries LOG(const value::FloatSeries& input);
value::FloatSeries EXP(const value::FloatSeries& input);
value::FloatSeries SQRT(const value::FloatSeries& input);
// Trigonometry in radians.
value::FloatSeries SIN(const value::FloatSeries& input);
value::FloatSeries COS(const value::FloatSeries& input);
value::FloatSeries TAN(const value::FloatSeries& input);
value::FloatSeries ASIN(const value::FloatSeries& input);
value::FloatSeries ACOS(const value::FloatSeries& input);
value::FloatSeries ATAN(const value::FloatSeries& input);

// POW: left to the power right (the standard real power; POW(-8, 1/3) is invalid). Fails with
// ErrSeriesLengthMismatch.
[[nodiscard]] common::Result<value::FloatSeries> POW(const value::FloatSeries& left, const value::FloatSeries& right);
// MOD: the remainder with the quotient truncated toward zero, as the "%" operator; a zero
// divisor leaves the bar invalid. Fails with ErrSeriesLengthMismatch.
[[nodiscard]] common::Result<value::FloatSeries> MOD(const value::FloatSeries& left, const value::FloatSeries& right);
// ROUND2: x rounded to `digits` decimal places, halves away from zero, the digits taken per bar
// (negative digits round to tens, hundreds...). Digits that are not integral, or so large that
// 10^digits is infinite or 0, leave the bar invalid. Rounding is done on x * 10^digits as a real,
// so 1.005 with 2 digits gives 1. Fails with ErrSeriesLengthMismatch.
[[nodiscard]] common::Result<value::FloatSeries> ROUND2(const value::FloatSeries& input,
                                                        const value::FloatSeries& digits);

}  // namespace functions
