// The syntax tree of one formula: statements of named assignments, outputs and bare calls.
//
// A formula may have millions of nodes, so the tree is compact: every node is a 32-byte record
// in one vector of its Program, children are 32-bit ids, call arguments a range of one shared id
// list, names and string values interned once per program, and places code-point offsets that
// the program's line table widens into positions. Trees may be nested arbitrarily deep (a host
// can send a million parentheses), so nothing here recurses along the tree.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/compiler/span/span.h"
#include "formula/functions/common/operators.h"

namespace ast {

enum class ExprKind : uint8_t { Number, String, Name, Call, Unary, Binary };

// KindName gives the text of a kind: "number", "string", "name", "call", "unary", "binary".
std::string_view KindName(ExprKind kind);

using functions::Operator;

// NodeId numbers the nodes of one program from 0; kNoNode stands for an absent node.
using NodeId = uint32_t;
inline constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

// Strings interns texts: each distinct text is kept once and named by a 32-bit id.
class Strings {
 public:
  Strings() { Intern(""); }  // id 0 is the empty text, which every node starts with
  uint32_t Intern(std::string_view text);
  std::string_view operator[](uint32_t id) const { return texts_[id]; }

 private:
  std::deque<std::string> texts_;  // a deque never moves its elements, so views stay valid
  std::unordered_map<std::string_view, uint32_t> ids_;
};

// Node is one stored node. Which fields a kind uses:
//   Number: Number          String: Text (the value's string id)     Name: Text (the name's)
//   Call:   Text (the name's), A and B: the arguments, B ids from slot A of the argument list
//   Unary:  Op, B (the operand)                 Binary: Op, A (left), B (right)
// Op is the operator as written ("=" and "==" stay apart; "&&" is AND). Names are upper case.
struct Node {
  ExprKind Kind = ExprKind::Number;
  Operator Op = Operator::None;
  uint32_t Start = 0;  // code-point offsets of the node's span
  uint32_t End = 0;
  uint32_t A = kNoNode;
  uint32_t B = kNoNode;
  uint32_t Text = 0;
  double Number = 0;
};
static_assert(sizeof(Node) == 32, "a node stays compact");

class Program;

// Expr is a light handle on one node of a program: two words, passed by value. A default one
// is absent (false).
class Expr {
 public:
  Expr() = default;
  Expr(const Program* program, NodeId id) : program_(program), id_(id) {}

  explicit operator bool() const { return id_ != kNoNode; }
  NodeId Id() const { return id_; }

  ExprKind Kind() const { return node().Kind; }
  span::Span Span() const;
  uint32_t StartOffset() const { return node().Start; }
  uint32_t EndOffset() const { return node().End; }
  double Number() const { return node().Number; }
  std::string_view Text() const;  // a string's value
  std::string_view Name() const;  // a name's or a call's name
  uint32_t TextId() const { return node().Text; }  // the id of Text or Name in the program's texts
  Operator Op() const { return node().Op; }
  std::string_view OpText() const { return functions::Text(node().Op); }
  Expr Left() const;   // absent but on a binary node
  Expr Right() const;  // the operand of a unary node, the right side of a binary one
  size_t ArgCount() const;
  Expr Arg(size_t i) const;

 private:
  const Node& node() const;

  const Program* program_ = nullptr;
  NodeId id_ = kNoNode;
};

enum class StatementKind { Assign, Output };

// KindName gives "assign" or "output".
std::string_view KindName(StatementKind kind);

struct Modifier {
  std::string Name;  // upper case
  std::vector<NodeId> Args;
  span::Span Span;  // the name, widened to the closing ")" of an argument list
};

struct Statement {
  StatementKind Kind = StatementKind::Output;
  // The upper-case statement name; a bare call is named "$DRAW_" and the code-point offset of
  // its first token.
  std::string Name;
  NodeId Expr = kNoNode;  // never absent in a parsed program
  std::vector<Modifier> Modifiers;  // output statements only
  span::Span Span;
};

class Program {
 public:
  std::string Dialect;
  std::vector<Statement> Statements;

  Program() = default;
  Program(Program&&) noexcept = default;
  Program& operator=(Program&&) noexcept = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ast::Expr At(NodeId id) const { return ast::Expr(this, id); }
  // Nodes is the number of nodes made; ids run from 0 below it.
  size_t Nodes() const { return nodes_.size(); }

  // Building. NewNode makes a node spanning [start, end) (code-point offsets); the setters fill
  // in the fields of its kind.
  NodeId NewNode(ExprKind kind, uint32_t start, uint32_t end);
  Node& Edit(NodeId id) { return nodes_[id]; }
  const Node& Get(NodeId id) const { return nodes_[id]; }
  void SetText(NodeId id, std::string_view text);  // a name, or a string's value
  void SetOperands(NodeId id, NodeId left, NodeId right);
  void SetArgs(NodeId call, std::span<const NodeId> args);

  ast::Strings& Texts() { return strings_; }
  const ast::Strings& Texts() const { return strings_; }
  span::Lines& Lines() { return lines_; }
  const span::Lines& Lines() const { return lines_; }

  std::span<const NodeId> ArgsOf(const Node& call) const {
    return std::span<const NodeId>(args_).subspan(call.A, call.B);
  }

 private:
  std::vector<Node> nodes_;
  std::vector<NodeId> args_;  // every call's arguments, each call's in one run
  ast::Strings strings_;
  span::Lines lines_;
};

inline const Node& Expr::node() const { return program_->Get(id_); }
inline span::Span Expr::Span() const { return program_->Lines().Of(node().Start, node().End); }
inline std::string_view Expr::Text() const { return program_->Texts()[node().Text]; }
inline std::string_view Expr::Name() const { return program_->Texts()[node().Text]; }
inline Expr Expr::Left() const {
  const Node& n = node();
  return Expr(program_, n.Kind == ExprKind::Binary ? n.A : kNoNode);
}
inline Expr Expr::Right() const {
  const Node& n = node();
  return Expr(program_, n.Kind == ExprKind::Binary || n.Kind == ExprKind::Unary ? n.B : kNoNode);
}
inline size_t Expr::ArgCount() const {
  const Node& n = node();
  return n.Kind == ExprKind::Call ? n.B : 0;
}
inline Expr Expr::Arg(size_t i) const { return Expr(program_, program_->ArgsOf(node())[i]); }

// Walk visits `root` and every node under it in pre-order (a node, then Left, Right and the
// arguments in order), with the node's depth (the root has depth 1). Absent children are
// skipped. Uses an explicit stack, so any depth is safe.
template <class Visit>
void Walk(const Program& program, NodeId root, Visit&& visit) {
  struct Item {
    NodeId node;
    int64_t depth;
  };
  std::vector<Item> stack;
  if (root != kNoNode) stack.push_back({root, 1});
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    visit(program.At(item.node), item.depth);
    const Node& e = program.Get(item.node);
    switch (e.Kind) {
      case ExprKind::Call: {
        const auto args = program.ArgsOf(e);
        for (auto it = args.rbegin(); it != args.rend(); ++it) stack.push_back({*it, item.depth + 1});
        break;
      }
      case ExprKind::Binary:
        stack.push_back({e.B, item.depth + 1});
        stack.push_back({e.A, item.depth + 1});
        break;
      case ExprKind::Unary:
        stack.push_back({e.B, item.depth + 1});
        break;
      default:
        break;
    }
  }
}

// Sexpr prints a node compactly, for tests and debugging:
//   number 1.5, string "x" (Go-style quoting), name CLOSE, call MA(CLOSE 5),
//   unary (- A), binary (+ A B)
std::string Sexpr(Expr root);

// Sexpr of a statement: "NAME := expr" or "NAME : expr" followed by ", MOD(args)" for each
// modifier ("MOD" alone without an argument list).
std::string Sexpr(const Program& program, const Statement& stmt);

}  // namespace ast
