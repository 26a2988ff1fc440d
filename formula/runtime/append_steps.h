// The one-bar steps of the stateful built-ins. Each catalog row names its step; the bar-by-bar
// evaluator reaches a step through the row's entry, never by name.
#pragma once

#include <cstdint>
#include <span>

#include "common/error.h"
#include "formula/compiler/ir/ir.h"
#include "formula/runtime/append.h"
#include "formula/runtime/context.h"
#include "formula/runtime/environment.h"
#include "model/value/series.h"

namespace runtime {

// AppendStep: checks the call's argument count, evaluates its arguments with evalAppend, reads
// and writes the node's record in the state, and gives the bar's value.
using AppendStep = common::Result<value::FloatSeries> (*)(const ir::Expr& call, const Environment& env,
                                                          int64_t maxPeriod, std::span<const int64_t> times,
                                                          AppendState& state, const ExecutionContext& execution);

// appendStepOf: the step of a built-in entry, or nullptr for one that keeps no state.
AppendStep appendStepOf(const catalog::Entry& entry);

}  // namespace runtime
