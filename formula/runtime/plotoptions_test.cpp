/*
 * Table-driven test of plotOptions: each row gives modifier names and a default pane and checks
 * the resulting kind, pane and whole style, pinning down both later modifiers overriding earlier
 * ones and malformed names being ignored.
 */
#include "formula/runtime/plotoptions.h"

#include <gtest/gtest.h>

namespace runtime {
namespace {

// The colour rows show the blue-green-red order: COLOR0000FF gives #ff0000 because its last two
// digits are the red field.
TEST(PlotOptions, ModifiersInOrder) {
  const struct {
    std::vector<std::string> modifiers;
    std::string defaultPane;
    std::string kind;
    std::string pane;
    // The expected style lists Color, LineWidth, DrawAbove and ColumnStyle in field order; rows
    // without a readable width keep the starting width of 1.
    plot::Style style;
  } cases[] = {
      {{}, "", "line", "main", {"", 1, false, ""}},
      {{}, "  ", "line", "main", {"", 1, false, ""}},
      {{}, "pane-2", "line", "pane-2", {"", 1, false, ""}},
      {{"PANE0"}, "pane-2", "line", "main", {"", 1, false, ""}},
      {{"COLORSTICK", "VOLSTICK"}, "", "histogram", "main", {"", 1, false, "volstick"}},
      {{"COLORRED", "COLOR00FF00"}, "", "line", "main", {"#00ff00", 1, false, ""}},
      {{"COLOR00FF00", "COLORRED"}, "", "line", "main", {"#ef5350", 1, false, ""}},
      {{"COLOR0000FF"}, "", "line", "main", {"#ff0000", 1, false, ""}},
      {{"COLORFF0000"}, "", "line", "main", {"#0000ff", 1, false, ""}},
      {{"color00a5ff"}, "", "line", "main", {"#ffa500", 1, false, ""}},
      {{"COLORBLUE", "COLORGG0000"}, "", "line", "main", {"#4d8dff", 1, false, ""}},
      {{"COLORBLUE", "COLOR12345"}, "", "line", "main", {"#4d8dff", 1, false, ""}},
      // A field may end early at a non-digit; the next field starts there.
      {{"COLOR1G2345"}, "", "line", "main", {"", 1, false, ""}},
      {{"COLOR12345G"}, "", "line", "main", {"#053412", 1, false, ""}},
      {{"LINETHICK3", "LINETHICK1"}, "", "line", "main", {"", 1, false, ""}},
      {{"LINETHICK2", "LINETHICK"}, "", "line", "main", {"", 2, false, ""}},
      {{"LINETHICK2", "LINETHICKX"}, "", "line", "main", {"", 2, false, ""}},
      {{"LINETHICK2X"}, "", "line", "main", {"", 2, false, ""}},
      {{"LINETHICK3", "LINETHICK2E"}, "", "line", "main", {"", 3, false, ""}},
      {{"LINETHICK0"}, "", "line", "main", {"", 0, false, ""}},
      {{"LINETHICK1.5E1"}, "", "line", "main", {"", 15, false, ""}},
      // Widths that could not be encoded are ignored.
      {{"LINETHICK1E999"}, "", "line", "main", {"", 1, false, ""}},
      {{"LINETHICKINF", "LINETHICKNAN"}, "", "line", "main", {"", 1, false, ""}},
      {{"PANE"}, "", "line", "main", {"", 1, false, ""}},
      {{"pane7"}, "", "line", "pane-7", {"", 1, false, ""}},
      {{"PANEx"}, "", "line", "pane-X", {"", 1, false, ""}},
      {{"SUBPANE"}, "", "line", "pane-1", {"", 1, false, ""}},
      {{"PANE1", "MAIN"}, "", "line", "main", {"", 1, false, ""}},
      {{"DRAWABOVE", "NODRAW"}, "", "line", "main", {"", 1, true, ""}},
  };
  for (const auto& c : cases) {
    std::vector<ir::Modifier> modifiers;
    for (const auto& name : c.modifiers) modifiers.push_back(ir::Modifier{name, {}});
    // For example, COLOR12345G reads blue 0x12 and green 0x34, then red stops at G after one
    // digit, giving 0x05 and so #053412; COLOR1G2345 fails because green starts at G.
    const PlotOptions got = plotOptions(modifiers, c.defaultPane);
    // Rows are labelled by their first modifier, or (none), and a style mismatch also prints the
    // colour and width that were produced.
    const std::string label = c.modifiers.empty() ? "(none)" : c.modifiers.front();
    EXPECT_EQ(got.Kind, c.kind) << label;
    EXPECT_EQ(got.Pane, c.pane) << label;
    EXPECT_EQ(got.Style, c.style) << label << " " << got.Style.Color << " " << got.Style.LineWidth;
  }
}

}  // namespace
}  // namespace runtime
