/*
 * Implements the out-of-line parts of the formula syntax tree: kind names, text interning, adding
 * nodes and argument runs to a Program, and printing expressions or statements as S-expressions.
 * Printing uses an explicit work stack instead of recursion, so trees of any depth print without
 * growing the call stack.
 */
#include "formula/compiler/ast/ast.h"

#include <charconv>
#include <new>
#include <utility>
#include <variant>

namespace ast {

std::string_view KindName(ExprKind kind) {
  switch (kind) {
    case ExprKind::Number:
      return "number";
    case ExprKind::String:
      return "string";
    case ExprKind::Name:
      return "name";
    case ExprKind::Call:
      return "call";
    case ExprKind::Unary:
      return "unary";
    case ExprKind::Binary:
      return "binary";
  }
  // A value outside the enumerators gets an empty name.
  return "";
}

std::string_view KindName(StatementKind kind) {
  switch (kind) {
    case StatementKind::Assign:
      return "assign";
    case StatementKind::Output:
      return "output";
  }
  return "";
}

uint32_t Strings::Intern(std::string_view text) {
  // The map's keys are views into the deque's strings, so a lookup with any equal text finds the
  // id of the first copy.
  if (auto it = ids_.find(text); it != ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(texts_.size());
  // The text is stored before the map entry so the key view points at the kept copy, not at the
  // caller's text.
  const std::string& kept = texts_.emplace_back(text);
  ids_.emplace(kept, id);
  return id;
}

NodeId Program::NewNode(ExprKind kind, uint32_t start, uint32_t end) {
  // Ids are 32-bit: a tree that would need more nodes than that cannot be held anyway.
  if (nodes_.size() >= kNoNode) throw std::bad_alloc();
  nodes_.push_back(Node{.Kind = kind, .Start = start, .End = end});
  return static_cast<NodeId>(nodes_.size() - 1);
}

void Program::SetText(NodeId id, std::string_view text) { nodes_[id].Text = strings_.Intern(text); }

void Program::SetOperands(NodeId id, NodeId left, NodeId right) {
  nodes_[id].A = left;
  nodes_[id].B = right;
}

void Program::SetArgs(NodeId call, std::span<const NodeId> args) {
  // A call keeps where its run starts in A and its length in B. With three arguments already held,
  // a two-argument call gets A = 3, B = 2.
  if (args_.size() + args.size() >= kNoNode) throw std::bad_alloc();
  nodes_[call].A = static_cast<uint32_t>(args_.size());
  nodes_[call].B = static_cast<uint32_t>(args.size());
  args_.insert(args_.end(), args.begin(), args.end());
}

namespace {

void AppendNumber(std::string& out, double v) {
  char buf[64];
  // to_chars with no format gives the shortest text that reads back to the same double, such as
  // 1.5.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendExpr(std::string& out, Expr root) {
  // Work items are either a node still to print or text to emit after its children.
  using Item = std::variant<Expr, std::string_view>;
  std::vector<Item> stack;
  stack.emplace_back(root);
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (auto* text = std::get_if<std::string_view>(&item)) {
      out.append(*text);
      continue;
    }
    const Expr e = std::get<Expr>(item);
    switch (e.Kind()) {
      case ExprKind::Number:
        AppendNumber(out, e.Number());
        break;
      case ExprKind::String:
        AppendQuoted(out, e.Text());
        break;
      case ExprKind::Name:
        out.append(e.Name());
        break;
      case ExprKind::Call:
        out.append(e.Name());
        out.push_back('(');
        stack.emplace_back(std::string_view(")"));
        // Items are pushed in reverse because the stack pops the last one first. ")" goes under
        // the arguments, with spaces between them, so MA over C and (* X Y) prints MA(C (* X Y)).
        for (size_t i = e.ArgCount(); i-- > 0;) {
          stack.emplace_back(e.Arg(i));
          if (i > 0) stack.emplace_back(std::string_view(" "));
        }
        break;
      case ExprKind::Unary:
      case ExprKind::Binary:
        out.push_back('(');
        out.append(e.OpText());
        // The opening text goes out at once. For (+ A B) the stack then pops " ", A, " ", B, ")"
        // in that order; a unary node leaves out the left part.
        stack.emplace_back(std::string_view(")"));
        stack.emplace_back(e.Right());
        stack.emplace_back(std::string_view(" "));
        if (e.Kind() == ExprKind::Binary) {
          stack.emplace_back(e.Left());
          stack.emplace_back(std::string_view(" "));
        }
        break;
    }
  }
}

}  // namespace

std::string Sexpr(Expr root) {
  std::string out;
  AppendExpr(out, root);
  return out;
}

std::string Sexpr(const Program& program, const Statement& stmt) {
  std::string out = stmt.Name;
  out.append(stmt.Kind == StatementKind::Assign ? " := " : " : ");
  if (stmt.Expr != kNoNode) AppendExpr(out, program.At(stmt.Expr));
  for (const auto& mod : stmt.Modifiers) {
    out.append(", ");
    out.append(mod.Name);
    // A modifier without arguments prints as its name alone.
    if (mod.Args.empty()) continue;
    out.push_back('(');
    for (size_t i = 0; i < mod.Args.size(); ++i) {
      if (i > 0) out.push_back(' ');
      AppendExpr(out, program.At(mod.Args[i]));
    }
    out.push_back(')');
  }
  return out;
}

}  // namespace ast
