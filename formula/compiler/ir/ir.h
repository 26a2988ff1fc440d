// The intermediate program: checked, ordered instructions whose expression nodes the evaluators
// run and key their per-call state by.
//
// Every node is a distinct record owned by its Program's node store, which never moves a node
// once made: a node's address (and its Id) identifies it for the program's life. Children are
// plain pointers into that store, so no node owns another and tearing a program down never
// recurses, however deep its trees are. The store keeps texts interned and argument lists in
// shared chunks, so a node needs no allocation of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/compiler/ast/ast.h"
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

// Str is a node's text: a view of a text interned in the node's program (Program::Intern) or of
// a literal. It cannot be made from a std::string, whose buffer could die before the node.
struct Str : std::string_view {
  constexpr Str() = default;
  constexpr Str(const char* literal) : std::string_view(literal) {}
  Str(const std::string&) = delete;
  Str(std::string&&) = delete;

 private:
  friend class Program;
  constexpr explicit Str(std::string_view kept) : std::string_view(kept) {}
};

// FutureMark is how a look-ahead call looks ahead, in one byte: "direct", "confirm", or empty
// on every other node. It reads as its text.
class FutureMark {
 public:
  constexpr FutureMark() = default;
  // Any text but "confirm" and the empty text marks a direct look-ahead.
  constexpr FutureMark(std::string_view kind) : kind_(kind.empty() ? 0 : kind == "confirm" ? 2 : 1) {}
  constexpr FutureMark(const char* kind) : FutureMark(std::string_view(kind)) {}
  constexpr operator std::string_view() const { return kTexts[kind_]; }
  constexpr bool empty() const { return kind_ == 0; }
  constexpr std::string_view view() const { return kTexts[kind_]; }

 private:
  static constexpr std::string_view kTexts[] = {"", "direct", "confirm"};
  uint8_t kind_ = 0;
};

// Expr is one node, kept compact (a formula may have millions). Which fields a kind uses:
//   Number: Number      String: Text       Name: Name (upper case)
//   Call:   Name, Args, Future, FutureKind, Builtin, BoundValues, BoundCount
//   Unary:  Op, Right (the operand)        Binary: Op, Left, Right
struct Expr {
  ExprKind Kind = ExprKind::Number;
  Operator Op = Operator::None;
  bool Future = false;    // a call of a look-ahead function
  FutureMark FutureKind;  // "direct" or "confirm" on such a call; empty otherwise
  // Id numbers the nodes of one program densely from 0 in the order they were made, so a
  // per-node table may be a vector instead of a map keyed by address.
  uint32_t Id = 0;
  // The node's span as code-point offsets; Program::SpanOf gives the positions.
  uint32_t Start = 0;
  uint32_t End = 0;
  double Number = 0;
  Str Name;
  Str Text;
  const Expr* Left = nullptr;
  const Expr* Right = nullptr;
  // The arguments, kept in the program's store; Program::SetArgs sets them.
  std::span<const Expr* const> Args;
  // The catalog entry the compiler resolved the call to; evaluators run the call through it.
  // Absent on a node made by hand, which the evaluators resolve by its name.
  const catalog::Entry* Builtin = nullptr;
  // The compile-time values of the entry's bound arguments, BoundCount of them in the entry's
  // order (kept in the program's store); absent where an argument is not a constant.
  const std::optional<double>* BoundValues = nullptr;
  uint8_t BoundCount = 0;
};
static_assert(sizeof(Expr) <= 112, "a node stays compact");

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
  // Only the offsets of `where` are kept: the positions come back from Lines.
  Expr& NewExpr(ExprKind kind, const span::Span& where);
  // NewExpr with the span as code-point offsets.
  Expr& NewExpr(ExprKind kind, uint32_t start, uint32_t end);

  // Nodes is the number of nodes made (Ids run from 0 below it).
  size_t Nodes() const { return nodes_; }

  // Intern keeps `text` in the store (once) for a node's Name or Text.
  Str Intern(std::string_view text) { return Str(strings_[strings_.Intern(text)]); }
  // SetArgs gives `call` the arguments `args`, copied into the store; NewArgs gives it `count`
  // absent ones to be filled in place.
  void SetArgs(Expr& call, std::span<const Expr* const> args);
  std::span<const Expr*> NewArgs(Expr& call, size_t count);
  // SetBoundValues gives `call` its bound values (at most catalog::kMaxBound), copied into the
  // store.
  void SetBoundValues(Expr& call, std::span<const std::optional<double>> values);

  // The source's line table, which turns node offsets into positions.
  span::Lines Lines;
  span::Span SpanOf(const Expr& e) const { return Lines.Of(e.Start, e.End); }

 private:
  // Nodes and argument lists live in chunks that never move, so pointers to them stay valid
  // while the program grows and when it moves.
  static constexpr size_t kFirstChunk = 16;
  static constexpr size_t kChunk = 4096;
  std::vector<std::unique_ptr<Expr[]>> chunks_;
  size_t nodes_ = 0;
  size_t nodeChunk_ = 0;  // the size of the last node chunk
  size_t nodesLeft_ = 0;  // free nodes at its end
  std::vector<std::unique_ptr<const Expr*[]>> argChunks_;
  size_t argChunk_ = 0;             // the size the last argument chunk grew to
  const Expr** argsEnd_ = nullptr;  // the end of the last argument chunk
  size_t argsLeft_ = 0;             // free slots before argsEnd_
  std::deque<std::array<std::optional<double>, catalog::kMaxBound>> bound_;
  ast::Strings strings_;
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
