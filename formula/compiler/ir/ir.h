// The intermediate program: checked, ordered instructions whose expression nodes the evaluators
// run and key their per-call state by.
//
// Every node is a distinct record owned by its Program's node store, which never moves a node
// once made: a node's address (and its Id) identifies it for the program's life. Children are
// plain pointers into that store, so no node owns another and tearing a program down never
// recurses, however deep its trees are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/compiler/span/span.h"
#include "formula/functions/catalog/catalog.h"
#include "formula/functions/common/operators.h"

namespace ir {

// ExprKind: what a node is. Evaluators switch over it without a default case.
enum class ExprKind : uint8_t { Number, String, Name, Call, Unary, Binary };

struct KindInfo {
  ExprKind Kind;
  std::string_view Name;  // "number", "string", "name", "call", "unary", "binary"
};

// The one table of node kinds, in enum order; the dump and the names read it. Operators are the
// kernels' own (functions::Operator), kept as an enum from the compiler down to them.
inline constexpr std::array kKinds = {
    KindInfo{ExprKind::Number, "number"}, KindInfo{ExprKind::String, "string"}, KindInfo{ExprKind::Name, "name"},
    KindInfo{ExprKind::Call, "call"},     KindInfo{ExprKind::Unary, "unary"},   KindInfo{ExprKind::Binary, "binary"},
};
static_assert(kKinds.size() == static_cast<size_t>(ExprKind::Binary) + 1, "one row per ExprKind");

constexpr bool TablesInEnumOrder() {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<size_t>(kKinds[i].Kind) != i) return false;
  }
  return true;
}
static_assert(TablesInEnumOrder(), "table rows are indexed by their enum value");

// Name gives the kind's name; "unknown" for a value outside the enum, which the evaluators'
// fall-through after their exhaustive switches reports.
constexpr std::string_view Name(ExprKind kind) {
  const auto row = static_cast<size_t>(kind);
  return row < kKinds.size() ? kKinds[row].Name : std::string_view("unknown");
}

using functions::kOperators;
using functions::Operator;
using functions::OperatorInfo;
using functions::ParseOperator;
using functions::Text;

// Expr is one node. Which fields a kind uses:
//   Number: Number      String: Text       Name: Name (upper case)
//   Call:   Name, Args, Future, FutureKind, Builtin, BoundValues
//   Unary:  Op, Right (the operand)        Binary: Op, Left, Right
struct Expr {
  ExprKind Kind = ExprKind::Number;
  span::Span Span;
  double Number = 0;
  std::string Text;
  std::string Name;
  Operator Op = Operator::None;
  const Expr* Left = nullptr;
  const Expr* Right = nullptr;
  std::vector<const Expr*> Args;
  bool Future = false;     // a call of a look-ahead function
  std::string FutureKind;  // "direct" or "confirm" on such a call; empty otherwise
  // The catalog entry the compiler resolved the call to; evaluators run the call through it.
  // Absent on a node made by hand, which the evaluators resolve by its name.
  const catalog::Entry* Builtin = nullptr;
  // The compile-time values of the entry's bound arguments, in the entry's order; absent where
  // an argument is not a constant.
  std::array<std::optional<double>, catalog::kMaxBound> BoundValues{};
  size_t BoundCount = 0;
  // Id numbers the nodes of one program densely from 0 in the order they were made, so a
  // per-node table may be a vector instead of a map keyed by address.
  size_t Id = 0;
};

// BuiltinOf: the catalog entry of a call node; a node made by hand, without the compiler, is
// resolved by its name.
inline const catalog::Entry* BuiltinOf(const Expr& call) {
  return call.Builtin != nullptr ? call.Builtin : catalog::Find(call.Name);
}

enum class InstructionKind : uint8_t { Assign, Output };

// Name gives "assign" or "output".
constexpr std::string_view Name(InstructionKind kind) { return kind == InstructionKind::Assign ? "assign" : "output"; }

struct Modifier {
  std::string Name;  // upper case
  std::vector<const Expr*> Args;  // checked like expressions; no evaluator runs them
};

struct Instruction {
  InstructionKind Kind = InstructionKind::Output;
  std::string Name;  // a bare call is named "$DRAW_" and the code-point offset of its first token
  const ir::Expr* Expr = nullptr;
  std::vector<Modifier> Modifiers;
  span::Span Span;
  bool Future = false;  // uses a look-ahead function, directly or through an earlier instruction
};

// FutureReference records one use of a look-ahead function.
struct FutureReference {
  std::string Output;    // the instruction in which the use occurs
  std::string Function;  // the look-ahead function behind the use
  std::string Kind;      // "direct" or "confirm" (a call), "propagated" (a name of such an instruction)
  std::vector<std::string> Path;
  span::Span Span;  // the call or name node
};

inline constexpr std::string_view kPropagated = "propagated";

// Program is move-only: its instructions point into its own node store, and moving the store
// keeps every node where it is.
class Program {
 public:
  std::string Dialect;
  std::vector<Instruction> Instructions;  // in execution order
  bool HasFuture = false;
  int64_t NodeCount = 0;  // expression nodes of the syntax tree the program came from
  std::vector<FutureReference> FutureReferences;

  Program() = default;
  Program(Program&&) noexcept = default;
  Program& operator=(Program&&) noexcept = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // NewExpr makes a node of `kind` in the store; it stays at its address until the program dies.
  Expr& NewExpr(ExprKind kind, const span::Span& where);

  // Nodes is the number of nodes made (Ids run from 0 below it).
  size_t Nodes() const { return nodes_.size(); }

 private:
  std::deque<Expr> nodes_;
};

// Dump prints a program compactly, for tests: a header line, one line per instruction, one per
// look-ahead reference:
//   program tdx nodes=4 future
//   assign A := (+ CLOSE 1)
//   output B : BACKSET[confirm](A 2), COLORRED, LINETHICK(2) future
//   ref B BACKSET confirm [BACKSET B] @4
// Expressions print as Sexpr does; "future" is left out when false.
std::string Dump(const Program& program);

// Sexpr prints one expression: number 1.5 (shortest form), string "x" (quoted as %q), name CLOSE, call MA(CLOSE 5) (a
// look-ahead call as REFX[direct](C 1)), unary (- A), binary (+ A B). Any depth is safe.
std::string Sexpr(const Expr& root);

}  // namespace ir
