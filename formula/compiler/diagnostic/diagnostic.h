// Diagnostic: one problem found while compiling a formula, with its code and source span.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "formula/compiler/span/span.h"

namespace diagnostic {

// Severity is a text; every stage of this system reports only kSeverityError.
using Severity = std::string;
inline constexpr std::string_view kSeverityError = "error";

struct Diagnostic {
  std::string Code;     // "LEX001", "PAR005", ...
  std::string Message;  // English, no final period
  diagnostic::Severity Severity;
  std::string Dialect;  // "tdx" or "ths"; empty only for a dialect that is not supported
  span::Span Span;
  std::string Hint;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;

  // JSON form: "code", "message", "severity", "dialect" (left out when empty), "span", "hint"
  // (left out when empty). A list of diagnostics is written as a JSON array of these.
  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("code", &Diagnostic::Code),         Field("message", &Diagnostic::Message),
                      Field("severity", &Diagnostic::Severity), Field("dialect", &Diagnostic::Dialect, kOmitEmpty),
                      Field("span", &Diagnostic::Span),         Field("hint", &Diagnostic::Hint, kOmitEmpty)};
  }
};

// Error builds a diagnostic of severity "error"; every stage makes its diagnostics this way.
Diagnostic Error(std::string_view code, std::string message, std::string_view dialect, const span::Span& where);

// HasErrors reports whether any diagnostic has severity "error".
bool HasErrors(const std::vector<Diagnostic>& diags);

}  // namespace diagnostic
