/*
 * Checks both analyses two ways: whole sources compiled in the tdx dialect, each with its expected
 * lookback and statefulness, and hand-built nodes fed straight to the per-expression functions.
 * The HandMade fixture allocates every node inside its program_, so the pointers it hands out stay
 * valid while that program does. Every row prints its source or label on failure, so one table run
 * names each failing case.
 */
#include "formula/engine/formula/append_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "formula/engine/formula/program.h"

namespace formula {
namespace {

TEST(AppendAnalysisTest, CompiledPrograms) {
  struct Row {
    std::string source;
    int64_t lookback;
    bool stateful;
  };
  // Lookback 0 means no bound; stateful false means either nothing keeps state, as in "X: C + O;",
  // or some node is not eligible, as with FINDHIGH, whose lookback of 12 still holds.
  const Row rows[] = {
      {"X: C + O;", 1, false},
      {"X: ABS(C - O) + MAX(H, L);", 1, false},
      {"X: HHV(H, 10);", 10, true},
      {"X: REF(C, 3);", 4, true},
      {"X: REF(C, 0);", 1, true},
      {"X: CROSS(C, O);", 2, true},
      {"X: COUNT(C > O, 5);", 5, true},
      {"X: UPNDAY(C, 3);", 4, true},
      {"X: LONGCROSS(C, O, 3);", 4, true},
      {"X: FINDHIGH(H, 2, 10, 1);", 12, false},
      {"X: HHVLLV(H, 0, 5, 2);", 6, false},
      {"X: EXISTR(C > O, 5, 1);", 6, true},
      {"X: EMA(C, 12) + BARSTATUS;", 0, false},
      {"X: TR;", 0, true},
      {"X: EMA(C, 5) + DAYSTOTODAY;", 0, false},
      {"X: C + DAYSTOTODAY;", 1, false},
      {"X: SUM(C, 0);", 0, true},
      {"X: MA(C, 5);", 0, true},
      // A later statement reads an earlier one's lookback and eligibility.
      {"A := REF(C, 2); B: HHV(A, 4);", 6, true},
      {"A := C + O; B: A * 2;", 1, false},
      {"A := REF(C, 2); B: A + BARSTATUS;", 0, false},
      // One ineligible call makes the whole program ineligible.
      {"A: MA(C, 5); B: FINDHIGH(H, 0, 5, 1);", 0, false},
      {"STICKLINE(C > O, O, C, 0.8, 0); X: C;", 1, false},
      {"STICKLINE(C > REF(C, 1), O, C, 0.8, 0);", 2, true},
  };
  for (const Row& row : rows) {
    // Each source is compiled in the tdx dialect with default limits and no parameters.
    const CompileOutput out = Compile(row.source, CompileOptions{.Dialect = "tdx"});
    // A source that fails to compile stops the test and prints its first diagnostic.
    ASSERT_TRUE(out.Program) << row.source << ": " << (out.Diagnostics.empty() ? "" : out.Diagnostics[0].Message);
    EXPECT_EQ(appendProgramLookback(&out.Program->IR()), row.lookback) << row.source;
    EXPECT_EQ(appendStatefulProgram(&out.Program->IR()), row.stateful) << row.source;
  }
  EXPECT_EQ(appendProgramLookback(nullptr), 0);
  EXPECT_FALSE(appendStatefulProgram(nullptr));
}

// Nodes the compiler would refuse or fold, built by hand.
class HandMade : public ::testing::Test {
 protected:
  const ir::Expr* num(double v) {
    // NewExpr returns a node owned by program_, so the pointer stays valid as long as that program
    // does.
    ir::Expr& e = program_.NewExpr(ir::ExprKind::Number, {});
    e.Number = v;
    return &e;
  }
  const ir::Expr* name(std::string n) {
    ir::Expr& e = program_.NewExpr(ir::ExprKind::Name, {});
    e.Name = program_.Intern(n);
    return &e;
  }
  const ir::Expr* text(std::string t) {
    ir::Expr& e = program_.NewExpr(ir::ExprKind::String, {});
    e.Text = program_.Intern(t);
    return &e;
  }
  const ir::Expr* call(std::string n, std::initializer_list<const ir::Expr*> args) {
    ir::Expr& e = program_.NewExpr(ir::ExprKind::Call, {});
    e.Name = program_.Intern(n);
    // Arguments go through SetArgs rather than straight into the node.
    program_.SetArgs(e, std::vector<const ir::Expr*>(args));
    return &e;
  }
  void statement(std::string n, const ir::Expr* expr, std::vector<ir::Modifier> modifiers = {}) {
    // Statements are appended in call order, which is the order both program walks visit them.
    program_.Instructions.push_back(
        ir::Instruction{.Name = std::move(n), .Expr = expr, .Modifiers = std::move(modifiers)});
  }
  ir::Program program_;
};

TEST_F(HandMade, WindowsMustBeIntegralLiterals) {
  const std::map<std::string, int64_t, std::less<>> none;
  struct Row {
    std::string name;
    const ir::Expr* expr;
    int64_t lookback;
    AppendSupport support;
  };
  // With no definitions, REF -1 and MA with a series period are eligible yet unbounded, SUM -1
  // fails its non-negative literal, and HHV 0, 2.5, NaN or three arguments fail both checks; a
  // bare text node has lookback 1 but no support.
  const Row rows[] = {
      {"HHV 0", call("HHV", {name("HIGH"), num(0)}), 0, {}},
      {"HHV 2.5", call("HHV", {name("HIGH"), num(2.5)}), 0, {}},
      {"HHV NaN", call("HHV", {name("HIGH"), num(std::nan(""))}), 0, {}},
      {"HHV three arguments", call("HHV", {name("HIGH"), num(3), num(1)}), 0, {}},
      {"REF -1", call("REF", {name("CLOSE"), num(-1)}), 0, {true, true}},
      {"MA with a series period", call("MA", {name("CLOSE"), name("VOL")}), 0, {true, true}},
      {"SUM -1", call("SUM", {name("CLOSE"), num(-1)}), 0, {}},
      {"SUM 3", call("SUM", {name("CLOSE"), num(3)}), 0, {true, true}},
      {"huge window", call("HHV", {name("HIGH"), num(1e300)}), int64_t{1} << 53, {true, true}},
      {"DRAWTEXT with a text", call("DRAWTEXT", {name("CLOSE"), name("LOW"), text("x")}), 1, {true, false}},
      {"DRAWTEXT without a text", call("DRAWTEXT", {name("CLOSE"), name("LOW"), name("OPEN")}), 1, {}},
      {"text alone", text("x"), 1, {}},
      {"unknown call", call("NOSUCH", {name("CLOSE")}), 0, {}},
      {"batch-only variable", name("ADVANCE"), 1, {}},
      {"pointwise over a stateful argument", call("ABS", {call("EMA", {name("CLOSE"), num(3)})}), 0, {true, true}},
  };
  for (const Row& row : rows) {
    // Both functions run on each row with an empty definitions map.
    EXPECT_EQ(appendExprLookback(row.expr, none), row.lookback) << row.name;
    EXPECT_EQ(appendStatefulExpr(row.expr, none), row.support) << row.name;
  }
}

TEST_F(HandMade, ModifierArgumentsCount) {
  // BARSTATUS appears only in a modifier argument, yet it still makes both the lookback 0 and the
  // program ineligible.
  statement("X", call("EMA", {name("CLOSE"), num(3)}), {ir::Modifier{.Name = "LINETHICK", .Args = {name("BARSTATUS")}}});
  EXPECT_EQ(appendProgramLookback(&program_), 0);
  EXPECT_FALSE(appendStatefulProgram(&program_));

  ir::Program other;
  // Moving in an empty program clears the first statement, so the next one is checked alone.
  program_ = std::move(other);
  statement("X", name("CLOSE"), {ir::Modifier{.Name = "LINETHICK", .Args = {call("REF", {name("CLOSE"), num(4)})}}});
  // The statement reads CLOSE alone (1), but its modifier's REF(CLOSE, 4) needs 1 + 4 = 5, and the
  // larger wins.
  EXPECT_EQ(appendProgramLookback(&program_), 5);
  EXPECT_TRUE(appendStatefulProgram(&program_));
}

TEST_F(HandMade, DeepNestingIsLinear) {
  // Each level reads its argument's lookback once; a walk that re-read it would not finish.
  const ir::Expr* e = name("CLOSE");
  for (int i = 0; i < 200; ++i) e = call("HHV", {e, num(2)});
  statement("X", e);
  // Each HHV with window 2 adds one bar: 1 + 200 × (2 - 1) = 201.
  EXPECT_EQ(appendProgramLookback(&program_), 201);
  EXPECT_TRUE(appendStatefulProgram(&program_));
}

}  // namespace
}  // namespace formula
