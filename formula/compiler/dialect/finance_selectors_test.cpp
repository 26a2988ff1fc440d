/*
 * Checks that the tdx copy of the FINANCE selector registry matches the registry entry for entry,
 * and that numbers outside the registry look up as empty.
 */
#include "formula/compiler/dialect/finance_selectors.h"

#include <gtest/gtest.h>

namespace dialect::tdx {
namespace {

TEST(FinanceSelectorsTest, CopyHoldsEveryRegistryEntry) {
  const auto& copy = FinanceSelectors();
  // A non-empty registry is required, because with no entries the loop below would pass without
  // checking anything.
  ASSERT_FALSE(financial::Selectors().empty());
  EXPECT_EQ(copy.size(), financial::Selectors().size());
  for (const auto& spec : financial::Selectors()) {
    auto found = FinanceSelector(spec.Selector);
    ASSERT_TRUE(found.has_value()) << spec.Selector;
    EXPECT_EQ(*found, spec);
  }
  EXPECT_FALSE(FinanceSelector(-1).has_value());
  EXPECT_FALSE(FinanceSelector(1'000'000).has_value());
}

}  // namespace
}  // namespace dialect::tdx
