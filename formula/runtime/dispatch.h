// The built-in dispatch: a call's name picks its row, which checks the argument count, turns
// constant arguments into numbers and calls the whole-series built-in.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "formula/runtime/context.h"
#include "formula/runtime/environment.h"
#include "model/value/series.h"

namespace runtime {

// CallArgs: the evaluated arguments of a call, in source order.
using CallArgs = std::span<const value::FloatSeries* const>;

// call runs built-in `name` (upper case, matched exactly, whatever the dialect). Failures, none
// of them wrapped except the SAR family's periods: "unknown function %s" for a name without a
// row, the row's count text ("%s expects 2 arguments", "IF expects 3 arguments" ...), the
// texts of integerArg and constantNumber for constant arguments, "%s requires HIGH and LOW",
// and the built-in's own errors. Nothing is computed when a check fails. `env` is read only for
// HIGH and LOW.
[[nodiscard]] common::Result<value::FloatSeries> call(std::string_view name, CallArgs args, int64_t maxPeriod,
                                                      std::span<const int64_t> times, const ExecutionContext& execution,
                                                      const Environment& env);

// handledNames: every name that call handles, in byte order.
std::vector<std::string_view> handledNames();

}  // namespace runtime
