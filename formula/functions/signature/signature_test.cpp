/*
 * Checks that rows written with the builder helpers give exactly the written constraints, with
 * every other field at its zero value. It also checks exact-case lookup and arities, and that
 * inserting a name twice ends the process with its message.
 */
#include "formula/functions/signature/signature.h"

#include <gtest/gtest.h>

#include "formula/functions/signature/catalog_builder.h"

namespace signature {
namespace {

TEST(Builder, RowsStartFromZeroValues) {
  Catalog c;
  Insert(c, Row{.Name = "F", .Arity = 2, .Ints = {Int(2, 3).Max(9).Uncapped().Dyn().OneOf({3, 9}).AllIfNonPositive()}});
  Insert(c, Row{.Name = "G", .Arity = 1, .Reals = {Real(1).AtLeast(-1).Below(2)}});
  InsertPlain(c, 3, {"H", "K"});

  const Signature* f = Find(c, "F");
  ASSERT_NE(f, nullptr);
  // Argument 2 becomes index 1. The expected fields follow IntegerArgument's order: Index,
  // Dynamic, Minimum, Maximum, IgnoreMaxPeriod, Allowed, NonPositiveMeansAll.
  EXPECT_EQ(f->IntegerArgs, (std::vector<IntegerArgument>{{1, true, 3, 9, true, {3, 9}, true}}));
  EXPECT_TRUE(f->NumericArgs.empty());
  EXPECT_EQ(f->Evidence, "official-documented");

  const Signature* g = Find(c, "G");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->NumericArgs, (std::vector<NumericArgument>{{0, false, -1.0, 2.0, false, true}}));
  EXPECT_TRUE(g->IntegerArgs.empty());

  EXPECT_EQ(*Find(c, "K"), (Signature{.Arity = 3, .Evidence = "official-documented"}));
  EXPECT_EQ(Find(c, "k"), nullptr);
  EXPECT_EQ(Arities(c), (NameArities{{"F", 2}, {"G", 1}, {"H", 3}, {"K", 3}}));
}

TEST(BuilderDeathTest, RepeatedNameStops) {
  Catalog c;
  InsertPlain(c, 1, {"ABS"});
  EXPECT_DEATH(InsertPlain(c, 2, {"ABS"}), "ABS inserted twice");
}

}  // namespace
}  // namespace signature
