/*
 * Checks which environment families compiled formulas refer to, including a name reached only
 * through a modifier's argument, and that running such a formula without the sessions it needs
 * fails with ErrTradingSessionsRequired.
 */
#include "formula/runtime/nameuse.h"

#include <gtest/gtest.h>

#include "formula/runtime/evaluator.h"
#include "formula/runtime/evaluator_testing.h"

namespace runtime {
namespace {

TEST(NameUse, ExpressionsAndModifierArguments) {
  const struct {
    std::string source;
    bool usesPeriod;
    bool usesExecution;
  } cases[] = {
      {"A:C+HOUR;", true, false},
      {"A:MA(C+1,2)*(1-MINUTE);", true, false},
      {"A:C,COLORRED;", false, false},
      {"A:C,LINETHICK(FROMOPEN);", false, true},
      {"A:C;B:IF(C>O,MACHINETIME,1);", false, true},
  };
  for (const auto& c : cases) {
    const ir::Program program = testing::Compile("tdx", c.source);
    EXPECT_EQ(usesPeriodFields(program), c.usesPeriod) << c.source;
    EXPECT_EQ(usesExecutionFields(program), c.usesExecution) << c.source;
    // Each case names at most one execution field, so namesUsed must hold exactly one member when
    // the flag is set and none otherwise.
    EXPECT_EQ(namesUsed(program, executionFieldNames).size(), c.usesExecution ? 1u : 0u) << c.source;
  }
  // An empty program has no instructions to search, so no name is found.
  EXPECT_FALSE(programUsesName(ir::Program{}, periodFieldNames));
}

// A name that stands only in a modifier's argument still needs its environment.
TEST(NameUse, ModifierArgumentStillRequiresSessions) {
  auto result = testing::RunFormula("tdx", "A:C,LINETHICK(FROMOPEN);", testing::FiveDays());
  ASSERT_FALSE(result);
  EXPECT_TRUE(common::Is(result.error(), ErrTradingSessionsRequired));
  // Without a period field named, a missing period goes unnoticed.
  EXPECT_TRUE(testing::RunFormula("tdx", "A:C;", testing::FiveDays()));
}

}  // namespace
}  // namespace runtime
