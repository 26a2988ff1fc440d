// Fuzz target: Compile of whatever parses cleanly, in both dialects, under the default limits and
// under tiny ones. Besides crashes and sanitizer faults it checks what the evaluator and the
// session layer rely on: one instruction per statement, every node distinct and numbered, the
// node count of the syntax tree, look-ahead marks that agree with each other, and, for a program
// compiled without diagnostics, dependency order, resolved names and calls of the right arity.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formula/compiler/compiler/compiler.h"
#include "formula/compiler/dialect/tdx.h"
#include "formula/compiler/dialect/ths.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "compile_fuzz: %s\n", what);
  std::abort();
}

void Require(bool ok, const char* what) {
  if (!ok) Fail(what);
}

const compiler::Parameters kParams = {{"N", 5}, {"M", 0.5}, {"BIG", 1e300}, {"NEG", -3}};

int64_t SyntaxNodes(const ast::Program& program) {
  int64_t n = 0;
  auto count = [&n](ast::Expr, int64_t) { ++n; };
  for (const auto& s : program.Statements) {
    ast::Walk(program, s.Expr, count);
    for (const auto& m : s.Modifiers) {
      for (const ast::NodeId a : m.Args) ast::Walk(program, a, count);
    }
  }
  return n;
}

// Roots gives an instruction's expression and modifier arguments.
std::vector<const ir::Expr*> Roots(const ir::Instruction& in) {
  std::vector<const ir::Expr*> roots{in.Expr};
  for (const auto& m : in.Modifiers) roots.insert(roots.end(), m.Args.begin(), m.Args.end());
  return roots;
}

void Check(const ast::Program& tree, const compiler::CompileResult& r, std::string_view dialect, int64_t runes) {
  const ir::Program& p = r.Program;
  Require(p.Dialect == dialect, "program dialect");
  for (const auto& d : r.Diagnostics) {
    Require(d.Dialect == dialect && d.Severity == "error", "diagnostic dialect or severity");
    Require(d.Code.starts_with("SEM") || d.Code.starts_with("RES") || d.Code.starts_with("TDX_"), "diagnostic code");
    Require(d.Span.Start.Offset >= 0 && d.Span.Start.Offset <= d.Span.End.Offset && d.Span.End.Offset <= runes,
            "diagnostic span");
  }
  Require(p.NodeCount == SyntaxNodes(tree), "node count");
  Require(p.Instructions.size() == tree.Statements.size(), "one instruction per statement");
  std::multiset<std::string> statementNames, instructionNames;
  for (const auto& s : tree.Statements) statementNames.insert(s.Name);
  for (const auto& in : p.Instructions) instructionNames.insert(in.Name);
  Require(statementNames == instructionNames, "instructions are the statements");

  // Every node is reached exactly once, and the store holds nothing else.
  std::vector<bool> seen(p.Nodes(), false);
  bool futureCall = false;
  bool futureInstruction = false;
  for (const auto& in : p.Instructions) {
    futureInstruction = futureInstruction || in.Future;
    std::vector<const ir::Expr*> stack = Roots(in);
    while (!stack.empty()) {
      const ir::Expr* e = stack.back();
      stack.pop_back();
      Require(e != nullptr, "absent node");
      Require(e->Id < seen.size() && !seen[e->Id], "node shared or id out of range");
      seen[e->Id] = true;
      futureCall = futureCall || e->Future;
      switch (e->Kind) {
        case ir::ExprKind::Unary:
          Require(!e->Left && e->Right && ir::kOperators[static_cast<size_t>(e->Op)].Unary, "unary node");
          break;
        case ir::ExprKind::Binary:
          Require(e->Left && e->Right && ir::kOperators[static_cast<size_t>(e->Op)].Binary, "binary node");
          break;
        case ir::ExprKind::Call:
          Require(!e->Left && !e->Right && (e->Future == !e->FutureKind.empty()), "call node");
          break;
        case ir::ExprKind::Name:
        case ir::ExprKind::Number:
        case ir::ExprKind::String:
          Require(!e->Left && !e->Right && e->Args.empty() && !e->Future, "leaf node");
          break;
      }
      if (e->Left) stack.push_back(e->Left);
      if (e->Right) stack.push_back(e->Right);
      stack.insert(stack.end(), e->Args.begin(), e->Args.end());
    }
  }
  for (bool s : seen) Require(s, "node made but not reachable");
  Require(p.HasFuture == futureCall, "HasFuture disagrees with the calls");
  Require(futureInstruction == futureCall && p.FutureReferences.empty() == !futureCall, "future marks disagree");

  if (!r.Diagnostics.empty()) return;
  const auto marketList = compiler::availableMarketNames(dialect);
  const std::set<std::string_view> market(marketList.begin(), marketList.end());
  const catalog::Dialect* language = catalog::DialectOf(dialect);
  std::set<std::string> earlier;
  for (const auto& in : p.Instructions) {
    Require(!market.contains(in.Name) && !kParams.contains(in.Name), "instruction named like a variable");
    for (const ir::Expr* root : Roots(in)) {
      std::vector<const ir::Expr*> stack{root};
      while (!stack.empty()) {
        const ir::Expr* e = stack.back();
        stack.pop_back();
        if (e->Kind == ir::ExprKind::Name) {
          Require(e->Name != "HQCRBK" && e->Name != "LFS" && !kParams.contains(e->Name), "name left unresolved");
          Require(market.contains(e->Name) || earlier.contains(std::string(e->Name)), "name not defined before use");
        }
        if (e->Kind == ir::ExprKind::Call) {
          const auto* sig = language != nullptr ? signature::Find(language->Signatures(), e->Name) : nullptr;
          Require(sig != nullptr && sig->Arity == static_cast<int64_t>(e->Args.size()), "call not in catalog");
          Require(e->Builtin != nullptr && e->Builtin->Name == e->Name, "call not bound to its catalog entry");
        }
        if (e->Left) stack.push_back(e->Left);
        if (e->Right) stack.push_back(e->Right);
        stack.insert(stack.end(), e->Args.begin(), e->Args.end());
      }
    }
    Require(earlier.insert(in.Name).second, "instruction names repeat");
  }
}

int64_t Runes(std::string_view src) {
  int64_t n = 0;
  for (unsigned char c : src) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  const dialect::tdx::Frontend tdx;
  const dialect::ths::Frontend ths;
  for (const dialect::Frontend* front : {static_cast<const dialect::Frontend*>(&tdx), static_cast<const dialect::Frontend*>(&ths)}) {
    const auto parsed = front->Parse(src);
    if (!parsed.Diagnostics.empty()) continue;  // the session layer never compiles such a tree
    const std::string dialect = parsed.Program.Dialect;
    // The rune count bounds every span; invalid UTF-8 bytes each count as one rune, so the
    // byte length is a safe (loose) bound too.
    const int64_t bound = std::max<int64_t>(Runes(src), static_cast<int64_t>(size));
    Check(parsed.Program, compiler::Compile(parsed.Program, kParams, {512, 10000, 128, 100000}), dialect, bound);
    Check(parsed.Program, compiler::Compile(parsed.Program, kParams, {3, 20, 4, 30}), dialect, bound);
  }
  return 0;
}
