#include "formula/compiler/ast/ast.h"

#include <charconv>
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

Expr::~Expr() {
  if (!Left && !Right && Args.empty()) return;
  // Detach every child onto a heap stack before it dies, so each node's own destructor finds
  // no children and the teardown never recurses.
  std::vector<ExprPtr> pending;
  auto detach = [&pending](Expr& e) {
    if (e.Left) pending.push_back(std::move(e.Left));
    if (e.Right) pending.push_back(std::move(e.Right));
    for (auto& arg : e.Args) {
      if (arg) pending.push_back(std::move(arg));
    }
    e.Args.clear();
  };
  detach(*this);
  while (!pending.empty()) {
    ExprPtr node = std::move(pending.back());
    pending.pop_back();
    detach(*node);
  }
}

namespace {

void AppendNumber(std::string& out, double v) {
  char buf[64];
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

void AppendExpr(std::string& out, const Expr& root) {
  // Work items are either a node still to print or text to emit after its children.
  using Item = std::variant<const Expr*, std::string_view>;
  std::vector<Item> stack;
  stack.emplace_back(&root);
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (auto* text = std::get_if<std::string_view>(&item)) {
      out.append(*text);
      continue;
    }
    const Expr& e = *std::get<const Expr*>(item);
    switch (e.Kind) {
      case ExprKind::Number:
        AppendNumber(out, e.Number);
        break;
      case ExprKind::String:
        AppendQuoted(out, e.Text);
        break;
      case ExprKind::Name:
        out.append(e.Name);
        break;
      case ExprKind::Call:
        out.append(e.Name);
        out.push_back('(');
        stack.emplace_back(std::string_view(")"));
        for (size_t i = e.Args.size(); i-- > 0;) {
          if (e.Args[i]) stack.emplace_back(e.Args[i].get());
          if (i > 0) stack.emplace_back(std::string_view(" "));
        }
        break;
      case ExprKind::Unary:
      case ExprKind::Binary:
        out.push_back('(');
        out.append(e.Op);
        stack.emplace_back(std::string_view(")"));
        if (e.Right) stack.emplace_back(e.Right.get());
        stack.emplace_back(std::string_view(" "));
        if (e.Left) {
          stack.emplace_back(e.Left.get());
          stack.emplace_back(std::string_view(" "));
        }
        break;
    }
  }
}

}  // namespace

std::string Sexpr(const Expr& root) {
  std::string out;
  AppendExpr(out, root);
  return out;
}

std::string Sexpr(const Statement& stmt) {
  std::string out = stmt.Name;
  out.append(stmt.Kind == StatementKind::Assign ? " := " : " : ");
  if (stmt.Expr) AppendExpr(out, *stmt.Expr);
  for (const auto& mod : stmt.Modifiers) {
    out.append(", ");
    out.append(mod.Name);
    if (mod.Args.empty()) continue;
    out.push_back('(');
    for (size_t i = 0; i < mod.Args.size(); ++i) {
      if (i > 0) out.push_back(' ');
      if (mod.Args[i]) AppendExpr(out, *mod.Args[i]);
    }
    out.push_back(')');
  }
  return out;
}

}  // namespace ast
