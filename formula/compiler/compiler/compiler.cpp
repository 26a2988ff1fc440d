/*
 * Compiles a parsed program in four passes that share one diagnostics list. First it counts
 * syntax-tree nodes and depth against the limits. Then it orders statements by a depth-first walk
 * over their name dependencies. Next it lowers each statement in that order through Lowering,
 * which refuses dialect names, validates calls, stores bound constants and turns parameters into
 * numbers. Finally, once every instruction exists, it propagates look-ahead marks forward through
 * instruction names. Nothing stops early, so later passes also run over programs already reported
 * as invalid.
 */
#include "formula/compiler/compiler/compiler.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/format.h"
#include "formula/functions/catalog/catalog.h"
#include "formula/functions/signature/signature.h"

namespace compiler {
namespace {

using Diagnostics = std::vector<diagnostic::Diagnostic>;

using NameSet = std::unordered_set<std::string_view>;

// Complexity of the syntax tree: every node counts 1; a node's depth is 1 plus its deepest child's.
struct Complexity {
  int64_t nodes = 0;
  int64_t depth = 0;
};

// Adds into `total` rather than resetting it, so nodes accumulate across roots while depth keeps
// the deepest root seen.
void expressionComplexity(const ast::Program& program, ast::NodeId root, Complexity& total) {
  ast::Walk(program, root, [&total](ast::Expr, int64_t depth) {
    ++total.nodes;
    total.depth = std::max(total.depth, depth);
  });
}

// Example: roots of 3 nodes at depth 2 and 5 nodes at depth 3 give nodes 8 and depth 3. Modifier
// arguments count exactly like statement expressions.
Complexity programComplexity(const ast::Program& program) {
  Complexity total;
  for (const ast::Statement& stmt : program.Statements) {
    expressionComplexity(program, stmt.Expr, total);
    for (const ast::Modifier& mod : stmt.Modifiers) {
      for (const ast::NodeId arg : mod.Args) expressionComplexity(program, arg, total);
    }
  }
  return total;
}

span::Span programSpan(const ast::Program& program) {
  // An empty program has no statements to merge, so its limit diagnostics carry a default span.
  if (program.Statements.empty()) return {};
  return span::Merge(program.Statements.front().Span, program.Statements.back().Span);
}

// forEachExpression visits a statement's expression and then every modifier argument.
template <class Visit>
void forEachExpression(const ast::Statement& stmt, Visit&& visit) {
  visit(stmt.Expr);
  for (const ast::Modifier& mod : stmt.Modifiers) {
    for (const ast::NodeId arg : mod.Args) visit(arg);
  }
}

// collectNames gives the names of every name node of a statement (function names of calls do
// not count), each once.
std::vector<std::string_view> collectNames(const ast::Program& program, const ast::Statement& stmt) {
  std::vector<std::string_view> names;
  forEachExpression(stmt, [&](ast::NodeId root) {
    ast::Walk(program, root, [&names](ast::Expr e, int64_t) {
      if (e.Kind() == ast::ExprKind::Name) names.push_back(e.Name());
    });
  });
  // Sorting lets unique drop duplicates; the resulting alphabetical order is irrelevant, since
  // dependencies are re-sorted by index later.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// orderStatements places each statement after the statements it names, visiting them depth
// first in source order; a cycle is reported once at the statement reached again.
std::vector<size_t> orderStatements(const ast::Program& program, const NameSet& marketNames, const Parameters& params,
                                    std::string_view dialect, Diagnostics& diags) {
  const auto& stmts = program.Statements;
  const size_t n = stmts.size();
  // Maps each name to its first defining statement. try_emplace keeps that first index, so a
  // duplicate never replaces it as a dependency target.
  std::unordered_map<std::string_view, size_t> definitions;
  definitions.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const ast::Statement& stmt = stmts[i];
    // A statement that redefines a market field or a parameter is reported, but it still enters
    // `definitions` and is ordered like any other statement.
    if (marketNames.contains(stmt.Name)) {
      diags.push_back(
          diagnostic::Error("SEM006", "statement cannot redefine market field " + stmt.Name, dialect, stmt.Span));
    }
    if (params.contains(stmt.Name)) {
      diags.push_back(
          diagnostic::Error("SEM006", "statement cannot redefine parameter " + stmt.Name, dialect, stmt.Span));
    }
    const auto [first, added] = definitions.try_emplace(stmt.Name, i);
    if (!added) {
      // first->second is 0-based: a name first defined at index 2 is reported as statement 3.
      diags.push_back(diagnostic::Error(
          "SEM006",
          common::Sprintf("duplicate statement %s (first defined at statement %d)", stmt.Name, first->second + 1),
          dialect, stmt.Span));
    }
  }

  std::vector<std::vector<size_t>> deps(n);
  for (size_t i = 0; i < n; ++i) {
    // Names defined by no statement (market fields, parameters, unknown names) add no edge; SEM001
    // for unknown names comes later, during lowering. A statement naming itself gets an edge to
    // itself, which surfaces as a cycle.
    for (std::string_view name : collectNames(program, stmts[i])) {
      auto it = definitions.find(name);
      if (it != definitions.end()) deps[i].push_back(it->second);
    }
    std::ranges::sort(deps[i]);  // names are unique and each has one definition: no repeats
  }

  // InProgress marks a statement still on the stack, so meeting it again means the dependency edge
  // closes a cycle.
  enum class Mark : uint8_t { Unvisited, InProgress, Done };
  std::vector<Mark> marks(n, Mark::Unvisited);
  std::vector<size_t> order;
  order.reserve(n);
  // One frame per statement in progress: the statement and its next dependency to visit.
  struct Frame {
    size_t stmt;
    size_t next;
  };
  std::vector<Frame> stack;
  auto visit = [&](size_t s) {
    switch (marks[s]) {
      case Mark::Done:
        return;
      // The cycle edge is reported and skipped, not followed, so the walk still finishes and every
      // statement enters `order` once. Example: statement 0 uses 1 and 1 uses 0: SEM007 names
      // statement 0, and the order is [1, 0].
      case Mark::InProgress:
        diags.push_back(diagnostic::Error("SEM007", "cyclic formula dependency involving " + stmts[s].Name, dialect,
                                          stmts[s].Span));
        return;
      case Mark::Unvisited:
        marks[s] = Mark::InProgress;
        stack.push_back({s, 0});
        return;
    }
  };
  for (size_t root = 0; root < n; ++root) {
    visit(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < deps[top.stmt].size()) {
        // The argument, including top.next++, is evaluated before visit may push, so the increment
        // lands in the live frame; continue then re-reads stack.back().
        visit(deps[top.stmt][top.next++]);  // may push, invalidating `top`
        continue;
      }
      // Post-order: a statement is appended only after all its dependencies, so `order` runs
      // dependencies first.
      marks[top.stmt] = Mark::Done;
      order.push_back(top.stmt);
      stack.pop_back();
    }
  }
  return order;
}

// Lowering turns syntax-tree expressions into program nodes, checking names and calls.
class Lowering {
 public:
  Lowering(ir::Program& out, const NameSet& defined, const Parameters& params, int64_t maxPeriod,
           const catalog::Dialect* dialect, std::string_view dialectName, Diagnostics& diags)
      : out_(out),
        defined_(defined),
        params_(params),
        maxPeriod_(maxPeriod),
        dialect_(dialect),
        dialectName_(dialectName),
        diags_(diags) {}

  // lowerExpr builds the node tree of `root` in pre-order (a node, then Left, Right and each
  // argument), so a call is validated before its arguments and its diagnostics precede theirs.
  const ir::Expr* lowerExpr(ast::Expr root) {
    // Each stack item carries the slot (the result, a node's Left or Right, or an argument) that
    // receives the node built for it, so parents are created before children without recursion.
    const ir::Expr* result = nullptr;
    struct Item {
      ast::Expr src;
      const ir::Expr** slot;
    };
    std::vector<Item> stack{{root, &result}};
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      // An absent child leaves its slot as it was.
      if (!item.src) continue;  // an absent node stays absent
      const ast::Expr src = item.src;
      const ast::ExprKind kind = src.Kind();
      ir::Expr& node = out_.NewExpr(kindOf(kind), src.StartOffset(), src.EndOffset());
      *item.slot = &node;
      switch (kind) {
        case ast::ExprKind::Number:
          node.Number = src.Number();
          break;
        case ast::ExprKind::String:
          node.Text = text(src);
          break;
        case ast::ExprKind::Name:
          node.Name = text(src);
          // lowerName may change this node's kind to Number after it was created as a Name.
          lowerName(node);
          break;
        case ast::ExprKind::Call:
          node.Name = text(src);
          lowerCall(src, node);
          break;
        case ast::ExprKind::Unary:
        case ast::ExprKind::Binary:
          node.Op = src.Op();
          break;
      }
      const size_t args = src.ArgCount();
      const std::span<const ir::Expr*> slots = out_.NewArgs(node, args);
      // Arguments are pushed in reverse, and Right before Left, so pops run Left, Right, then
      // argument 0 onward, matching the pre-order the diagnostics follow.
      for (size_t i = args; i-- > 0;) stack.push_back({src.Arg(i), &slots[i]});
      stack.push_back({src.Right(), &node.Right});
      stack.push_back({src.Left(), &node.Left});
    }
    return result;
  }

  bool sawFuture() const { return sawFuture_; }

 private:
  // text gives the node's name or value as kept in the program, interning each distinct text
  // of the syntax tree once.
  ir::Str text(ast::Expr src) {
    const uint32_t id = src.TextId();
    // texts_ grows on demand to the highest text id seen. A slot whose data is null has not been
    // interned yet, so each id is interned at most once.
    if (id >= texts_.size()) texts_.resize(id + 1);
    if (texts_[id].data() == nullptr) texts_[id] = out_.Intern(src.Text());
    return texts_[id];
  }

  static ir::ExprKind kindOf(ast::ExprKind kind) {
    switch (kind) {
      case ast::ExprKind::Number:
        return ir::ExprKind::Number;
      case ast::ExprKind::String:
        return ir::ExprKind::String;
      case ast::ExprKind::Name:
        return ir::ExprKind::Name;
      case ast::ExprKind::Call:
        return ir::ExprKind::Call;
      case ast::ExprKind::Unary:
        return ir::ExprKind::Unary;
      case ast::ExprKind::Binary:
        return ir::ExprKind::Binary;
    }
    // Reached only by a kind value outside the listed cases.
    return ir::ExprKind::Number;
  }

  void report(std::string_view code, std::string message, const span::Span& where) {
    diags_.push_back(diagnostic::Error(code, std::move(message), dialectName_, where));
  }

  // refuse reports the dialect's rule for `name` among `rules`, if it has one.
  void refuse(std::span<const catalog::NameRule> rules, std::string_view name, const span::Span& where) {
    if (dialect_ == nullptr) return;
    if (const catalog::NameRule* rule = catalog::Dialect::FindRule(rules, name)) {
      report(rule->Code, std::string(rule->Message), where);
    }
  }

  void lowerCall(ast::Expr src, ir::Expr& node) {
    // The dialect's call refusal is reported before validateCall's own diagnostics for the same
    // call.
    if (dialect_ != nullptr) refuse(dialect_->CallRules, node.Name, src.Span());
    const catalog::Entry* entry = validateCall(src, params_, maxPeriod_, dialect_, dialectName_, diags_);
    // An unknown function leaves Builtin unset and stores no bound values. A wrong argument count
    // still returns the entry, so bound values are filled in and missing arguments stay nullopt
    // through the Index guard.
    if (entry == nullptr) return;
    node.Builtin = entry;
    std::array<std::optional<double>, catalog::kMaxBound> values{};
    size_t count = 0;
    // Fills one slot per bound argument in order, so the entry is assumed to have at most
    // kMaxBound of them.
    for (const catalog::Bound& bound : entry->BoundArguments()) {
      if (bound.Index < src.ArgCount()) values[count] = constantValue(src.Arg(bound.Index), params_);
      ++count;
    }
    out_.SetBoundValues(node, std::span(values).first(count));
    const signature::Signature& sig = *dialect_->SignatureOf(*entry);
    if (!sig.Future) return;
    node.Future = true;
    // A look-ahead signature with no kind recorded is marked as a direct use.
    node.FutureKind = ir::FutureMark(sig.FutureKind.empty() ? signature::kFutureDirect : std::string_view(sig.FutureKind));
    sawFuture_ = true;
  }

  void lowerName(ir::Expr& node) {
    // The name refusal runs first, so a refused name is reported even when it is also a parameter.
    if (dialect_ != nullptr) refuse(dialect_->NameRules, node.Name, out_.SpanOf(node));
    // A parameter becomes a Number node with its name cleared, so later passes, including
    // walkFuture, never see it as a name.
    if (auto it = params_.find(node.Name); it != params_.end()) {
      node.Kind = ir::ExprKind::Number;
      node.Number = it->second;
      node.Name = ir::Str();
      return;
    }
    // Statement names all count as defined whatever their source position, because the execution
    // order rather than the source order settles which runs first.
    if (!defined_.contains(node.Name)) report("SEM001", "unknown variable " + std::string(node.Name), out_.SpanOf(node));
  }

  ir::Program& out_;
  const NameSet& defined_;
  const Parameters& params_;
  int64_t maxPeriod_;
  const catalog::Dialect* dialect_;
  std::string_view dialectName_;
  Diagnostics& diags_;
  bool sawFuture_ = false;
  std::vector<ir::Str> texts_;  // by text id of the syntax tree
};

// appendPath: the node's name, the prefix, then the instruction's name unless it is the node's.
std::vector<std::string> appendPath(std::string_view nodeName, const std::vector<std::string>& prefix,
                                    const std::string& output) {
  // Example: nodeName REF, prefix {PLOT} and output X give {REF, PLOT, X}; with output REF the
  // result is {REF, PLOT}.
  std::vector<std::string> path;
  path.reserve(prefix.size() + 2);
  path.emplace_back(nodeName);
  path.insert(path.end(), prefix.begin(), prefix.end());
  if (output != nodeName) path.push_back(output);
  return path;
}

// FirstReferences maps an instruction name to the function of the first reference found in it.
using FirstReferences = std::unordered_map<std::string, std::string>;

// walkFuture collects the look-ahead uses under `root`: calls of look-ahead functions and names
// of earlier instructions that use one; nested uses count too.
void walkFuture(const ir::Program& program, const ir::Expr* root, const std::string& output, const std::vector<std::string>& prefix,
                const FirstReferences& table, std::vector<ir::FutureReference>& refs) {
  std::vector<const ir::Expr*> stack{root};
  while (!stack.empty()) {
    const ir::Expr* e = stack.back();
    stack.pop_back();
    if (e == nullptr) continue;
    // Only a call carrying the Future mark counts; the walk still descends into its arguments, so
    // nested look-ahead calls are reported too.
    if (e->Kind == ir::ExprKind::Call && e->Future) {
      refs.push_back({output, std::string(e->Name),
                      std::string(e->FutureKind.empty() ? signature::kFutureDirect : e->FutureKind.view()),
                      appendPath(e->Name, prefix, output), program.SpanOf(*e)});
    } else if (e->Kind == ir::ExprKind::Name) {
      // Only instructions already processed that had uses are in the table, so a name of an
      // instruction later in execution order, for example across a cycle, is not propagated.
      if (auto it = table.find(std::string(e->Name)); it != table.end()) {
        refs.push_back({output, it->second, std::string(ir::kPropagated), appendPath(e->Name, prefix, output),
                        program.SpanOf(*e)});
      }
    }
    // Pushing in reverse visits Left, Right, then arguments in order, the same pre-order lowerExpr
    // uses.
    for (size_t i = e->Args.size(); i-- > 0;) stack.push_back(e->Args[i]);
    stack.push_back(e->Right);
    stack.push_back(e->Left);
  }
}

// collectFutureReferences: the uses under `root`, sorted stably by start offset, ties by function.
std::vector<ir::FutureReference> collectFutureReferences(const ir::Program& program, const ir::Expr* root, const std::string& output,
                                                         const std::vector<std::string>& prefix,
                                                         const FirstReferences& table) {
  std::vector<ir::FutureReference> refs;
  walkFuture(program, root, output, prefix, table, refs);
  // The stable sort keeps walk order for uses with equal offset and function name.
  std::ranges::stable_sort(refs, [](const ir::FutureReference& a, const ir::FutureReference& b) {
    if (a.Span.Start.Offset != b.Span.Start.Offset) return a.Span.Start.Offset < b.Span.Start.Offset;
    return a.Function < b.Function;
  });
  return refs;
}

void annotateFutureReferences(ir::Program& program) {
  FirstReferences table;
  // Instructions are in execution order, so each dependency's look-ahead status is in the table
  // before any instruction that names it.
  for (ir::Instruction& in : program.Instructions) {
    std::vector<ir::FutureReference> refs = collectFutureReferences(program, in.Expr, in.Name, {}, table);
    for (const ir::Modifier& mod : in.Modifiers) {
      const std::vector<std::string> prefix{mod.Name};
      for (const ir::Expr* arg : mod.Args) {
        auto more = collectFutureReferences(program, arg, in.Name, prefix, table);
        std::ranges::move(more, std::back_inserter(refs));
      }
    }
    if (refs.empty()) continue;
    in.Future = true;
    program.HasFuture = true;
    // After the sort, refs.front() is the earliest use in the source, so its function becomes what
    // later users of this instruction inherit; try_emplace keeps the first entry if a name
    // repeats.
    table.try_emplace(in.Name, refs.front().Function);
    std::ranges::move(refs, std::back_inserter(program.FutureReferences));
  }
}

}  // namespace

std::vector<std::string_view> availableMarketNames(std::string_view dialect) {
  // A known dialect supplies its own list; any other name gets a copy of the catalog's market
  // names.
  if (const catalog::Dialect* known = catalog::DialectOf(dialect)) return known->Variables;
  const auto market = catalog::MarketNames();
  return {market.begin(), market.end()};
}

CompileResult Compile(const ast::Program& program, const Parameters& params, const Limits& limits) {
  CompileResult result;
  ir::Program& out = result.Program;
  Diagnostics& diags = result.Diagnostics;
  const std::string& dialect = program.Dialect;
  out.Dialect = dialect;
  out.Lines = program.Lines();

  const Complexity complexity = programComplexity(program);
  out.NodeCount = complexity.nodes;
  const span::Span whole = programSpan(program);
  const auto statements = static_cast<int64_t>(program.Statements.size());
  // Limit overruns are reported but do not stop compilation; the walks below still visit every
  // node.
  if (statements > limits.MaxStatements) {
    diags.push_back(diagnostic::Error(
        "RES001", common::Sprintf("statement count %d exceeds limit %d", statements, limits.MaxStatements), dialect,
        whole));
  }
  if (complexity.nodes > limits.MaxExpressionNodes) {
    diags.push_back(diagnostic::Error(
        "RES002",
        common::Sprintf("expression node count %d exceeds limit %d", complexity.nodes, limits.MaxExpressionNodes),
        dialect, whole));
  }
  if (complexity.depth > limits.MaxExpressionDepth) {
    diags.push_back(diagnostic::Error(
        "RES003", common::Sprintf("expression depth %d exceeds limit %d", complexity.depth, limits.MaxExpressionDepth),
        dialect, whole));
  }

  const std::vector<std::string_view> market = availableMarketNames(dialect);
  const NameSet marketNames(market.begin(), market.end());
  // Ordering runs before lowering so each instruction is built after those it depends on; its
  // SEM006 and SEM007 findings precede all lowering diagnostics.
  const std::vector<size_t> order = orderStatements(program, marketNames, params, dialect, diags);

  NameSet defined;
  // Every statement name is defined, duplicates and redefinitions included, so those cases are
  // reported only as SEM006, never again as SEM001.
  defined.reserve(market.size() + params.size() + program.Statements.size());
  defined.insert(market.begin(), market.end());
  for (const auto& [name, value] : params) defined.insert(name);
  for (const ast::Statement& stmt : program.Statements) defined.insert(stmt.Name);

  // DialectOf may return nullptr; lowering then skips refusals and validateCall reports every call
  // as unknown.
  Lowering lowering(out, defined, params, limits.MaxPeriod, catalog::DialectOf(dialect), dialect, diags);
  out.Instructions.reserve(order.size());
  for (size_t index : order) {
    const ast::Statement& stmt = program.Statements[index];
    ir::Instruction in;
    // Every statement kind other than Assign becomes an Output instruction.
    in.Kind = stmt.Kind == ast::StatementKind::Assign ? ir::InstructionKind::Assign : ir::InstructionKind::Output;
    in.Name = stmt.Name;
    in.Span = stmt.Span;
    in.Expr = lowering.lowerExpr(program.At(stmt.Expr));
    in.Modifiers.reserve(stmt.Modifiers.size());
    for (const ast::Modifier& mod : stmt.Modifiers) {
      ir::Modifier& lowered = in.Modifiers.emplace_back();
      lowered.Name = mod.Name;
      lowered.Args.reserve(mod.Args.size());
      for (const ast::NodeId arg : mod.Args) lowered.Args.push_back(lowering.lowerExpr(program.At(arg)));
    }
    out.Instructions.push_back(std::move(in));
  }
  // This flag comes from the calls lowered directly; annotateFutureReferences can only set it
  // further, never clear it.
  out.HasFuture = lowering.sawFuture();

  // Runs only after all instructions exist, because its name table is built as it walks them in
  // execution order.
  annotateFutureReferences(out);
  return result;
}

}  // namespace compiler
