/*
 * Turns a drawing statement into a plot record. evalDrawing asks isDrawing whether the
 * instruction's expression is a call bound to a drawing entry. It then hands buildDrawingPlot a
 * callback that evaluates each argument with evalSeries in the run's scope. buildDrawingPlot picks
 * a branch by the entry's form, checks the argument shape, evaluates the arguments left to right,
 * validates the icon types or the text length, and fills the plot. Any failing step returns its
 * error at once, so no later argument is evaluated.
 */
#include "formula/runtime/drawing.h"

#include <cmath>
#include <string>

#include "common/format.h"
#include "common/utf8.h"
#include "formula/runtime/plotoptions.h"

namespace runtime {

using value::FloatSeries;

namespace {

// Compared with the code-point count from drawingText, not the byte length: 250 three-byte
// characters (750 bytes) fit, but 251 ASCII letters do not.
constexpr size_t kMaxTextCharacters = 250;

// drawingText: the literal with each invalid byte replaced by U+FFFD and "&" by a line feed,
// and its length in code points.
std::pair<std::string, size_t> drawingText(std::string_view literal) {
  std::string out;
  size_t characters = 0;
  // Each pass consumes one decoded unit and counts it once, whether it is copied, replaced or
  // turned into a line feed; "A&B" yields "A\nB" with a count of 3.
  for (std::string_view rest = literal; !rest.empty();) {
    const common::DecodedRune r = common::DecodeRune(rest);
    const auto width = static_cast<size_t>(r.width);
    // Only a one-byte error counts as an invalid byte; a U+FFFD written in the literal decodes at
    // its full width and falls to the copy branch.
    if (r.rune == common::kRuneError && width == 1) {
      out += "\xEF\xBF\xBD";  // an invalid byte; a written U+FFFD is three bytes wide
    } else if (rest.front() == '&') {
      out += '\n';
    } else {
      out.append(rest.substr(0, width));
    }
    rest.remove_prefix(width);
    ++characters;
  }
  return {std::move(out), characters};
}

// Fails on the first bar, in order, whose condition is present and nonzero but whose type is
// absent, fractional, outside 1..51, or past the end of the type series.
common::Result<void> checkIconTypes(const FloatSeries& condition, const FloatSeries& types) {
  for (size_t i = 0; i < condition.Values.size(); ++i) {
    // A flagged condition counts even when its value is NaN, which is not 0.
    if (condition.Valid[i] == 0 || condition.Values[i] == 0) continue;
    // whole is false past the end of types or where the type is absent, and the short-circuit
    // below then fails before Values[i] is read there.
    const bool whole = i < types.Values.size() && types.Present(i) && types.Values[i] == std::trunc(types.Values[i]);
    if (!whole || types.Values[i] < 1 || types.Values[i] > 51) {
      return common::Fail(common::Errorf("DRAWICON TYPE at bar %d must be an integer from 1 to 51", i));
    }
  }
  return {};
}

}  // namespace

bool isDrawing(const ir::Instruction& instruction) {
  const ir::Expr* e = instruction.Expr;
  if (e == nullptr || e->Kind != ir::ExprKind::Call) return false;
  const catalog::Entry* entry = ir::BuiltinOf(*e);
  return entry != nullptr && catalog::IsDrawing(entry->Form);
}

common::Result<plot::Plot> buildDrawingPlot(const ir::Instruction& instruction, std::span<const int64_t> times,
                                            std::string_view defaultPane, const Evaluate& evaluate) {
  const PlotOptions options = plotOptions(instruction.Modifiers, defaultPane);
  const ir::Expr& call = *instruction.Expr;
  const auto& args = call.Args;
  const catalog::Entry* entry = ir::BuiltinOf(call);
  // A call without a catalog entry takes the DRAWTEXT branch and its checks.
  const catalog::Form form = entry != nullptr ? entry->Form : catalog::Form::DrawText;
  plot::Plot out;
  out.ID = instruction.Name;
  out.Name = call.Name;
  out.Pane = options.Pane;
  out.Style = options.Style;

  if (form == catalog::Form::DrawStickLine) {
    // The count is checked before any evaluation; the five arguments are then evaluated in the
    // order condition, base, price, width, empty.
    if (args.size() != 5) return common::Fail(common::Error("STICKLINE expects 5 arguments"));
    FloatSeries condition = TR_TRY(evaluate(args[0]));
    FloatSeries base = TR_TRY(evaluate(args[1]));
    FloatSeries price = TR_TRY(evaluate(args[2]));
    FloatSeries width = TR_TRY(evaluate(args[3]));
    FloatSeries empty = TR_TRY(evaluate(args[4]));
    out.Kind = plot::kStickLine;
    out.Series = std::move(price);
    out.Condition = std::move(condition);
    out.BaseSeries = std::move(base);
    out.Width = std::move(width);
    out.Empty = std::move(empty);
  } else if (form == catalog::Form::DrawIcon) {
    if (args.size() != 3) return common::Fail(common::Error("DRAWICON expects 3 arguments"));
    FloatSeries condition = TR_TRY(evaluate(args[0]));
    FloatSeries price = TR_TRY(evaluate(args[1]));
    FloatSeries type = TR_TRY(evaluate(args[2]));
    // Runs only after all three evaluations, so an argument's own error is reported before a type
    // error.
    TR_TRY(checkIconTypes(condition, type));
    out.Kind = plot::kIcon;
    out.Series = std::move(price);
    out.Condition = std::move(condition);
    out.IconType = std::move(type);
  } else {
    // The third argument must be a string literal node, even when three arguments are given.
    if (args.size() != 3 || args[2] == nullptr || args[2]->Kind != ir::ExprKind::String) {
      return common::Fail(common::Error("DRAWTEXT expects condition, price, and a string literal"));
    }
    FloatSeries condition = TR_TRY(evaluate(args[0]));
    FloatSeries price = TR_TRY(evaluate(args[1]));
    // The text comes from the literal itself, so only condition and price go through evaluate.
    auto [text, characters] = drawingText(args[2]->Text);
    if (characters > kMaxTextCharacters) return common::Fail(common::Error("DRAWTEXT text exceeds 250 characters"));
    out.Kind = plot::kText;
    out.Series = std::move(price);
    out.Condition = std::move(condition);
    out.Text = std::move(text);
  }
  out.Time.assign(times.begin(), times.end());
  return out;
}

common::Result<std::optional<plot::Plot>> evalDrawing(const ir::Instruction& instruction, const Scope& scope) {
  if (!isDrawing(instruction)) return std::optional<plot::Plot>();
  // Success is wrapped so that the caller can tell a drawing from a non-drawing instruction
  // (nullopt).
  plot::Plot built = TR_TRY(buildDrawingPlot(instruction, scope.Times, scope.Execution.DefaultPane,
                                             [&](const ir::Expr* e) { return evalSeries(e, scope); }));
  return std::optional<plot::Plot>(std::move(built));
}

}  // namespace runtime
