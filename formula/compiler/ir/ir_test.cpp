#include "formula/compiler/ir/ir.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace ir {
namespace {

TEST(ProgramTest, DumpShowsEveryPart) {
  Program p;
  p.Dialect = "tdx";
  p.NodeCount = 4;
  p.HasFuture = true;
  Expr& call = p.NewExpr(ExprKind::Call, {});
  call.Name = "REFX";
  call.Future = true;
  call.FutureKind = "direct";
  Expr& text = p.NewExpr(ExprKind::String, {});
  text.Text = "say \"hi\"\n";
  Expr& neg = p.NewExpr(ExprKind::Unary, {});
  neg.Op = Operator::Minus;
  Expr& num = p.NewExpr(ExprKind::Number, {});
  num.Number = 0.25;
  neg.Right = &num;
  p.SetArgs(call, std::array<const Expr*, 2>{&text, &neg});
  Expr& name = p.NewExpr(ExprKind::Name, {});
  name.Name = "C";
  p.Instructions.push_back({InstructionKind::Assign, "A", &call, {}, {}, true});
  p.Instructions.push_back({InstructionKind::Output, "B", &name, {{"COLORRED", {}}, {"LINETHICK", {&num}}}, {}, false});
  p.FutureReferences.push_back({"A", "REFX", "direct", {"REFX", "A"}, {{3, 1, 4}, {9, 1, 10}}});
  EXPECT_EQ(Dump(p),
            "program tdx nodes=4 future\n"
            "assign A := REFX[direct](\"say \\\"hi\\\"\\n\" (- 0.25)) future\n"
            "output B : C, COLORRED, LINETHICK(0.25)\n"
            "ref A REFX direct [REFX A] @3\n");
  EXPECT_EQ(call.Id, 0u);
  EXPECT_EQ(name.Id, 4u);
  EXPECT_EQ(p.Nodes(), 5u);
}

// A tree far deeper than the call stack prints and is torn down without recursion.
TEST(ProgramTest, DeepTreesPrintAndDie) {
  constexpr size_t kDeep = 1'000'000;
  auto p = std::make_unique<Program>();
  Expr& leaf = p->NewExpr(ExprKind::Name, {});
  leaf.Name = "C";
  const Expr* inner = &leaf;
  for (size_t i = 0; i < kDeep; ++i) {
    Expr& e = p->NewExpr(ExprKind::Unary, {});
    e.Op = Operator::Minus;
    e.Right = inner;
    inner = &e;
  }
  p->Instructions.push_back({InstructionKind::Output, "A", inner, {}, {}, false});
  const std::string text = Sexpr(*inner);
  EXPECT_EQ(text.size(), 4 * kDeep + 1);
  EXPECT_EQ(text.substr(0, 8), "(- (- (-");
  Program moved = std::move(*p);
  p.reset();
  EXPECT_EQ(moved.Instructions[0].Expr, inner);
  EXPECT_EQ(moved.Nodes(), kDeep + 1);
}

}  // namespace
}  // namespace ir
