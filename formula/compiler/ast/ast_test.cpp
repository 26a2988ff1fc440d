/*
 * Tests the syntax tree on hand-built programs. Small helpers make name, operator and call nodes
 * with empty spans. The tests check Walk order and depths, Sexpr text, interning, and that
 * million-level trees are walked, printed and freed without recursion.
 */
#include "formula/compiler/ast/ast.h"

#include <gtest/gtest.h>

namespace ast {
namespace {

NodeId Leaf(Program& p, std::string_view name) {
  const NodeId e = p.NewNode(ExprKind::Name, 0, 0);
  p.SetText(e, name);
  return e;
}

NodeId Operation(Program& p, ExprKind kind, Operator op, NodeId left, NodeId right) {
  const NodeId e = p.NewNode(kind, 0, 0);
  p.Edit(e).Op = op;
  p.SetOperands(e, left, right);
  return e;
}

NodeId Call(Program& p, std::string_view name, std::initializer_list<NodeId> args) {
  const NodeId e = p.NewNode(ExprKind::Call, 0, 0);
  p.SetText(e, name);
  p.SetArgs(e, std::span<const NodeId>(args.begin(), args.size()));
  return e;
}

// A chain of `depth` unary nodes over one name: deep enough to overflow any recursive walk.
NodeId Chain(Program& p, int64_t depth) {
  NodeId node = Leaf(p, "A");
  // Each level is a unary minus whose operand sits in B. The left slot stays kNoNode, and Walk and
  // Sexpr read only B for unary nodes.
  for (int64_t i = 0; i < depth; ++i) node = Operation(p, ExprKind::Unary, Operator::Minus, kNoNode, node);
  return node;
}

TEST(AstTest, DeepTreesAreWalkedPrintedAndDestroyedWithoutRecursion) {
  constexpr int64_t kDepth = 1'000'000;
  auto p = std::make_unique<Program>();
  const NodeId root = Chain(*p, kDepth);
  int64_t nodes = 0, deepest = 0;
  Walk(*p, root, [&](Expr, int64_t depth) {
    ++nodes;
    deepest = std::max(deepest, depth);
  });
  EXPECT_EQ(nodes, kDepth + 1);
  EXPECT_EQ(deepest, kDepth + 1);
  // Each level prints "(- " and ")", four characters, and the leaf adds one: 4 × 1,000,000 + 1.
  EXPECT_EQ(Sexpr(p->At(root)).size(), static_cast<size_t>(kDepth) * 4 + 1);  // "(- " and ")" per level
  // The nodes live in flat vectors, so freeing the program does not follow the tree.
  p.reset();

  // Deep along Left and along call arguments too.
  p = std::make_unique<Program>();
  NodeId left = Leaf(*p, "B");
  NodeId call = Leaf(*p, "C");
  // Each pass makes the sum the new left operand and the previous call the only argument, so both
  // trees deepen by one level per pass.
  for (int i = 0; i < kDepth; ++i) {
    left = Operation(*p, ExprKind::Binary, Operator::Plus, left, Leaf(*p, "X"));
    call = Call(*p, "F", {call});
  }
  int64_t deepestLeft = 0, deepestCall = 0;
  Walk(*p, left, [&](Expr, int64_t depth) { deepestLeft = std::max(deepestLeft, depth); });
  Walk(*p, call, [&](Expr, int64_t depth) { deepestCall = std::max(deepestCall, depth); });
  EXPECT_EQ(deepestLeft, kDepth + 1);
  EXPECT_EQ(deepestCall, kDepth + 1);
}

TEST(AstTest, WalkIsPreOrderWithDepths) {
  Program p;
  const NodeId c = Leaf(p, "C");
  const NodeId bin = Operation(p, ExprKind::Binary, Operator::Multiply, Leaf(p, "X"), Leaf(p, "Y"));
  const NodeId call = Call(p, "MA", {c, bin});
  std::string order;
  Walk(p, call, [&](Expr e, int64_t depth) {
    order += std::string(e.Kind() == ExprKind::Binary ? e.OpText() : e.Name()) + std::to_string(depth) + " ";
  });
  // Pre-order puts MA at depth 1, its arguments at 2 in order, and the product's operands at 3.
  EXPECT_EQ(order, "MA1 C2 *2 X3 Y3 ");
  EXPECT_EQ(Sexpr(p.At(call)), "MA(C (* X Y))");
}

// Names and string values are interned: one text, one id, however often it occurs.
TEST(AstTest, TextsAreInternedOnce) {
  Strings s;
  const uint32_t a = s.Intern("CLOSE");
  EXPECT_EQ(s.Intern(std::string("CLO") + "SE"), a);
  EXPECT_NE(s.Intern("OPEN"), a);
  EXPECT_EQ(s[a], "CLOSE");
  // Id 0 is the empty text the constructor interns, so interning it again returns 0.
  EXPECT_EQ(s.Intern(""), 0u);
}

}  // namespace
}  // namespace ast
