/*
 * Runs one malformed source through both dialect front ends and checks that each puts its own name
 * on the program and on every diagnostic, while both report the same codes.
 */
#include "formula/compiler/dialect/frontend.h"

#include <gtest/gtest.h>

#include <memory>

#include "formula/compiler/dialect/tdx.h"
#include "formula/compiler/dialect/ths.h"

namespace dialect {
namespace {

TEST(FrontendTest, EachDialectStampsItsNameOnProgramAndDiagnostics) {
  const std::unique_ptr<Frontend> frontends[] = {std::make_unique<tdx::Frontend>(), std::make_unique<ths::Frontend>()};
  const char* names[] = {"tdx", "ths"};
  for (int i = 0; i < 2; ++i) {
    const Frontend& fe = *frontends[i];
    EXPECT_EQ(fe.Name(), names[i]);
    // '#' is not a character the lexer accepts, so LEX001 comes first; the broken first statement
    // then yields two parser errors, and only statement B is kept.
    auto got = fe.Parse("A:=# 1;\nB:C");
    EXPECT_EQ(got.Program.Dialect, names[i]);
    std::string codes;
    for (const auto& d : got.Diagnostics) {
      codes += d.Code + " ";
      EXPECT_EQ(d.Dialect, names[i]);
      EXPECT_EQ(d.Severity, "error");
    }
    EXPECT_EQ(codes, "LEX001 PAR009 PAR005 ");
    ASSERT_EQ(got.Program.Statements.size(), 1u);
    EXPECT_EQ(got.Program.Statements[0].Name, "B");
  }
}

}  // namespace
}  // namespace dialect
