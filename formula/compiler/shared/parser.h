// The parser shared by both formula dialects: tokens to a syntax tree, with PAR diagnostics.
#pragma once

#include <string_view>
#include <vector>

#include "formula/compiler/ast/ast.h"
#include "formula/compiler/diagnostic/diagnostic.h"

namespace shared {

struct ParseResult {
  ast::Program Program;  // Dialect is the given name; statements that failed are left out
  // The lexer's diagnostics first, then the parser's in the order found.
  std::vector<diagnostic::Diagnostic> Diagnostics;
};

// Parse lexes and parses `source`, recovering at statement ends so that one pass reports every
// syntax error it can find. Nesting depth is unbounded: the parser keeps its own stack on the
// heap and reports nothing about depth (the compiler holds depth against its limit).
ParseResult Parse(std::string_view source, std::string_view dialect);

}  // namespace shared
