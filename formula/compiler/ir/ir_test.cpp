/*
 * Tests the Program node store: the exact text Dump gives for a small program, printing and
 * tearing down a million-deep tree without recursion, and argument lists that straddle or exceed
 * the store's chunks. The last two check their nodes after the program has been moved.
 */
#include "formula/compiler/ir/ir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>
#include <string>

namespace ir {
namespace {

TEST(ProgramTest, DumpShowsEveryPart) {
  Program p;
  p.Dialect = "tdx";
  p.NodeCount = 4;
  p.HasFuture = true;
  // An empty span gives offsets 0 and 0. Ids follow the order of creation, so call gets 0 and name
  // gets 4.
  Expr& call = p.NewExpr(ExprKind::Call, {});
  call.Name = "REFX";
  call.Future = true;
  call.FutureKind = "direct";
  Expr& text = p.NewExpr(ExprKind::String, {});
  // The quotes and the newline check that a string prints escaped.
  text.Text = "say \"hi\"\n";
  Expr& neg = p.NewExpr(ExprKind::Unary, {});
  neg.Op = Operator::Minus;
  Expr& num = p.NewExpr(ExprKind::Number, {});
  num.Number = 0.25;
  neg.Right = &num;
  // The array is a temporary; SetArgs copies it into the store, so the call's list outlives it.
  p.SetArgs(call, std::array<const Expr*, 2>{&text, &neg});
  Expr& name = p.NewExpr(ExprKind::Name, {});
  name.Name = "C";
  p.Instructions.push_back({InstructionKind::Assign, "A", &call, {}, {}, true});
  p.Instructions.push_back({InstructionKind::Output, "B", &name, {{"COLORRED", {}}, {"LINETHICK", {&num}}}, {}, false});
  // Dump prints only the start offset of the span, which is 3 here.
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
  // A chain of a million nested unary nodes is too deep for recursive printing or recursive
  // destruction.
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
  // Each level adds "(- " and ")", which is four characters, around the one-character leaf, giving
  // 4 * kDeep + 1.
  EXPECT_EQ(text.size(), 4 * kDeep + 1);
  EXPECT_EQ(text.substr(0, 8), "(- (- (-");
  // The original is moved and then destroyed, which checks that the nodes kept their addresses
  // through the move.
  Program moved = std::move(*p);
  p.reset();
  EXPECT_EQ(moved.Instructions[0].Expr, inner);
  EXPECT_EQ(moved.Nodes(), kDeep + 1);
}

// Argument lists share chunks of the store: lists of every length, some longer than a chunk,
// keep their own nodes, and the nodes keep their places when the program moves.
TEST(ProgramTest, ArgumentListsKeepTheirNodesAcrossChunks) {
  auto p = std::make_unique<Program>();
  std::vector<std::pair<const Expr*, std::vector<const Expr*>>> calls;
  // Lengths around and beyond 4096 force both shared chunks and chunks sized to a single list, and
  // 0 exercises the empty path.
  for (size_t count : {0, 1, 3, 4095, 4096, 4097, 2, 10000, 1, 5000}) {
    Expr& call = p->NewExpr(ExprKind::Call, {});
    call.Name = "F";
    std::vector<const Expr*> args;
    for (size_t i = 0; i < count; ++i) {
      Expr& leaf = p->NewExpr(ExprKind::Number, {});
      leaf.Number = static_cast<double>(i);
      args.push_back(&leaf);
    }
    p->SetArgs(call, args);
    calls.emplace_back(&call, std::move(args));
  }
  Program moved = std::move(*p);
  p.reset();
  for (const auto& [call, args] : calls) {
    ASSERT_EQ(call->Args.size(), args.size());
    EXPECT_TRUE(std::ranges::equal(call->Args, args));
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(call->Args[i]->Number, static_cast<double>(i));
  }
  // Every Id below Nodes() must belong to some call or leaf, which shows the Ids are dense from 0.
  std::vector<bool> seen(moved.Nodes(), false);
  for (const auto& [call, args] : calls) {
    seen[call->Id] = true;
    for (const Expr* a : args) seen[a->Id] = true;
  }
  EXPECT_TRUE(std::ranges::all_of(seen, [](bool s) { return s; }));
}

}  // namespace
}  // namespace ir
