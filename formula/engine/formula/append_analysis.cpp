/*
 * Walks a compiled program's expression trees twice to decide how a session can handle one added
 * bar. The lookback walk gives each node the count of newest bars it reads: 1 for the current bar
 * alone, 0 for no known bound. It takes the max over operands and arguments, lets a call's window
 * widen it, and a single 0 anywhere makes the statement and then the program 0. The support walk
 * checks calls against the eligibleCalls table and names against the name lists, and marks whether
 * anything beneath keeps state between bars. Both walks go statement by statement, recording each
 * name so later statements that read it reuse its result.
 */
#include "formula/engine/formula/append_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace formula {

namespace {

using Definitions = std::map<std::string, int64_t, std::less<>>;

// Variables whose value at a bar depends on other bars or on the whole series.
constexpr std::array<std::string_view, 6> nonPointwiseNames = {"TR",           "BARSTATUS", "CURRBARSCOUNT",
                                                               "TOTALBARSCOUNT", "ISLASTBAR", "ZSTJJ"};

// Built-ins whose value at a bar depends only on their arguments at that bar.
constexpr std::array<std::string_view, 36> appendPointwiseCalls = {
    "ABS",  "REVERSE", "BETWEEN", "RANGE",    "CEILING",   "FLOOR",   "INTPART", "ACOS",      "ASIN",
    "ATAN", "COS",     "SIN",     "TAN",      "EXP",       "LN",      "LOG",     "SQRT",      "FRACPART",
    "ROUND", "POW",    "MOD",     "ROUND2",   "SIGN",      "SGN",     "IF",      "IFF",       "IFN",
    "MAX",  "MIN",     "MAX6",    "MIN6",     "DATETODAY", "DAYTODATE", "ISVALID", "TIMETOSEC", "SECTOTIME"};

// Variables that only the batch evaluator provides.
constexpr std::array<std::string_view, 7> batchOnlyNames = {"DAYSTOTODAY", "ADVANCE", "DECLINE", "ISJYDATE",
                                                            "VOLINSTK",    "QHJSJ",   "HKSHORTVOL"};

// Calls whose window is their last argument, with the bars they need beyond it.
struct fixedWindow {
  std::string_view name;
  // Bars needed on top of the window itself; for UPNDAY(C, 3) this gives 1 + 3 + 1 - 1 = 4.
  int64_t extra;
};
// Searched in order by callLookback; each name appears once, so the first match is the only one.
constexpr std::array<fixedWindow, 12> appendFixedWindows = {{{"COUNT", 0},
                                                             {"EVERY", 0},
                                                             {"EXIST", 0},
                                                             {"HHVBARS", 0},
                                                             {"LLVBARS", 0},
                                                             {"HOD", 0},
                                                             {"LOD", 0},
                                                             {"NDAY", 0},
                                                             {"BARSSINCEN", 0},
                                                             {"UPNDAY", 1},
                                                             {"DOWNNDAY", 1},
                                                             {"LONGCROSS", 1}}};

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  // Linear, exact, case-sensitive match against the list.
  return std::ranges::find(names, name) != names.end();
}

// A window of more bars than any history can hold serves like no bound at all, so lookbacks
// saturate instead of overflowing.
constexpr int64_t kHugeLookback = int64_t{1} << 53;

// Wherever this is called, both operands are at or below kHugeLookback, so the sum cannot overflow
// before it is clamped; 1 + (2^53 - 1) gives 2^53.
int64_t add(int64_t a, int64_t b) { return std::min(a + b, kHugeLookback); }

// literal: the argument as an integral number literal of at least `minimum`.
std::optional<int64_t> literal(const ir::Expr* arg, int64_t minimum) {
  // A name, a call or any other kind of node has no literal value here, so a window given as a
  // series has no bound.
  if (arg == nullptr || arg->Kind != ir::ExprKind::Number) return std::nullopt;
  const double v = arg->Number;
  // Rejects NaN, fractions such as 2.5 and values below `minimum`; +infinity passes because trunc
  // leaves it unchanged, and it is clamped below.
  if (std::isnan(v) || v != std::trunc(v) || v < static_cast<double>(minimum)) return std::nullopt;
  // Every integer up to 2^53 is exact in a double, so below that the cast keeps the value; 1e300
  // becomes kHugeLookback.
  return v >= static_cast<double>(kHugeLookback) ? kHugeLookback : static_cast<int64_t>(v);
}

// callLookback: the rules for a call whose operands and arguments all have a bound: `m` is the
// largest of them, `firstArg` the first argument's.
int64_t callLookback(const ir::Expr& e, int64_t m, int64_t firstArg) {
  const std::string_view name = e.Name;
  const auto& args = e.Args;
  const size_t n = args.size();
  // Pointwise and drawing calls read the same bars as their widest operand, so they add nothing to
  // `m`.
  if (name == "STICKLINE" || name == "DRAWICON" || name == "DRAWTEXT" || listed(appendPointwiseCalls, name)) return m;
  if (name == "HHV" || name == "LLV") {
    // A window of w bars ending at the first argument's newest value needs w - 1 older values of
    // it: HHV(H, 10) gives 1 + 9 = 10, HHV(A, 4) with A at 3 gives 6. A window that is not an
    // integral literal of at least 1, or any other argument count, leaves no bound.
    if (auto w = n == 2 ? literal(args[1], 1) : std::nullopt) return add(firstArg, *w - 1);
    return 0;
  }
  if (name == "REF") {
    // REF(x, k) reads k bars before x's own reach: REF(C, 3) gives 4 and REF(C, 0) gives 1; a
    // negative shift has no bound.
    if (auto w = n == 2 ? literal(args[1], 0) : std::nullopt) return add(firstArg, *w);
    return 0;
  }
  // CROSS also reads the bar before the newest, one bar beyond its widest argument: CROSS(C, O)
  // gives 2.
  if (name == "CROSS") return n == 2 ? add(m, 1) : 0;
  for (const fixedWindow& window : appendFixedWindows) {
    if (name != window.name) continue;
    // Here the bound grows from the widest argument `m`, not the first: COUNT(C > O, 5) gives 1 +
    // 5 + 0 - 1 = 5, LONGCROSS(C, O, 3) gives 1 + 3 + 1 - 1 = 4. At least two arguments are needed
    // so that the window is not the only one.
    if (auto w = n >= 2 ? literal(args[n - 1], 1) : std::nullopt) return add(m, *w + window.extra - 1);
    return 0;
  }
  if (name == "HHVLLV") {
    // Only the third of exactly four arguments is read as the span: HHVLLV(H, 0, 5, 2) gives 1 + 5
    // = 6.
    if (auto f = n == 4 ? literal(args[2], 1) : std::nullopt) return add(firstArg, *f);
    return 0;
  }
  if (name == "EXISTR" || name == "LAST") {
    // The second of exactly three arguments is the span: EXISTR(C > O, 5, 1) gives 1 + 5 = 6.
    if (auto f = n == 3 ? literal(args[1], 1) : std::nullopt) return add(firstArg, *f);
    return 0;
  }
  if (name == "FINDHIGH" || name == "FINDHIGHBARS" || name == "FINDLOW" || name == "FINDLOWBARS") {
    if (n != 4) return 0;
    const auto offset = literal(args[1], 0);
    const auto window = literal(args[2], 1);
    if (!offset || !window) return 0;
    // Offset and window both widen the reach: FINDHIGH(H, 2, 10, 1) gives 1 + (2 + 10 - 1) = 12.
    return add(firstArg, add(*offset, *window - 1));
  }
  // Every other call, MA and EMA among them, has no fixed bound.
  return 0;
}

// ---- one-bar eligibility ---------------------------------------------------------------------

enum class Arity : uint8_t { Exactly, AtLeast, Any };
// LastWindow and SecondWindow need an integral literal of at least 1, SecondNonNegative one of at
// least 0, ThirdText a string node as the third argument.
enum class Literal : uint8_t { None, LastWindow, SecondWindow, SecondNonNegative, ThirdText };
// How many leading arguments are walked for support; later ones are never visited, so DRAWTEXT's
// text and NDAY's window need not be supported themselves.
enum class Listed : uint8_t { All, AllButLast, First, FirstTwo };
// Always makes the call stateful whatever its arguments; FromArguments only when a walked argument
// is stateful.
enum class State : uint8_t { Always, FromArguments };

struct eligibleCall {
  std::string_view name;
  Arity arity;
  // Exact count for Arity::Exactly, minimum for AtLeast, ignored for Any.
  size_t count;
  Literal literal;
  Listed listed;
  State state;
};

// Exactly `count` arguments, every one walked, always stateful; kAny below accepts any count.
constexpr eligibleCall kAll(std::string_view name, size_t count) {
  return {name, Arity::Exactly, count, Literal::None, Listed::All, State::Always};
}
constexpr eligibleCall kAny(std::string_view name) {
  return {name, Arity::Any, 0, Literal::None, Listed::All, State::Always};
}

// A call whose name is neither here nor in appendPointwiseCalls is unsupported, even if
// callLookback gives it a bound, as FINDHIGH shows.
constexpr eligibleCall eligibleCalls[] = {
    {"STICKLINE", Arity::Exactly, 5, Literal::None, Listed::All, State::FromArguments},
    {"DRAWICON", Arity::Exactly, 3, Literal::None, Listed::All, State::FromArguments},
    {"DRAWTEXT", Arity::Exactly, 3, Literal::ThirdText, Listed::FirstTwo, State::FromArguments},
    kAll("UPDOWN", 1),
    kAll("EXPMEMA", 2),
    kAll("WMA", 2),
    kAll("DMA", 2),
    kAll("AMA", 2),
    kAll("TMA", 3),
    kAll("CROSS", 2),
    {"NDAY", Arity::AtLeast, 2, Literal::LastWindow, Listed::AllButLast, State::Always},
    {"UPNDAY", Arity::AtLeast, 2, Literal::LastWindow, Listed::AllButLast, State::Always},
    {"DOWNNDAY", Arity::AtLeast, 2, Literal::LastWindow, Listed::AllButLast, State::Always},
    {"LONGCROSS", Arity::AtLeast, 2, Literal::LastWindow, Listed::AllButLast, State::Always},
    {"BARSSINCEN", Arity::Exactly, 2, Literal::SecondWindow, Listed::First, State::Always},
    {"HHVBARS", Arity::Exactly, 2, Literal::SecondWindow, Listed::First, State::Always},
    {"LLVBARS", Arity::Exactly, 2, Literal::SecondWindow, Listed::First, State::Always},
    {"HOD", Arity::Exactly, 2, Literal::SecondWindow, Listed::First, State::Always},
    {"LOD", Arity::Exactly, 2, Literal::SecondWindow, Listed::First, State::Always},
    kAll("BARSCOUNT", 1),
    kAll("BARSLAST", 1),
    kAll("BARSSINCE", 1),
    kAll("BARSLASTS", 2),
    kAll("BARSLASTCOUNT", 1),
    kAll("VALUEWHEN", 2),
    {"SUM", Arity::Exactly, 2, Literal::SecondNonNegative, Listed::First, State::Always},
    kAll("EXISTR", 3),
    kAll("LAST", 3),
    kAll("COUNT", 2),
    kAll("EVERY", 2),
    kAll("EXIST", 2),
    kAll("AVEDEV", 2),
    kAll("DEVSQ", 2),
    kAll("STD", 2),
    kAll("STDP", 2),
    kAll("VAR", 2),
    kAll("VARP", 2),
    kAll("SLOPE", 2),
    kAll("FORCAST", 2),
    kAll("COVAR", 3),
    kAll("RELATE", 3),
    kAll("MA", 2),
    kAll("REF", 2),
    {"HHV", Arity::Exactly, 2, Literal::SecondWindow, Listed::First, State::Always},
    {"LLV", Arity::Exactly, 2, Literal::SecondWindow, Listed::First, State::Always},
    kAny("FILTER"),
    kAny("EMA"),
    kAny("EXPMA"),
    kAny("SMA"),
    kAny("MEMA"),
};

const eligibleCall* eligibleCallOf(std::string_view name) {
  for (const eligibleCall& row : eligibleCalls) {
    if (row.name == name) return &row;
  }
  // Pointwise built-ins share one row: any arity, every argument walked, stateful only through an
  // argument, so ABS(EMA(C, 3)) is stateful and ABS(C - O) is not.
  static constexpr eligibleCall pointwise{"", Arity::Any, 0, Literal::None, Listed::All, State::FromArguments};
  return listed(appendPointwiseCalls, name) ? &pointwise : nullptr;
}

// Runs only after the arity check in callSupport, which keeps args.back(), args[1] and args[2] in
// range for the rows that read them.
bool literalHolds(const eligibleCall& row, std::span<const ir::Expr* const> args) {
  switch (row.literal) {
    case Literal::None:
      return true;
    case Literal::LastWindow:
      return literal(args.back(), 1).has_value();
    case Literal::SecondWindow:
      return literal(args[1], 1).has_value();
    case Literal::SecondNonNegative:
      return literal(args[1], 0).has_value();
    case Literal::ThirdText:
      return args[2] != nullptr && args[2]->Kind == ir::ExprKind::String;
  }
  return false;
}

size_t listedCount(const eligibleCall& row, size_t n) {
  switch (row.listed) {
    case Listed::All:
      return n;
    case Listed::AllButLast:
      // Only AtLeast 2 rows use this, so the result is at least 1.
      return n - 1;
    case Listed::First:
      return 1;
    case Listed::FirstTwo:
      return 2;
  }
  return n;
}

AppendSupport callSupport(const ir::Expr& e, const Definitions& statements) {
  const eligibleCall* row = eligibleCallOf(e.Name);
  if (row == nullptr) return {};
  const size_t n = e.Args.size();
  // An unknown name, a wrong argument count or a missing literal gives {false, false}.
  if ((row->arity == Arity::Exactly && n != row->count) || (row->arity == Arity::AtLeast && n < row->count)) return {};
  if (!literalHolds(*row, e.Args)) return {};
  bool stateful = false;
  // Any unsupported walked argument makes the whole call unsupported.
  for (size_t i = 0; i < listedCount(*row, n); ++i) {
    const AppendSupport arg = appendStatefulExpr(e.Args[i], statements);
    if (!arg.Supported) return {};
    stateful = stateful || arg.Stateful;
  }
  return {true, row->state == State::Always || stateful};
}

}  // namespace

int64_t appendExprLookback(const ir::Expr* expr, const Definitions& definitions) {
  // An absent child, such as a call's empty Left, counts as the current bar only, so it neither
  // lowers the max nor forces 0.
  if (expr == nullptr) return 1;
  const ir::Expr& e = *expr;
  if (e.Kind == ir::ExprKind::Name) {
    // Checked before the definitions, so even a statement with one of these names reads as
    // unbounded.
    if (listed(nonPointwiseNames, e.Name)) return 0;
    if (auto found = definitions.find(e.Name); found != definitions.end()) return found->second;
    // Any other name, a market series for one, reads just the current bar.
    return 1;
  }
  const int64_t left = appendExprLookback(e.Left, definitions);
  const int64_t right = appendExprLookback(e.Right, definitions);
  // 0 absorbs: one unbounded operand makes the node unbounded, before any argument is visited.
  if (left == 0 || right == 0) return 0;
  int64_t m = std::max(left, right);
  // Stays 1 for a call without arguments.
  int64_t first = 1;
  for (size_t i = 0; i < e.Args.size(); ++i) {
    const int64_t l = appendExprLookback(e.Args[i], definitions);
    if (l == 0) return 0;
    if (i == 0) first = l;
    m = std::max(m, l);
  }
  return e.Kind == ir::ExprKind::Call ? callLookback(e, m, first) : m;
}

int64_t appendProgramLookback(const ir::Program* program) {
  if (program == nullptr) return 0;
  // Starts at 1 so that a program with no statements still reads the current bar.
  int64_t lookback = 1;
  Definitions definitions;
  for (const ir::Instruction& instruction : program->Instructions) {
    int64_t statement = appendExprLookback(instruction.Expr, definitions);
    if (statement == 0) return 0;
    for (const ir::Modifier& modifier : instruction.Modifiers) {
      for (const ir::Expr* arg : modifier.Args) {
        const int64_t l = appendExprLookback(arg, definitions);
        if (l == 0) return 0;
        statement = std::max(statement, l);
      }
    }
    // A name defined again takes its newest lookback for the statements after it.
    definitions.insert_or_assign(instruction.Name, statement);
    lookback = std::max(lookback, statement);
  }
  return lookback;
}

AppendSupport appendStatefulExpr(const ir::Expr* expr, const Definitions& statements) {
  if (expr == nullptr) return {};
  const ir::Expr& e = *expr;
  switch (e.Kind) {
    case ir::ExprKind::Number:
      return {true, false};
    case ir::ExprKind::Unary:
      // Only Right is walked for a unary node.
      return appendStatefulExpr(e.Right, statements);
    case ir::ExprKind::Binary: {
      const AppendSupport left = appendStatefulExpr(e.Left, statements);
      const AppendSupport right = appendStatefulExpr(e.Right, statements);
      return {left.Supported && right.Supported, left.Stateful || right.Stateful};
    }
    case ir::ExprKind::Name:
      // TR is supported and stateful here although its lookback is 0, so a program reading it goes
      // to the bar-by-bar path.
      if (e.Name == "TR") return {true, true};
      if (listed(nonPointwiseNames, e.Name)) return {};
      // An earlier statement's name reads as a finished value whose state was counted when it was
      // visited; this precedes batchOnlyNames, so a statement may reuse one of those names.
      if (statements.contains(e.Name)) return {true, false};
      if (listed(batchOnlyNames, e.Name)) return {};
      return {true, false};
    case ir::ExprKind::String:
      // A string on its own is unsupported; DRAWTEXT's text gets past only because it is not
      // walked.
      return {};
    case ir::ExprKind::Call:
      return callSupport(e, statements);
  }
  return {};
}

bool appendStatefulProgram(const ir::Program* program) {
  if (program == nullptr) return false;
  Definitions statements;
  bool stateful = false;
  auto visit = [&](const ir::Expr* expr) {
    const AppendSupport support = appendStatefulExpr(expr, statements);
    stateful = stateful || support.Stateful;
    return support.Supported;
  };
  for (const ir::Instruction& instruction : program->Instructions) {
    if (!visit(instruction.Expr)) return false;
    for (const ir::Modifier& modifier : instruction.Modifiers) {
      for (const ir::Expr* arg : modifier.Args) {
        if (!visit(arg)) return false;
      }
    }
    // appendStatefulExpr reads only whether the name is present, not the value.
    statements.insert_or_assign(instruction.Name, 1);
  }
  // True only when every node was supported and at least one is stateful; a fully pointwise
  // program gives false.
  return stateful;
}

}  // namespace formula
