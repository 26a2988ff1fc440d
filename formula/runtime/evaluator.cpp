/*
 * Runs a compiled program over all bars at once. ExecuteWithContext builds the built-in variable
 * environment, then takes each instruction in turn: it tries the instruction as a drawing, and
 * otherwise evaluates its expression tree through eval and binds the result under the statement's
 * name for later statements to read. eval returns Operands that either share an environment series
 * or own a pooled column, which goes back to the pool when the operand dies. The Scope carries two
 * per-run caches: constant columns for number literals, and a CallMemo that computes repeated
 * series calls over the same names and numbers once. A TESTSKIP whose condition holds ends the
 * loop early and keeps what was already computed.
 */
#include "formula/runtime/evaluator.h"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>

#include "common/format.h"
#include "formula/functions/common/elementwise.h"
#include "formula/runtime/capability.h"
#include "formula/runtime/clock.h"
#include "formula/runtime/columns.h"
#include "formula/runtime/datastring.h"
#include "formula/runtime/dispatch.h"
#include "formula/runtime/drawing.h"
#include "formula/runtime/nameuse.h"
#include "formula/runtime/plotoptions.h"

namespace runtime {

using value::FloatSeries;

// ---- Operand ----------------------------------------------------------------------------------

Operand Operand::Shared(std::shared_ptr<const FloatSeries> series) {
  Operand out;
  out.shared_ = std::move(series);
  return out;
}

Operand Operand::Owned(FloatSeries series) {
  Operand out;
  out.owned_ = std::move(series);
  return out;
}

Operand::Operand(Operand&& other) noexcept : shared_(std::move(other.shared_)), owned_(std::move(other.owned_)) {}

Operand& Operand::operator=(Operand&& other) noexcept {
  if (this != &other) {
    // An owned column must go back to the pool before it is overwritten, or it would be dropped
    // instead of recycled; a shared operand has nothing of its own to return.
    if (!shared_) giveColumn(std::move(owned_));
    shared_ = std::move(other.shared_);
    owned_ = std::move(other.owned_);
  }
  return *this;
}

Operand::~Operand() {
  // Only owned columns return to the pool; a shared series stays with its other holders.
  if (!shared_) giveColumn(std::move(owned_));
}

std::shared_ptr<const FloatSeries> Operand::Share() && {
  // A shared series is passed on as it is, and an owned column is turned into a shared one by
  // shareColumn, so storing a computed result costs no copy.
  if (shared_) return std::move(shared_);
  return shareColumn(std::move(owned_));
}

FloatSeries Operand::Take() && {
  // The shared series may still be held by the environment or a cache, so it is cloned rather than
  // moved out.
  if (shared_) return shared_->Clone();
  return std::move(owned_);
}

// ---- repeated calls ---------------------------------------------------------------------------

// CallMemo: the results of calls that one run makes more than once with the same arguments
// (a band's STD(CLOSE, 20) above and below its mean, say), each computed once. Only calls of
// repeatable built-ins (dispatch's Repeatable) whose arguments are all names and numbers take
// part, and only when the program holds such a call again; a result is reused only while the
// names still stand for the same series, and let go after its last call.
class CallMemo {
 public:
  explicit CallMemo(const ir::Program& program);

  // Find gives the kept result of call `e` over `args`, or none (a call that does not take part,
  // or made over other series).
  std::shared_ptr<const value::FloatSeries> Find(const ir::Expr& e,
                                                 std::span<const std::shared_ptr<const value::FloatSeries>> args);
  // Keep records the result of call `e` over `args` for the calls of the same text after it.
  void Keep(const ir::Expr& e, std::span<const std::shared_ptr<const value::FloatSeries>> args,
            std::shared_ptr<const value::FloatSeries> result);
  // TakesPart: whether call `e` is one of the repeated calls.
  bool TakesPart(const ir::Expr& e) const { return slotOf_.contains(e.Id); }

 private:
  struct Slot {
    int64_t Left = 0;  // calls of this text not made yet
    // Args holds the argument series of the kept result, which Find compares by pointer.
    std::vector<std::shared_ptr<const value::FloatSeries>> Args;
    // Result is empty until the first Keep, and empty again once the slot is cleared.
    std::shared_ptr<const value::FloatSeries> Result;
  };
  // Only calls whose text occurs at least twice appear here, each mapped to the slot index shared
  // by that text.
  std::unordered_map<uint32_t, size_t> slotOf_;  // by node Id
  std::vector<Slot> slots_;
};

CallMemo::CallMemo(const ir::Program& program) {
  // Each call that may take part, by its text: the entry, then each argument's name or number.
  std::unordered_map<std::string, std::vector<uint32_t>> calls;
  // An explicit stack walks each statement's tree, so deep expressions do not recurse.
  std::vector<const ir::Expr*> stack;
  for (const ir::Instruction& instruction : program.Instructions) {
    stack.push_back(instruction.Expr);
    while (!stack.empty()) {
      const ir::Expr* e = stack.back();
      stack.pop_back();
      // Null children are skipped here; eval reports them as ErrNilExpression.
      if (e == nullptr) continue;
      switch (e->Kind) {
        case ir::ExprKind::Number:
        case ir::ExprKind::String:
        case ir::ExprKind::Name:
          break;
        case ir::ExprKind::Unary:
          stack.push_back(e->Right);
          break;
        case ir::ExprKind::Binary:
          stack.push_back(e->Left);
          stack.push_back(e->Right);
          break;
        case ir::ExprKind::Call: {
          // The arguments are walked too, so a repeated call nested inside another call is still
          // found.
          stack.insert(stack.end(), e->Args.begin(), e->Args.end());
          const catalog::Entry* entry = ir::BuiltinOf(*e);
          // Only series-form built-ins that dispatch marks as repeatable are keyed; other
          // built-ins and unknown names never get a slot.
          if (entry == nullptr || entry->Form != catalog::Form::Series || !Repeatable(*entry)) break;
          // The text starts with the entry's position, so two different built-ins called with the
          // same arguments never share a key.
          std::string text = std::to_string(entry->Position);
          bool leaves = true;
          for (const ir::Expr* arg : e->Args) {
            if (arg != nullptr && arg->Kind == ir::ExprKind::Name) {
              text.append("|n").append(arg->Name);
            } else if (arg != nullptr && arg->Kind == ir::ExprKind::Number) {
              // Numbers are keyed by their bit pattern, so equal values with equal bits match,
              // while 0 and -0 do not.
              text.append("|#").append(std::to_string(std::bit_cast<uint64_t>(arg->Number)));
            } else {
              // Any other argument (an expression, a string or a missing node) leaves the call
              // out, since its series cannot be identified before evaluation.
              leaves = false;
              break;
            }
          }
          if (leaves) calls[std::move(text)].push_back(e->Id);
          break;
        }
      }
    }
  }
  for (const auto& [text, ids] : calls) {
    // A text seen only once gains nothing from being kept. For example, STD(CLOSE, 20) written
    // twice gives one slot with Left 2.
    if (ids.size() < 2) continue;
    for (const uint32_t id : ids) slotOf_.emplace(id, slots_.size());
    // Left starts at the number of calls of this text in the program, and each Find hit or Keep
    // counts one down.
    slots_.push_back(Slot{.Left = static_cast<int64_t>(ids.size())});
  }
}

std::shared_ptr<const FloatSeries> CallMemo::Find(const ir::Expr& e,
                                                  std::span<const std::shared_ptr<const FloatSeries>> args) {
  const auto at = slotOf_.find(e.Id);
  if (at == slotOf_.end()) return nullptr;
  Slot& slot = slots_[at->second];
  // A hit needs a kept result and the same number of argument series, each the same pointer; a
  // rebound name or an unshared argument misses.
  const bool same = slot.Result && std::ranges::equal(slot.Args, args, [](const auto& kept, const auto& given) {
                      return given != nullptr && kept.get() == given.get();
                    });
  if (!same) return nullptr;
  std::shared_ptr<const FloatSeries> result = slot.Result;
  // For example, with Left 2 the first call misses and its Keep brings Left to 1; the second call
  // hits here, Left reaches 0, and emptying the slot drops the memo's hold on the result.
  if (--slot.Left <= 0) slot = Slot{};  // its last call: nothing more to keep
  return result;
}

void CallMemo::Keep(const ir::Expr& e, std::span<const std::shared_ptr<const FloatSeries>> args,
                    std::shared_ptr<const FloatSeries> result) {
  const auto at = slotOf_.find(e.Id);
  if (at == slotOf_.end()) return;
  Slot& slot = slots_[at->second];
  // The call that just computed is counted first. If it was the last call, or an argument has no
  // shared series to compare later, nothing is kept.
  if (--slot.Left <= 0 || std::ranges::any_of(args, [](const auto& arg) { return arg == nullptr; })) {
    slot.Args.clear();
    slot.Result.reset();
    return;
  }
  // A miss overwrites any earlier result, so after a name is rebound, the results over the newer
  // series are kept.
  slot.Args.assign(args.begin(), args.end());
  slot.Result = std::move(result);
}

// ---- eval -------------------------------------------------------------------------------------

namespace {

// TESTSKIP fails with errTestSkip when its condition's last bar is non-zero; otherwise it yields
// an all-valid zero column of the run's length.
common::Result<Operand> evalTestSkip(const ir::Expr& e, const Scope& scope) {
  if (e.Args.size() != 1) return common::Fail(common::Error("TESTSKIP expects 1 argument"));
  const Operand condition = TR_TRY(eval(e.Args[0], scope));
  const FloatSeries& c = *condition;
  // Only the last bar decides; an empty series or an invalid last value is an ordinary error, not
  // a skip.
  if (c.Values.empty() || !c.Present(c.Values.size() - 1)) {
    return common::Fail(common::Error("TESTSKIP condition has no valid last value"));
  }
  if (c.Values.back() != 0) return common::Fail(errTestSkip);
  FloatSeries zero = takeColumn(static_cast<size_t>(scope.Length));
  std::fill(zero.Values.begin(), zero.Values.end(), 0.0);
  std::fill(zero.Valid.begin(), zero.Valid.end(), uint8_t{1});
  return Operand::Owned(std::move(zero));
}

// evalIFC evaluates only the branch that the condition's last bar picks.
common::Result<Operand> evalIFC(const ir::Expr& e, const Scope& scope) {
  if (e.Args.size() != 3) return common::Fail(common::Error("IFC expects 3 arguments"));
  bool taken = false;
  {
    // The condition lives in its own block, so its column returns to the pool before the chosen
    // branch is evaluated.
    const Operand condition = TR_TRY(eval(e.Args[0], scope));
    taken = TR_TRY(functions::IFCCondition(*condition));
  }
  return eval(taken ? e.Args[1] : e.Args[2], scope);
}

// Special forms follow their own rules. Every other call, known or not, first evaluates its
// arguments left to right, so an argument's error is reported before an unknown function is.
common::Result<Operand> evalCall(const ir::Expr& e, const Scope& scope) {
  const catalog::Entry* entry = ir::BuiltinOf(e);
  if (entry != nullptr) {
    switch (entry->Form) {
      case catalog::Form::DataString:
        return Operand::Owned(TR_TRY(evalDataStringCall(e, scope)));
      case catalog::Form::MarketStatistic:
        return Operand::Owned(TR_TRY(evalMarketStatisticCall(e, scope)));
      case catalog::Form::TestSkip:
        return evalTestSkip(e, scope);
      case catalog::Form::Conditional:
        return evalIFC(e, scope);
      case catalog::Form::Series:
      // These forms fall through to the general path below.
      case catalog::Form::DrawStickLine:
      case catalog::Form::DrawIcon:
      case catalog::Form::DrawText:
      case catalog::Form::Refused:
        break;
    }
  }

  std::vector<Operand> args;
  args.reserve(e.Args.size());
  for (const ir::Expr* arg : e.Args) args.push_back(TR_TRY(eval(arg, scope)));
  // These raw pointers point into `args`, whose operands must stay alive until callEntry has
  // returned.
  std::vector<const FloatSeries*> series;
  series.reserve(args.size());
  for (const Operand& arg : args) series.push_back(&*arg);
  if (entry == nullptr) return common::Fail(common::Errorf("unknown function %s", e.Name));
  // Without a memo, or for a call that is not repeated, the result is a fresh owned column.
  if (scope.Calls == nullptr || !scope.Calls->TakesPart(e)) {
    return Operand::Owned(
        TR_TRY(callEntry(*entry, series, scope.MaxPeriod, scope.Times, scope.Execution, scope.Env)));
  }
  // Names and numbers are shared series, so the arguments are known by their series.
  std::vector<std::shared_ptr<const FloatSeries>> shared;
  shared.reserve(args.size());
  // When Constants is absent, a number argument is owned and its Shared() is empty, so Keep
  // declines to store the result.
  for (const Operand& arg : args) shared.push_back(arg.Shared());
  // A hit hands back the kept series itself, without calling the built-in.
  if (auto kept = scope.Calls->Find(e, shared)) return Operand::Shared(std::move(kept));
  // The result is shared so that the memo and the returned operand hold the same column.
  auto result =
      shareColumn(TR_TRY(callEntry(*entry, series, scope.MaxPeriod, scope.Times, scope.Execution, scope.Env)));
  scope.Calls->Keep(e, shared, result);
  return Operand::Shared(std::move(result));
}

}  // namespace

// Literals and names yield shared operands, operators write into a fresh pooled column, and calls
// go through evalCall.
common::Result<Operand> eval(const ir::Expr* expr, const Scope& scope) {
  if (expr == nullptr) return common::Fail(ErrNilExpression);
  const ir::Expr& e = *expr;
  switch (e.Kind) {
    case ir::ExprKind::Number: {
      std::shared_ptr<const FloatSeries>* cached = nullptr;
      if (scope.Constants != nullptr) {
        // operator[] inserts an empty entry the first time a bit pattern is seen, and that entry
        // is filled below; 0.0 and -0.0 get separate columns.
        cached = &(*scope.Constants)[std::bit_cast<uint64_t>(e.Number)];
        if (*cached) return Operand::Shared(*cached);
      }
      FloatSeries out = takeColumn(static_cast<size_t>(scope.Length));
      std::fill(out.Values.begin(), out.Values.end(), e.Number);
      std::fill(out.Valid.begin(), out.Valid.end(), uint8_t{1});
      // Without a constants table, each literal gets its own owned column, which is recycled once
      // its parent is done with it.
      if (cached == nullptr) return Operand::Owned(std::move(out));
      *cached = shareColumn(std::move(out));
      return Operand::Shared(*cached);
    }
    case ir::ExprKind::String:
      return common::Fail(common::Error("string values are only valid for supported text drawing functions"));
    case ir::ExprKind::Name: {
      // A name shares the environment's series, with no copy.
      const auto found = scope.Env.find(std::string(e.Name));
      if (found == scope.Env.end()) return common::Fail(common::Errorf("unknown variable %s", e.Name));
      return Operand::Shared(found->second);
    }
    case ir::ExprKind::Unary: {
      const Operand operand = TR_TRY(eval(e.Right, scope));
      // The output column takes the operand's length, and UnaryInto fills it in place.
      Operand out = Operand::Owned(takeColumn(operand->Values.size()));
      TR_TRY(functions::UnaryInto(e.Op, *operand, out.Column()));
      return out;
    }
    case ir::ExprKind::Binary: {
      const Operand left = TR_TRY(eval(e.Left, scope));
      const Operand right = TR_TRY(eval(e.Right, scope));
      // Both operands stay alive while BinaryInto writes into a column sized by the left one.
      Operand out = Operand::Owned(takeColumn(left->Values.size()));
      TR_TRY(functions::BinaryInto(e.Op, *left, *right, out.Column()));
      return out;
    }
    case ir::ExprKind::Call:
      return evalCall(e, scope);
  }
  // Reached only for a Kind outside the cases above.
  return common::Fail(common::Errorf("unsupported expression kind %s", ir::Name(e.Kind)));
}

common::Result<FloatSeries> evalSeries(const ir::Expr* expr, const Scope& scope) {
  Operand value = TR_TRY(eval(expr, scope));
  return std::move(value).Take();
}

// ---- the driver ------------------------------------------------------------------------------

namespace {

// extendedVariables: the program's dialect builds the further built-in variables ("tdx").
bool extendedVariables(const ir::Program& program) {
  const catalog::Dialect* language = catalog::DialectOf(program.Dialect);
  return language != nullptr && language->ExtendedVariables;
}

// These name sets are built once and are used to ask whether a program names any of their members.
const NameSet kCalendarNames(catalog::kCalendarVariables.begin(), catalog::kCalendarVariables.end());
const NameSet kBarPositionNames(catalog::kBarPositionVariables.begin(), catalog::kBarPositionVariables.end());
const NameSet kMarketExtraNames(catalog::kMarketExtraVariables.begin(), catalog::kMarketExtraVariables.end());
const NameSet kZstjj{std::string(catalog::kZstjjVariable)};

// tdxMarketEnvironment: the market names of every dialect, and the further market names of "tdx" that
// the program uses. Those cannot fail, so leaving out the unused ones changes nothing but the
// time: the calendar fields alone cost more than a typical formula.
Environment tdxMarketEnvironment(const ir::Program& program, const market::MarketData& data) {
  Environment env = marketEnvironment(data, "");
  const NameSet used = namesUsed(program, kMarketExtraNames);
  // AMO is bound to the same series as AMOUNT, not to a copy.
  if (used.contains("AMO")) env.emplace("AMO", env.at("AMOUNT"));
  if (used.contains("DRAWNULL")) {
    env.emplace("DRAWNULL",
                std::make_shared<const FloatSeries>(value::NewSeries(static_cast<int64_t>(data.Time.size()))));
  }
  // Calendar and bar-position fields are built only when the program names one of them.
  if (programUsesName(program, kCalendarNames)) addFields(env, calendarEnvironment(data.Time));
  if (programUsesName(program, kBarPositionNames)) {
    addFields(env, barPositionEnvironment(static_cast<int64_t>(data.Time.size())));
  }
  return env;
}
const NameSet kDaysToToday{std::string(catalog::kDaysToTodayVariable)};

// addTdxVariables adds the optional built-in variables that a "tdx" program names, in order;
// the first failure is returned unchanged.
common::Result<void> addTdxVariables(Environment& env, const ir::Program& program, const market::MarketData& data,
                                     const ExecutionContext& execution, bool withZstjj) {
  // ZSTJJ needs both the caller's consent and a mention in the program; like DAYSTOTODAY, it
  // replaces any earlier binding of the same name.
  if (withZstjj && programUsesName(program, kZstjj)) {
    FloatSeries series = TR_TRY(zstjj(data, execution.Period, execution.InstrumentVolumeUnit));
    env.insert_or_assign("ZSTJJ", std::make_shared<const FloatSeries>(std::move(series)));
  }
  if (programUsesName(program, kDaysToToday)) {
    // DAYSTOTODAY reads the execution clock passed in through `execution`.
    env.insert_or_assign("DAYSTOTODAY", std::make_shared<const FloatSeries>(daysToToday(data.Time, execution.Clock())));
  }
  if (programUsesName(program, capabilityFieldNames)) {
    addFields(env, TR_TRY(capabilityEnvironment(program, data.Time, execution)));
  }
  if (programUsesName(program, executionFieldNames)) {
    // Naming a trading-session field when the context has no sessions fails before this group's
    // fields are added; the fields added above stay in `env`.
    if (execution.TradingSessions.empty() && programUsesName(program, tradingSessionFieldNames)) {
      return common::Fail(ErrTradingSessionsRequired);
    }
    addFields(env, TR_TRY(executionEnvironment(static_cast<int64_t>(data.Time.size()), execution)));
  }
  if (programUsesName(program, periodFieldNames)) {
    addFields(env, TR_TRY(periodEnvironment(data.Time, execution.Period)));
  }
  return {};
}

}  // namespace

plot::Plot outputPlot(const ir::Instruction& instruction, const FloatSeries& value, std::span<const int64_t> times,
                      std::string_view defaultPane) {
  // plotOptions turns the statement's modifiers into kind, pane and style, given defaultPane.
  PlotOptions options = plotOptions(instruction.Modifiers, defaultPane);
  plot::Plot out;
  // The statement name serves as both ID and display name, and times and values are copied so that
  // the plot owns its data.
  out.ID = instruction.Name;
  out.Name = instruction.Name;
  out.Kind = std::move(options.Kind);
  out.Pane = std::move(options.Pane);
  out.Time.assign(times.begin(), times.end());
  out.Series = value.Clone();
  out.Style = std::move(options.Style);
  return out;
}

common::Result<Environment> variableEnvironment(const ir::Program& program, const market::MarketData& data,
                                                const ExecutionContext& execution, bool withZstjj) {
  // Dialects without extended variables get only the market names of their dialect.
  if (!extendedVariables(program)) return marketEnvironment(data, program.Dialect);
  Environment env = tdxMarketEnvironment(program, data);
  TR_TRY(addTdxVariables(env, program, data, execution, withZstjj));
  return env;
}

bool usesExecutionFields(const ir::Program& program) {
  // Each of these is false for a dialect without extended variables, whatever names the program
  // uses.
  return extendedVariables(program) && programUsesName(program, executionFieldNames);
}
bool usesPeriodFields(const ir::Program& program) {
  return extendedVariables(program) && programUsesName(program, periodFieldNames);
}
bool usesCapabilityFields(const ir::Program& program) {
  return extendedVariables(program) && programUsesName(program, capabilityFieldNames);
}

common::Result<Result> ExecuteWithContext(const ir::Program& program, const market::MarketData& data, int64_t maxPeriod,
                                          const ExecutionContext& given) {
  // Data is validated and cancellation checked once, before any work; the statement loop itself
  // does not check cancellation again.
  TR_TRY(market::Validate(data));
  if (auto ended = given.Context.Err()) return common::Fail(*ended);
  // Every time-based field of the run reads this one snapshot of the clock.
  const ExecutionContext execution = snapshotExecutionClock(given);
  Environment env = TR_TRY(variableEnvironment(program, data, execution, true));

  Result result;
  result.Dialect = program.Dialect;
  // Both caches live only for this run, and the Scope points at them.
  std::unordered_map<uint64_t, std::shared_ptr<const FloatSeries>> constants;
  CallMemo calls(program);
  const Scope scope{env, static_cast<int64_t>(data.Time.size()), maxPeriod, data.Time, execution, &constants, &calls};
  for (const ir::Instruction& instruction : program.Instructions) {
    // Each statement is first tried as a drawing; an empty optional means it is an ordinary
    // expression.
    auto drawing = evalDrawing(instruction, scope);
    if (!drawing) {
      // TESTSKIP ends the run without an error, and the plots and values computed so far are
      // returned.
      if (common::Is(drawing.error(), errTestSkip)) break;
      return common::Fail(common::Wrap(instruction.Name, std::move(drawing.error())));
    }
    if (*drawing) {
      // A drawing adds a plot but no value and no binding in the environment.
      result.Plots.push_back(std::move(**drawing));
      continue;
    }
    auto value = eval(instruction.Expr, scope);
    if (!value) {
      if (common::Is(value.error(), errTestSkip)) break;
      return common::Fail(common::Wrap(instruction.Name, std::move(value.error())));
    }
    std::shared_ptr<const FloatSeries> stored = std::move(*value).Share();
    if (instruction.Kind == ir::InstructionKind::Output) {
      result.Plots.push_back(outputPlot(instruction, *stored, data.Time, execution.DefaultPane));
    }
    // Binding the name lets later statements read this series. A rebinding changes the pointer, so
    // memo entries made over the old series stop matching.
    env.insert_or_assign(instruction.Name, stored);
    result.Values.insert_or_assign(instruction.Name, std::move(stored));
  }
  // A statement that is just a market name shares the caller's column, which the result must
  // not outlive: only those get a copy of their own.
  std::map<const FloatSeries*, std::shared_ptr<const FloatSeries>> copies;
  for (auto& [name, series] : result.Values) {
    // Only a pointer with no owner (use count zero) is copied; owned results are kept as they are.
    if (series.use_count() != 0) continue;
    // Copies are keyed by the borrowed column, so two statements such as A:=CLOSE and B:=CLOSE
    // share one copy.
    auto& copy = copies[series.get()];
    if (!copy) copy = std::make_shared<const FloatSeries>(series->Clone());
    series = copy;
  }
  return result;
}

void JsonWrite(common::json::Writer& w, const Result& r) {
  w.BeginObject();
  w.Key("dialect");
  w.String(r.Dialect);
  w.Key("plots");
  if (r.Plots.empty()) {
    w.Null();
  } else {
    common::json::WriteValue(w, r.Plots);
  }
  w.Key("values");
  w.BeginObject();
  // Values are written in name order, the order std::map keeps them in.
  for (const auto& [name, series] : r.Values) {
    w.Key(name);
    common::json::WriteValue(w, *series);
  }
  w.EndObject();
  w.EndObject();
}

}  // namespace runtime
