// The syntax tree of one formula: statements of named assignments, outputs and bare calls.
//
// Trees may be nested arbitrarily deep (a host can send a million parentheses), so nothing
// here recurses along the tree: destruction and the walks use explicit stacks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formula/compiler/span/span.h"

namespace ast {

enum class ExprKind { Number, String, Name, Call, Unary, Binary };

// KindName gives the text of a kind: "number", "string", "name", "call", "unary", "binary".
std::string_view KindName(ExprKind kind);

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// Expr is one node. Which fields a kind uses:
//   Number: Number          String: Text         Name: Name
//   Call:   Name, Args      Unary:  Op, Right (the operand)
//   Binary: Op, Left, Right
// Op is the operator as the lexer gives it: "+", "-", "NOT", "*", "/", "%", "<", "<=", ">", ">=",
// "=", "==", "<>", "!=", "AND", "OR". Names are upper case.
struct Expr {
  ExprKind Kind = ExprKind::Number;
  span::Span Span;
  double Number = 0;
  std::string Text;
  std::string Name;
  std::string Op;
  ExprPtr Left;
  ExprPtr Right;
  std::vector<ExprPtr> Args;

  Expr() = default;
  Expr(ExprKind kind, const span::Span& where) : Kind(kind), Span(where) {}
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  // Tears the subtree down with an explicit stack, at any depth.
  ~Expr();
};

enum class StatementKind { Assign, Output };

// KindName gives "assign" or "output".
std::string_view KindName(StatementKind kind);

struct Modifier {
  std::string Name;  // upper case
  std::vector<ExprPtr> Args;
  span::Span Span;   // the name, widened to the closing ")" of an argument list
};

struct Statement {
  StatementKind Kind = StatementKind::Output;
  // The upper-case statement name; a bare call is named "$DRAW_" and the code-point offset of
  // its first token.
  std::string Name;
  ExprPtr Expr;  // never null in a parsed program
  std::vector<Modifier> Modifiers;  // output statements only
  span::Span Span;
};

struct Program {
  std::string Dialect;
  std::vector<Statement> Statements;
};

// Walk visits `root` and every node under it in pre-order (a node, then Left, Right and Args
// in order), with the node's depth (the root has depth 1). Absent children are skipped.
// Uses an explicit stack, so any depth is safe.
template <class Visit>
void Walk(const Expr& root, Visit&& visit) {
  struct Item {
    const Expr* node;
    int64_t depth;
  };
  std::vector<Item> stack;
  stack.push_back({&root, 1});
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    visit(*item.node, item.depth);
    const Expr& e = *item.node;
    for (auto it = e.Args.rbegin(); it != e.Args.rend(); ++it) {
      if (*it) stack.push_back({it->get(), item.depth + 1});
    }
    if (e.Right) stack.push_back({e.Right.get(), item.depth + 1});
    if (e.Left) stack.push_back({e.Left.get(), item.depth + 1});
  }
}

// Sexpr prints a node compactly, for tests and debugging:
//   number 1.5, string "x" (Go-style quoting), name CLOSE, call MA(CLOSE 5),
//   unary (- A), binary (+ A B)
std::string Sexpr(const Expr& root);

// Sexpr of a statement: "NAME := expr" or "NAME : expr" followed by ", MOD(args)" for each
// modifier ("MOD" alone without an argument list).
std::string Sexpr(const Statement& stmt);

}  // namespace ast
