// Fuzz target: Parse of both dialect front ends on arbitrary bytes. Besides crashes and
// sanitizer faults it checks what every caller relies on: spans inside the source whose lines
// and columns agree with their offsets, well-formed nodes, and the same outcome in both
// dialects apart from the dialect name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "formula/compiler/dialect/tdx.h"
#include "formula/compiler/dialect/ths.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "parse_fuzz: %s\n", what);
  std::abort();
}

void Require(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Positions[i] is the position of code point i (and of the end, at the rune count).
std::vector<span::Position> Positions(std::string_view src) {
  std::vector<span::Position> out;
  span::Position p{0, 1, 1};
  while (true) {
    out.push_back(p);
    if (src.empty()) break;
    const auto d = common::DecodeRune(src);
    src.remove_prefix(static_cast<size_t>(d.width));
    ++p.Offset;
    if (d.rune == U'\n') {
      ++p.Line;
      p.Column = 1;
    } else {
      ++p.Column;
    }
  }
  return out;
}

void CheckSpan(const span::Span& s, const std::vector<span::Position>& at) {
  const auto n = static_cast<int64_t>(at.size());
  Require(s.Start.Offset >= 0 && s.Start.Offset < n && s.End.Offset >= 0 && s.End.Offset < n, "span outside source");
  Require(s.Start.Offset <= s.End.Offset, "span ends before it starts");
  Require(s.Start == at[static_cast<size_t>(s.Start.Offset)], "start line or column disagrees with offset");
  Require(s.End == at[static_cast<size_t>(s.End.Offset)], "end line or column disagrees with offset");
}

void CheckExpr(const ast::Program& program, ast::NodeId root, const span::Span& outer,
               const std::vector<span::Position>& at) {
  Require(root < program.Nodes(), "node id out of range");
  ast::Walk(program, root, [&](ast::Expr e, int64_t) {
    const span::Span where = e.Span();
    CheckSpan(where, at);
    // Only the start is bounded: a call missing its ")" spans just its name, so its arguments
    // (and the statement, which then ends with the call) may end before them.
    Require(where.Start.Offset >= outer.Start.Offset, "node before its statement");
    for (size_t i = 0; i < e.ArgCount(); ++i) Require(e.Arg(i) && e.Arg(i).Id() < program.Nodes(), "absent argument");
    switch (e.Kind()) {
      case ast::ExprKind::Unary:
        Require(!e.Left() && e.Right() && !e.OpText().empty(), "malformed unary node");
        break;
      case ast::ExprKind::Binary: {
        Require(e.Left() && e.Right() && !e.OpText().empty(), "malformed binary node");
        // Parentheses widen a node's span beyond its operands, never the other way.
        const span::Span left = e.Left().Span();
        const span::Span right = e.Right().Span();
        Require(left.Start.Offset >= where.Start.Offset && right.End.Offset <= where.End.Offset &&
                    left.End.Offset <= right.Start.Offset,
                "binary span");
        break;
      }
      case ast::ExprKind::Call:
        Require(!e.Left() && !e.Right() && !e.Name().empty(), "malformed call node");
        break;
      case ast::ExprKind::Name:
        Require(!e.Name().empty() && e.ArgCount() == 0, "malformed name node");
        break;
      case ast::ExprKind::Number:
      case ast::ExprKind::String:
        Require(!e.Left() && !e.Right() && e.ArgCount() == 0, "malformed leaf");
        break;
    }
  });
}

void Check(const shared::ParseResult& r, std::string_view dialect, const std::vector<span::Position>& at) {
  Require(r.Program.Dialect == dialect, "program dialect");
  for (const auto& d : r.Diagnostics) {
    Require(d.Dialect == dialect && d.Severity == "error", "diagnostic dialect or severity");
    Require(d.Code.starts_with("LEX") || d.Code.starts_with("PAR"), "diagnostic code");
    CheckSpan(d.Span, at);
  }
  for (const auto& s : r.Program.Statements) {
    Require(!s.Name.empty() && s.Expr != ast::kNoNode, "statement without name or expression");
    Require(s.Kind == ast::StatementKind::Output || s.Modifiers.empty(), "modifiers on an assignment");
    CheckSpan(s.Span, at);
    CheckExpr(r.Program, s.Expr, s.Span, at);
    for (const auto& m : s.Modifiers) {
      CheckSpan(m.Span, at);
      for (const ast::NodeId arg : m.Args) CheckExpr(r.Program, arg, s.Span, at);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  const auto at = Positions(src);
  const dialect::tdx::Frontend tdx;
  const dialect::ths::Frontend ths;
  const dialect::Frontend& first = tdx;
  const dialect::Frontend& second = ths;
  const auto a = first.Parse(src);
  const auto b = second.Parse(src);
  Check(a, "tdx", at);
  Check(b, "ths", at);

  Require(a.Diagnostics.size() == b.Diagnostics.size(), "dialects differ in diagnostics");
  for (size_t i = 0; i < a.Diagnostics.size(); ++i) {
    const auto& x = a.Diagnostics[i];
    const auto& y = b.Diagnostics[i];
    Require(x.Code == y.Code && x.Message == y.Message && x.Span == y.Span, "dialects differ in a diagnostic");
  }
  Require(a.Program.Statements.size() == b.Program.Statements.size(), "dialects differ in statements");
  for (size_t i = 0; i < a.Program.Statements.size(); ++i) {
    Require(ast::Sexpr(a.Program, a.Program.Statements[i]) == ast::Sexpr(b.Program, b.Program.Statements[i]),
            "dialects differ in a tree");
  }
  return 0;
}
