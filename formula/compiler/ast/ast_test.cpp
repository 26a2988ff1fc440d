#include "formula/compiler/ast/ast.h"

#include <gtest/gtest.h>

namespace ast {
namespace {

ExprPtr Leaf(std::string name) {
  auto e = std::make_unique<Expr>(ExprKind::Name, span::Span{});
  e->Name = std::move(name);
  return e;
}

// A chain of `depth` unary nodes over one name: deep enough to overflow any recursive walk.
ExprPtr Chain(int64_t depth) {
  ExprPtr node = Leaf("A");
  for (int64_t i = 0; i < depth; ++i) {
    auto up = std::make_unique<Expr>(ExprKind::Unary, span::Span{});
    up->Op = "-";
    up->Right = std::move(node);
    node = std::move(up);
  }
  return node;
}

TEST(AstTest, DeepTreesAreWalkedPrintedAndDestroyedWithoutRecursion) {
  constexpr int64_t kDepth = 1'000'000;
  ExprPtr root = Chain(kDepth);
  int64_t nodes = 0, deepest = 0;
  Walk(*root, [&](const Expr&, int64_t depth) {
    ++nodes;
    deepest = std::max(deepest, depth);
  });
  EXPECT_EQ(nodes, kDepth + 1);
  EXPECT_EQ(deepest, kDepth + 1);
  EXPECT_EQ(Sexpr(*root).size(), static_cast<size_t>(kDepth) * 4 + 1);  // "(- " and ")" per level
  root.reset();

  // Deep along Left and along call arguments too.
  ExprPtr left = Leaf("B");
  ExprPtr call = Leaf("C");
  for (int i = 0; i < kDepth; ++i) {
    auto up = std::make_unique<Expr>(ExprKind::Binary, span::Span{});
    up->Op = "+";
    up->Left = std::move(left);
    up->Right = Leaf("X");
    left = std::move(up);
    auto c = std::make_unique<Expr>(ExprKind::Call, span::Span{});
    c->Name = "F";
    c->Args.push_back(std::move(call));
    call = std::move(c);
  }
}

TEST(AstTest, WalkIsPreOrderWithDepths) {
  auto call = std::make_unique<Expr>(ExprKind::Call, span::Span{});
  call->Name = "MA";
  call->Args.push_back(Leaf("C"));
  auto bin = std::make_unique<Expr>(ExprKind::Binary, span::Span{});
  bin->Op = "*";
  bin->Left = Leaf("X");
  bin->Right = Leaf("Y");
  call->Args.push_back(std::move(bin));
  std::string order;
  Walk(*call, [&](const Expr& e, int64_t depth) {
    order += (e.Kind == ExprKind::Binary ? e.Op : e.Name) + std::to_string(depth) + " ";
  });
  EXPECT_EQ(order, "MA1 C2 *2 X3 Y3 ");
  EXPECT_EQ(Sexpr(*call), "MA(C (* X Y))");
}

}  // namespace
}  // namespace ast
