/*
 * Exercises buildDrawingPlot on hand-built IR. The Drawing fixture makes a call node whose
 * argument nodes stand for fixed series. Its evaluator returns the series stored for a node's Id
 * and counts the calls. The tests check that shape errors come before any evaluation, and that
 * DRAWICON types are validated only where the condition is present and nonzero. They also check
 * how DRAWTEXT literals are rewritten and measured in code points.
 */
#include "formula/runtime/drawing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "formula/runtime/runtime_testing.h"

namespace runtime {
namespace {

using testing::Dump;
using testing::S;

using testing::_;

// Drawing builds a drawing instruction over argument nodes that stand for the given series; the
// evaluations are counted.
struct Drawing {
  ir::Program program;
  ir::Instruction instruction;
  std::vector<value::FloatSeries> series;  // by node Id
  int evaluated = 0;

  Drawing(std::string name, std::vector<value::FloatSeries> args, std::optional<std::string> text = std::nullopt) {
    ir::Expr& call = program.NewExpr(ir::ExprKind::Call, {});
    call.Name = program.Intern(name);
    // Sized two past the argument count; each argument's series is stored at its node's Id, which
    // Build's evaluator reads back.
    series.resize(args.size() + 2);
    std::vector<const ir::Expr*> nodes;
    for (auto& a : args) {
      ir::Expr& node = program.NewExpr(ir::ExprKind::Name, {});
      series[node.Id] = std::move(a);
      nodes.push_back(&node);
    }
    // The literal goes last, as DRAWTEXT's third argument; buildDrawingPlot reads its Text and
    // never passes it to evaluate.
    if (text) {
      ir::Expr& literal = program.NewExpr(ir::ExprKind::String, {});
      literal.Text = program.Intern(*text);
      nodes.push_back(&literal);
    }
    program.SetArgs(call, nodes);
    instruction.Name = "$DRAW_0";
    instruction.Expr = &call;
  }

  common::Result<plot::Plot> Build() {
    // Three bar times, matching the three-value series the tests use.
    const std::vector<int64_t> times(series.empty() ? 0 : 3, 0);
    return buildDrawingPlot(instruction, times, "", [this](const ir::Expr* e) -> common::Result<value::FloatSeries> {
      // The count lets a test assert that no argument was evaluated before a shape error.
      ++evaluated;
      return series[e->Id];
    });
  }
};

TEST(Drawing, CountsAreCheckedBeforeEvaluating) {
  const auto x = S({1, 2, 3});
  Drawing stick("STICKLINE", {x, x, x, x});
  auto failed = stick.Build();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "STICKLINE expects 5 arguments");
  // Four arguments fail the count before any of them is evaluated.
  EXPECT_EQ(stick.evaluated, 0);

  Drawing icon("DRAWICON", {x, x});
  EXPECT_EQ(icon.Build().error().Message(), "DRAWICON expects 3 arguments");
  // Three numeric arguments are refused because the third is not a string literal node.
  Drawing textAsNumber("DRAWTEXT", {x, x, x});
  EXPECT_EQ(textAsNumber.Build().error().Message(), "DRAWTEXT expects condition, price, and a string literal");
  Drawing twoArgs("DRAWTEXT", {x, x});
  EXPECT_EQ(twoArgs.Build().error().Message(), "DRAWTEXT expects condition, price, and a string literal");
  EXPECT_EQ(twoArgs.evaluated, 0);
}

TEST(Drawing, IconTypesAreCheckedWhereTheConditionHolds) {
  value::FloatSeries nanCondition = S({0, 0, 0});
  // A present NaN is not 0, so bar 1 counts as flagged and its absent type fails.
  nanCondition.Values[1] = std::nan("");
  nanCondition.Valid[1] = 1;
  // In the first two cases every bad type sits on a bar whose condition is 0 or absent, so they
  // pass. In the rest, the first offending bar in order is named, including an absent type.
  const struct {
    value::FloatSeries condition;
    value::FloatSeries type;
    std::string want;
  } cases[] = {
      {S({0, 1, 1}), S({52, 51, 1}), ""},
      {S({_, 0, 1}), S({0, 2.5, 7}), ""},
      {S({1, 1, 1}), S({1, 52, 1}), "DRAWICON TYPE at bar 1 must be an integer from 1 to 51"},
      {S({0, 0, 1}), S({1, 1, 0}), "DRAWICON TYPE at bar 2 must be an integer from 1 to 51"},
      {S({1, 1, 1}), S({1, 2.5, 1}), "DRAWICON TYPE at bar 1 must be an integer from 1 to 51"},
      {S({1, 1, 1}), S({_, 1, 1}), "DRAWICON TYPE at bar 0 must be an integer from 1 to 51"},
      {nanCondition, S({1, _, 1}), "DRAWICON TYPE at bar 1 must be an integer from 1 to 51"},
  };
  for (const auto& c : cases) {
    Drawing icon("DRAWICON", {c.condition, S({5, 6, 7}), c.type});
    auto result = icon.Build();
    if (c.want.empty()) {
      ASSERT_TRUE(result) << result.error().Message();
      EXPECT_EQ(result->Kind, "icon");
      ASSERT_TRUE(result->IconType);
      // On success the type series is stored unchanged.
      EXPECT_EQ(Dump(*result->IconType), Dump(c.type));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Message(), c.want);
    }
  }
}

TEST(Drawing, TextLength) {
  std::string chinese;
  std::string replacements;
  // 750 bytes but 250 code points, exactly at the limit, so it passes where 751 bytes of ASCII
  // would not.
  for (int i = 0; i < 250; ++i) {
    chinese += "\xE4\xB8\xAD";  // U+4E2D
    replacements += "\xEF\xBF\xBD";
  }
  const auto x = S({1, 0, 1});
  // The invalid-byte literal is split after \xFF so that 'b' is not read as another hex digit of
  // the escape. \xFF gives one replacement, and the two-byte tail of a three-byte sequence gives
  // two.
  const struct {
    std::string text;
    std::string want;  // the plot's text, or the error
    bool ok;
  } cases[] = {
      {std::string(250, 'a'), std::string(250, 'a'), true},
      {std::string(251, 'a'), "DRAWTEXT text exceeds 250 characters", false},
      {chinese, chinese, true},
      {chinese + "a", "DRAWTEXT text exceeds 250 characters", false},
      {"A&B", "A\nB", true},
      {"a\xFF"
       "b\xE4\xB8",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD",
       true},
      // A surrogate's three bytes are three invalid bytes; a written U+FFFD is kept as it is and
      // counts once, so 250 of them fit.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {replacements, replacements, true},
  };
  for (const auto& c : cases) {
    // Only condition and price are series; the text is passed as the literal.
    Drawing text("DRAWTEXT", {x, x}, c.text);
    auto result = text.Build();
    if (c.ok) {
      ASSERT_TRUE(result) << result.error().Message();
      EXPECT_EQ(result->Text, c.want);
      EXPECT_EQ(result->Kind, "text");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Message(), c.want);
    }
  }
}

}  // namespace
}  // namespace runtime
