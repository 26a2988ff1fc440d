// The built-in calls: a catalog entry's arguments checked and converted as the entry says, then
// its whole-series kernel.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "formula/functions/catalog/catalog.h"
#include "formula/runtime/context.h"
#include "formula/runtime/environment.h"
#include "model/value/series.h"

namespace runtime {

// CallArgs: the evaluated arguments of a call, in source order.
using CallArgs = std::span<const value::FloatSeries* const>;

// callEntry runs built-in `entry` under the name it was called by (an alias reports under its
// own name). Failures, none of them wrapped except the labelled bound arguments (the SAR
// family's periods): "unknown function %s" for an entry without a whole-series kernel, the
// entry's count text ("%s expects 2 arguments", "IF expects 3 arguments" ...), the texts of
// integerArg and constantNumber for constant arguments, "%s requires HIGH and LOW", and the
// built-in's own errors. Nothing is computed when a check fails. `env` is read only for HIGH
// and LOW.
[[nodiscard]] common::Result<value::FloatSeries> callEntry(const catalog::Entry& entry, CallArgs args,
                                                           int64_t maxPeriod, std::span<const int64_t> times,
                                                           const ExecutionContext& execution, const Environment& env);

// Repeatable: whether a call of `entry` gives the same result whenever it gets the same argument
// series within one run. Not so for the random numbers, the provider-backed series (which read
// outside data) and the built-ins that read HIGH and LOW by name, which a statement may rename.
bool Repeatable(const catalog::Entry& entry);

// call is callEntry for the entry named `name` (upper case, matched exactly, whatever the
// dialect); a name without one is "unknown function %s".
[[nodiscard]] common::Result<value::FloatSeries> call(std::string_view name, CallArgs args, int64_t maxPeriod,
                                                      std::span<const int64_t> times, const ExecutionContext& execution,
                                                      const Environment& env);

// handledNames: every name that has a whole-series kernel, in byte order.
std::vector<std::string_view> handledNames();

}  // namespace runtime
