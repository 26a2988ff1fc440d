// Append analysis: what a session may do instead of re-running a program over every bar when
// one bar is added. Run once per session, on the session's program.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "formula/compiler/ir/ir.h"

namespace formula {

// appendProgramLookback: how many of the newest bars the batch evaluator needs to compute every
// statement (modifier arguments included) at the newest bar; 0 when no bound is known (a call
// without a fixed window, a name such as BARSTATUS). An absent program gives 0.
int64_t appendProgramLookback(const ir::Program* program);

// appendExprLookback: one expression's lookback, `definitions` holding the lookbacks of the
// statements before it (an absent expression gives 1).
int64_t appendExprLookback(const ir::Expr* expr, const std::map<std::string, int64_t, std::less<>>& definitions);

// appendStatefulProgram: every node of the program can be advanced one bar at a time by the
// bar-by-bar evaluator, and at least one of them keeps state between bars. A program with no
// stateful node is left to the lookback; an absent program gives false.
bool appendStatefulProgram(const ir::Program* program);

// AppendSupport: whether the bar-by-bar evaluator can compute a node, and whether the node or
// one beneath it keeps state between bars.
struct AppendSupport {
  bool Supported = false;
  bool Stateful = false;
  friend bool operator==(const AppendSupport&, const AppendSupport&) = default;
};

// appendStatefulExpr: one node's support; `statements` names the statements before it.
AppendSupport appendStatefulExpr(const ir::Expr* expr, const std::map<std::string, int64_t, std::less<>>& statements);

}  // namespace formula
