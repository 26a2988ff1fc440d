/*
 * Evaluates a compiled program on one new bar, threading an AppendState through every expression
 * so that stateful calls continue from the bars before. ExecuteAppendPoint checks the one-bar
 * input, starts a working copy of the given state, builds the variable environment and adds TR. It
 * then runs each instruction in order and binds each result in the environment, so later
 * instructions can name it. evalAppend recurses over the expression tree. A builtin that has a
 * one-bar step from appendStepOf runs that step; any other call evaluates its arguments and goes
 * to the whole-series callEntry.
 */
#include "formula/runtime/append.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "formula/functions/common/elementwise.h"
#include "formula/runtime/append_steps.h"
#include "formula/runtime/clock.h"
#include "formula/runtime/dispatch.h"
#include "formula/runtime/drawing.h"

namespace runtime {

using value::FloatSeries;

namespace {

// Number literals become a one-slot series that holds the value and is marked valid on every bar.
FloatSeries constant(double v) {
  FloatSeries out = value::NewSeries(1);
  out.Values[0] = v;
  out.Valid[0] = 1;
  return out;
}

}  // namespace

AppendState NewAppendState() { return AppendState{}; }

common::Result<FloatSeries> evalAppend(const ir::Expr* expr, const Environment& env, int64_t maxPeriod,
                                       std::span<const int64_t> times, AppendState& state,
                                       const ExecutionContext& execution) {
  if (expr == nullptr) return common::Fail(ErrNilExpression);
  const ir::Expr& e = *expr;
  switch (e.Kind) {
    case ir::ExprKind::Number:
      return constant(e.Number);
    case ir::ExprKind::String:
      return common::Fail(common::Error("string values are only valid for supported text drawing functions"));
    case ir::ExprKind::Name: {
      const auto found = env.find(std::string(e.Name));
      if (found == env.end()) return common::Fail(common::Errorf("unknown variable %s", e.Name));
      // The variable's Clone() is returned by value; the environment keeps its shared entry.
      return found->second->Clone();
    }
    case ir::ExprKind::Unary: {
      const FloatSeries operand = TR_TRY(evalAppend(e.Right, env, maxPeriod, times, state, execution));
      FloatSeries out = value::NewSeries(1);
      TR_TRY(functions::UnaryInto(e.Op, operand, out));
      return out;
    }
    case ir::ExprKind::Binary: {
      const FloatSeries left = TR_TRY(evalAppend(e.Left, env, maxPeriod, times, state, execution));
      const FloatSeries right = TR_TRY(evalAppend(e.Right, env, maxPeriod, times, state, execution));
      FloatSeries out = value::NewSeries(1);
      TR_TRY(functions::BinaryInto(e.Op, left, right, out));
      return out;
    }
    case ir::ExprKind::Call: {
      const catalog::Entry* entry = ir::BuiltinOf(e);
      if (entry != nullptr) {
        // A builtin with a step evaluates its own arguments and advances its own state, so its
        // arguments are not evaluated here first.
        if (const AppendStep step = appendStepOf(*entry)) return step(e, env, maxPeriod, times, state, execution);
      }
      std::vector<FloatSeries> args;
      args.reserve(e.Args.size());
      // Every argument is evaluated before the unknown-name check. So nested stateful calls still
      // advance, and an argument's error is reported ahead of "unknown function".
      for (const ir::Expr* arg : e.Args) args.push_back(TR_TRY(evalAppend(arg, env, maxPeriod, times, state, execution)));
      std::vector<const FloatSeries*> series;
      series.reserve(args.size());
      for (const FloatSeries& arg : args) series.push_back(&arg);
      if (entry == nullptr) return common::Fail(common::Errorf("unknown function %s", e.Name));
      // Builtins without a step run their whole-series kernel on the one-slot argument series.
      return callEntry(*entry, series, maxPeriod, times, execution, env);
    }
  }
  // Reached only for a Kind that none of the cases above handles.
  return common::Fail(common::Errorf("unsupported expression kind %s", ir::Name(e.Kind)));
}

void appendTrueRange(Environment& env, AppendState& state, const market::MarketData& data) {
  FloatSeries tr = value::NewSeries(1);
  // TR stays absent unless the bar has both a valid high and a valid low. Example: high 10, low 8,
  // previous close 12 gives max(2, |10-12|, |8-12|) = 4.
  if (!data.High.Valid.empty() && data.High.Valid[0] != 0 && data.Low.Valid[0] != 0) {
    const double high = data.High.Values[0];
    const double low = data.Low.Values[0];
    double range = high - low;
    if (state.previousClose.valid) {
      const double close = state.previousClose.value;
      range = std::max(range, std::max(std::abs(high - close), std::abs(low - close)));
    }
    tr.Set(0, range);
  }
  env.insert_or_assign("TR", std::make_shared<const FloatSeries>(std::move(tr)));
  // The close is remembered with its flag even when TR is absent, so the next bar widens against
  // it.
  if (!data.Close.Values.empty()) state.previousClose = {data.Close.Values[0], data.Close.Valid[0] != 0};
}

common::Result<AppendPoint> ExecuteAppendPoint(const ir::Program* program, const market::MarketData& data,
                                               int64_t maxPeriod, ExecutionContext given, const AppendState* state) {
  if (program == nullptr) return common::Fail("program is nil");
  TR_TRY(market::Validate(data));
  if (data.Time.size() != 1) return common::Fail("append execution expects exactly one bar");
  // The context is checked after the clock snapshot, so an ended context fails before any work.
  const ExecutionContext execution = snapshotExecutionClock(std::move(given));
  if (auto ended = execution.Context.Err()) return common::Fail(*ended);

  // The working state shares everything with the given one until a step writes.
  AppendPoint point{{}, state != nullptr ? *state : NewAppendState()};
  // Only `working` is written. Its tables start shared and unowned, so each first Put copies the
  // table, and the caller's state keeps its old contents.
  AppendState& working = point.Next;
  Environment env = TR_TRY(variableEnvironment(*program, data, execution, false));
  // TR goes in before any instruction so every expression can read it; this call also sets
  // working.previousClose for the next push.
  appendTrueRange(env, working, data);

  Result& result = point.Result;
  result.Dialect = program->Dialect;
  for (const ir::Instruction& instruction : program->Instructions) {
    if (isDrawing(instruction)) {
      // A drawing instruction adds a plot but binds no name in env or Values.
      auto drawing = buildDrawingPlot(instruction, data.Time, execution.DefaultPane, [&](const ir::Expr* e) {
        return evalAppend(e, env, maxPeriod, data.Time, working, execution);
      });
      if (!drawing) return common::Fail(common::Wrap(instruction.Name, std::move(drawing.error())));
      result.Plots.push_back(std::move(*drawing));
      continue;
    }
    auto value = evalAppend(instruction.Expr, env, maxPeriod, data.Time, working, execution);
    if (!value) return common::Fail(common::Wrap(instruction.Name, std::move(value.error())));
    auto stored = std::make_shared<const FloatSeries>(std::move(*value));
    if (instruction.Kind == ir::InstructionKind::Output) {
      result.Plots.push_back(outputPlot(instruction, *stored, data.Time, execution.DefaultPane));
    }
    // The name is bound only after its own evaluation, so only later instructions see it; a
    // repeated name replaces the earlier binding.
    env.insert_or_assign(instruction.Name, stored);
    result.Values.insert_or_assign(instruction.Name, std::move(stored));
  }
  // Every failure above returns without a point, so the caller resumes from the state it passed
  // in.
  return point;
}

}  // namespace runtime
