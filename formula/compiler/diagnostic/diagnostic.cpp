/*
 * Builds diagnostics of severity error and tests lists for them; HasErrors compares the Severity
 * text, so a hand-built diagnostic counts only if its Severity equals that text.
 */
#include "formula/compiler/diagnostic/diagnostic.h"

#include <algorithm>
#include <utility>

namespace diagnostic {

// The message is moved in; code and dialect views are copied into owned strings, so the result
// outlives its arguments.
Diagnostic Error(std::string_view code, std::string message, std::string_view dialect, const span::Span& where) {
  Diagnostic d;
  d.Code = std::string(code);
  d.Message = std::move(message);
  d.Severity = std::string(kSeverityError);
  d.Dialect = std::string(dialect);
  d.Span = where;
  return d;
}

bool HasErrors(const std::vector<Diagnostic>& diags) {
  return std::ranges::any_of(diags, [](const Diagnostic& d) { return d.Severity == kSeverityError; });
}

}  // namespace diagnostic
