// Window logic: whether a condition held on any or every bar of a window, runs of rises or falls,
// a cross after a long stay below, and the rolling product.
//
// A bar is true when it is present and not 0. A window holding an absent bar gives an invalid
// bar unless a function says otherwise.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// MULAR: the product of the last N bars, formed afresh oldest bar first (valid from bar N-1 on);
// N = 0 is the running product of all present bars. Non-finite products give invalid bars.
// Fails with "MULAR period must be non-negative" for N < 0.
[[nodiscard]] common::Result<value::FloatSeries> MULAR(const value::FloatSeries& input, int64_t period);

// EXIST: 1 where a bar of the last N is true, 0 where none is (COUNT's validity). Fails with
// "EXIST period must be positive" for N < 1.
[[nodiscard]] common::Result<value::FloatSeries> EXIST(const value::FloatSeries& input, int64_t period);

// logicalRange tests bars i-A .. i-B (A = 0: from bar 0; B = 0: to bar i), A and B read per bar
// (0..maxOffset): with requireEvery, whether all are true, otherwise whether any is. Fails with
// "series length mismatch", "%s argument 2: %w" / "%s argument 3: %w" around the per-bar period
// text, or "%s argument 2 must not be less than argument 3 at bar %d" (name first).
[[nodiscard]] common::Result<value::FloatSeries> logicalRange(const value::FloatSeries& input,
                                                              const value::FloatSeries& fromSeries,
                                                              const value::FloatSeries& toSeries, int64_t maxOffset,
                                                              bool requireEvery, std::string_view name);

// EXISTR: logicalRange with constant offsets and requireEvery false. Fails with "EXISTR offsets
// must be non-negative" or "EXISTR argument 2 must not be less than argument 3".
[[nodiscard]] common::Result<value::FloatSeries> EXISTR(const value::FloatSeries& input, int64_t from, int64_t to);

// LAST: logicalRange with per-bar offsets, requireEvery true and name "LAST".
[[nodiscard]] common::Result<value::FloatSeries> LAST(const value::FloatSeries& input,
                                                      const value::FloatSeries& fromSeries,
                                                      const value::FloatSeries& toSeries, int64_t maxOffset);

// EVERY: 1 where each of the last N bars is true, 0 where one is false; N read per bar
// (1..maxPeriod). Fails with "series length mismatch" or "EVERY: %w".
[[nodiscard]] common::Result<value::FloatSeries> EVERY(const value::FloatSeries& input,
                                                       const value::FloatSeries& periods, int64_t maxPeriod);

// NDAY: EVERY over left > right with the constant N.
[[nodiscard]] common::Result<value::FloatSeries> NDAY(const value::FloatSeries& left, const value::FloatSeries& right,
                                                      int64_t period);

// directionalDays: valid from bar N on, 1 where the last N steps between present neighbours all
// satisfied compare(current, previous), else 0. Fails with "%s period must be positive" (name).
[[nodiscard]] common::Result<value::FloatSeries> directionalDays(const value::FloatSeries& input, int64_t period,
                                                                 bool (*compare)(double current, double previous),
                                                                 std::string_view name);

// UPNDAY: N rises in a row (directionalDays with "current > previous").
[[nodiscard]] common::Result<value::FloatSeries> UPNDAY(const value::FloatSeries& input, int64_t period);
// DOWNNDAY: N falls in a row (directionalDays with "current < previous").
[[nodiscard]] common::Result<value::FloatSeries> DOWNNDAY(const value::FloatSeries& input, int64_t period);

// LONGCROSS: 1 on the bar where left moves above right after being strictly below it on at least
// the N bars before. Fails with "series length mismatch" or "LONGCROSS period must be positive".
[[nodiscard]] common::Result<value::FloatSeries> LONGCROSS(const value::FloatSeries& left,
                                                           const value::FloatSeries& right, int64_t period);

}  // namespace functions
