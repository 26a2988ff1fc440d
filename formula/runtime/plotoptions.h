// Plot options: the kind, pane and style that a statement's modifiers give its plot.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "formula/compiler/ir/ir.h"
#include "formula/runtime/plot.h"

namespace runtime {

struct PlotOptions {
  plot::Kind Kind;
  std::string Pane;
  plot::Style Style;
};

// plotOptions starts from kind "line", `defaultPane` (or "main" when it is blank) and a line
// width of 1, then applies each modifier by its upper-cased name, a later one overriding an
// earlier one; names it does not know, malformed colours and unreadable or non-finite line
// widths are ignored. Arguments are never looked at. Cannot fail.
PlotOptions plotOptions(std::span<const ir::Modifier> modifiers, std::string_view defaultPane);

}  // namespace runtime
