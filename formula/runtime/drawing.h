// Drawings: statements whose expression is a call of STICKLINE, DRAWICON or DRAWTEXT yield a
// plot record instead of a value.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"
#include "formula/compiler/ir/ir.h"
#include "formula/runtime/evaluator.h"
#include "formula/runtime/plot.h"

namespace runtime {

// isDrawing: the instruction's expression is a call bound to the catalog entry of STICKLINE,
// DRAWICON or DRAWTEXT (whatever the instruction's kind).
bool isDrawing(const ir::Instruction& instruction);

// Evaluate: how a caller computes one argument expression into a series of its own.
using Evaluate = std::function<common::Result<value::FloatSeries>(const ir::Expr*)>;

// buildDrawingPlot checks the count, evaluates the arguments in order and builds the plot; only
// for instructions that isDrawing accepts. Fails with "STICKLINE expects 5 arguments",
// "DRAWICON expects 3 arguments", "DRAWTEXT expects condition, price, and a string literal"
// (before anything is evaluated), "DRAWICON TYPE at bar %d must be an integer from 1 to 51",
// "DRAWTEXT text exceeds 250 characters", or an argument's error unchanged.
[[nodiscard]] common::Result<plot::Plot> buildDrawingPlot(const ir::Instruction& instruction,
                                                          std::span<const int64_t> times, std::string_view defaultPane,
                                                          const Evaluate& evaluate);

// evalDrawing: the plot of a drawing instruction, evaluated over the run; nullopt for any other
// instruction.
[[nodiscard]] common::Result<std::optional<plot::Plot>> evalDrawing(const ir::Instruction& instruction,
                                                                    const Scope& scope);

}  // namespace runtime
