// The compiler: a parsed formula checked against its dialect and lowered into an ir::Program.
//
// Nothing here recurses along an expression tree or a chain of statements: the parser accepts
// nesting and dependency chains far beyond any limit, and the compiler walks all of them (also
// after reporting a limit), so every walk keeps its own stack on the heap.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formula/compiler/ast/ast.h"
#include "formula/compiler/compiler/call_validation.h"
#include "formula/compiler/diagnostic/diagnostic.h"
#include "formula/compiler/ir/ir.h"

namespace compiler {

// Limits bound a program; a value equal to its limit passes.
struct Limits {
  int64_t MaxStatements = 0;
  int64_t MaxExpressionNodes = 0;  // syntax-tree nodes of all expressions and modifier arguments
  int64_t MaxExpressionDepth = 0;
  int64_t MaxPeriod = 0;  // the largest period a constant period argument may have
};

struct CompileResult {
  ir::Program Program;  // always built; to be used only when Diagnostics is empty
  // The limit diagnostics, then the ordering ones, then those of each instruction in execution
  // order (its expression before its modifier arguments).
  std::vector<diagnostic::Diagnostic> Diagnostics;
};

// Compile resolves names against the dialect's market and built-in variables, `params` and the
// program's own statements, orders statements after those they use, validates every call,
// replaces parameter names by their values and marks every use of a look-ahead function. It
// never stops early: every check runs and every finding is reported.
CompileResult Compile(const ast::Program& program, const Parameters& params, const Limits& limits);

// availableMarketNames gives the variables a dialect supplies: the market fields, and for
// "tdx" also its calendar and built-in names.
std::vector<std::string_view> availableMarketNames(std::string_view dialect);

}  // namespace compiler
