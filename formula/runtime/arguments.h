// Constant and per-bar integer arguments: built-ins that need one number read it from the
// argument's series here, and refuse anything that is not that number.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "model/value/series.h"

namespace runtime {

// integerArg reads a constant integer period. Checks, first failure wins: first bar absent or
// no bar "period must be a constant integer"; not whole "period must be an integer"; below
// `minimum` (unless nonPositiveMeansAll and <= 0) "period must be at least %d"; above `maximum`
// "period exceeds limit %d"; a later bar absent or different "dynamic periods are not supported
// yet". A value at or beyond 2^63 exceeds every limit; one below -2^63 reads as INT64_MIN.
[[nodiscard]] common::Result<int64_t> integerArg(const value::FloatSeries& series, int64_t minimum, int64_t maximum,
                                                 bool nonPositiveMeansAll);

// constantInteger: every bar present and the same whole number of int64 range, else
// "%s must be a constant integer" with `name`.
[[nodiscard]] common::Result<int64_t> constantInteger(const value::FloatSeries& series, std::string_view name);

// constantNumber: every bar present and equal to the first, else "%s must be a finite constant".
[[nodiscard]] common::Result<double> constantNumber(const value::FloatSeries& series, std::string_view name);

// integerAt reads bar `index` as an integer in [minimum, maximum] (or <= 0 with
// nonPositiveMeansAll): "integer argument is missing at bar %d" when the bar is out of range or
// absent, "integer argument at bar %d must be between %d and %d" otherwise.
[[nodiscard]] common::Result<int64_t> integerAt(const value::FloatSeries& series, int64_t index, int64_t minimum,
                                                int64_t maximum, bool nonPositiveMeansAll);

}  // namespace runtime
