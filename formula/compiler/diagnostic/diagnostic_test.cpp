/*
 * Checks how diagnostics encode as JSON: the key order of one object, the dropping of an empty
 * dialect or hint, and a list as an array. It also checks HasErrors on an empty list and on a list
 * with one error.
 */
#include "formula/compiler/diagnostic/diagnostic.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"

namespace diagnostic {
namespace {

TEST(DiagnosticTest, JsonFormLeavesOutEmptyDialectAndHint) {
  const span::Span where{{3, 1, 4}, {5, 2, 1}};
  struct Row {
    Diagnostic diag;
    std::string json;
  };
  // Built with an empty dialect, so its expected text has no dialect key.
  Diagnostic noDialect = Error("CFG001", "unsupported dialect", "", where);
  Diagnostic withHint = Error("LEX001", "unsupported character <", "tdx", where);
  withHint.Hint = "h";
  const std::vector<Row> rows = {
      {Error("PAR005", "expected ; after statement", "ths", where),
       R"({"code":"PAR005","message":"expected ; after statement","severity":"error","dialect":"ths",)"
       R"("span":{"start":{"offset":3,"line":1,"column":4},"end":{"offset":5,"line":2,"column":1}}})"},
      {noDialect,
       R"({"code":"CFG001","message":"unsupported dialect","severity":"error",)"
       R"("span":{"start":{"offset":3,"line":1,"column":4},"end":{"offset":5,"line":2,"column":1}}})"},
      {withHint,
       R"({"code":"LEX001","message":"unsupported character \u003c","severity":"error","dialect":"tdx",)"
       R"("span":{"start":{"offset":3,"line":1,"column":4},"end":{"offset":5,"line":2,"column":1}},"hint":"h"})"},
  };
  for (const auto& row : rows) {
    auto got = common::json::Encode(row.diag);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, row.json);
  }
}

TEST(DiagnosticTest, ListEncodesAsArrayAndEmptyListAsEmptyArray) {
  std::vector<Diagnostic> diags;
  // An empty list encodes as [] and reports no errors.
  EXPECT_EQ(*common::json::Encode(diags), "[]");
  EXPECT_FALSE(HasErrors(diags));
  // The default span encodes with zero for every offset, line and column.
  diags.push_back(Error("PAR001", "expected statement name", "tdx", {}));
  EXPECT_TRUE(HasErrors(diags));
  EXPECT_EQ(*common::json::Encode(diags),
            R"([{"code":"PAR001","message":"expected statement name","severity":"error","dialect":"tdx",)"
            R"("span":{"start":{"offset":0,"line":0,"column":0},"end":{"offset":0,"line":0,"column":0}}}])");
}

}  // namespace
}  // namespace diagnostic
