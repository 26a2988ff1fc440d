// The compile pipeline: dialect, parameters, syntax, limits, program; the first stage that
// reports an error ends it.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "common/text.h"
#include "common/utf8.h"
#include "formula/compiler/compiler/compiler.h"
#include "formula/compiler/dialect/tdx.h"
#include "formula/compiler/dialect/ths.h"
#include "formula/compiler/shared/unicode.h"
#include "formula/engine/formula/program.h"
#include "formula/functions/catalog/catalog.h"

namespace formula {

namespace {

// Each frontend is built once, on first use, and lives for the rest of the process, so the
// returned reference stays valid.
const dialect::Frontend& frontendOf(const catalog::Dialect& language) {
  static const dialect::tdx::Frontend tdx;
  static const dialect::ths::Frontend ths;
  switch (language.Kind) {
    case catalog::DialectKind::Tdx:
      return tdx;
    case catalog::DialectKind::Ths:
      return ths;
  }
  // Reached only for a kind outside the switch's cases.
  return ths;
}

diagnostic::Diagnostic configError(std::string_view code, std::string message, std::string_view dialect) {
  // Configuration errors carry an empty span, since they point at options rather than at the
  // source text.
  return diagnostic::Error(code, std::move(message), dialect, span::Span{});
}

std::string upperCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const common::DecodedRune r = common::DecodeRune(s);
    common::AppendRune(out, shared::ToUpper(r.rune));
    // Advances by the decoded rune's width, so multi-byte letters are upper-cased whole: " ma_n "
    // trimmed becomes "MA_N".
    s.remove_prefix(static_cast<size_t>(r.width));
  }
  return out;
}

// validParameterName: a letter of any script or "_", then letters, decimal digits or "_".
bool validParameterName(std::string_view name) {
  // An empty name, or one that was blank before trimming, is refused.
  if (name.empty()) return false;
  bool first = true;
  while (!name.empty()) {
    const common::DecodedRune r = common::DecodeRune(name);
    // A digit is allowed only after the first rune, so "_1" passes and "1A" does not.
    const bool ok = shared::IsLetter(r.rune) || r.rune == U'_' || (!first && shared::IsDigit(r.rune));
    if (!ok) return false;
    first = false;
    name.remove_prefix(static_cast<size_t>(r.width));
  }
  return true;
}

compiler::Parameters normalizeParameters(const std::map<std::string, double>& params,
                                         const catalog::Dialect& language, std::vector<diagnostic::Diagnostic>& diags) {
  const std::string_view dialect = language.Name;
  compiler::Parameters out;
  // Every bad entry adds its own diagnostic; the caller stops only after all have been checked.
  // Raw keys are iterated in byte order, so "n" and " N" both normalize to "N" and the value of
  // "n", visited last, is kept.
  for (const auto& [raw, value] : params) {
    const std::string name = upperCase(common::TrimSpace(raw));
    if (!validParameterName(name)) {
      // This message quotes the raw key, since the normalized one failed; the others quote the
      // normalized name.
      diags.push_back(configError("CFG002", "invalid parameter name " + raw, dialect));
    } else if (std::ranges::find(language.ReservedParameters, name) != language.ReservedParameters.end()) {
      diags.push_back(configError("CFG005", "parameter name conflicts with market field " + name, dialect));
    } else if (!std::isfinite(value)) {
      diags.push_back(configError("CFG003", "parameter " + name + " must be finite", dialect));
    } else {
      out[name] = value;
    }
  }
  return out;
}

// normalizeLimits replaces zero fields by their defaults; a negative field refuses them all.
std::optional<Limits> normalizeLimits(const Limits& limits) {
  const Limits defaults = DefaultLimits();
  Limits out = limits;
  const std::array<std::pair<int64_t*, int64_t>, 6> fields = {{
      {&out.MaxStatements, defaults.MaxStatements},
      {&out.MaxExpressionNodes, defaults.MaxExpressionNodes},
      {&out.MaxExpressionDepth, defaults.MaxExpressionDepth},
      {&out.MaxBars, defaults.MaxBars},
      {&out.MaxPeriod, defaults.MaxPeriod},
      {&out.MaxSeriesCells, defaults.MaxSeriesCells},
  }};
  for (const auto& [field, fallback] : fields) {
    // One negative field refuses the whole set, even after earlier fields were already defaulted.
    if (*field < 0) return std::nullopt;
    // Zero means "use the default", so a MaxBars of 0 becomes 200000.
    if (*field == 0) *field = fallback;
  }
  return out;
}

}  // namespace

Limits DefaultLimits() {
  return Limits{.MaxStatements = 512,
                .MaxExpressionNodes = 10000,
                .MaxExpressionDepth = 128,
                .MaxBars = 200000,
                .MaxPeriod = 100000,
                .MaxSeriesCells = 50000000};
}

CompileOutput Compile(std::string_view source, const CompileOptions& options) {
  const std::string& dialect = options.Dialect;
  const catalog::Dialect* language = catalog::DialectOf(dialect);
  if (language == nullptr) {
    // The dialect name is left empty in this diagnostic because no known dialect was found.
    return CompileOutput{nullptr, {configError("CFG001", "unsupported dialect " + dialect, "")}, false};
  }

  CompileOutput out;
  compiler::Parameters params = normalizeParameters(options.Parameters, *language, out.Diagnostics);
  // Parameter errors end the pipeline before the source is parsed.
  if (!out.Diagnostics.empty()) return out;

  shared::ParseResult parsed = frontendOf(*language).Parse(source);
  // Warnings from parsing are kept and merged below; only errors stop here.
  if (diagnostic::HasErrors(parsed.Diagnostics)) return CompileOutput{nullptr, std::move(parsed.Diagnostics)};

  const std::optional<Limits> limits = normalizeLimits(options.Limits);
  // Limits are checked only after a parse without errors, so a bad source is reported before bad
  // limits.
  if (!limits) return CompileOutput{nullptr, {configError("CFG004", "resource limits cannot be negative", dialect)}};

  // MaxBars and MaxSeriesCells are not passed to the compiler; the Program keeps them and checks
  // them when it executes.
  compiler::CompileResult compiled = compiler::Compile(parsed.Program, params,
                                                       compiler::Limits{.MaxStatements = limits->MaxStatements,
                                                                        .MaxExpressionNodes = limits->MaxExpressionNodes,
                                                                        .MaxExpressionDepth = limits->MaxExpressionDepth,
                                                                        .MaxPeriod = limits->MaxPeriod});
  // Parse diagnostics come first, then the compiler's, in the order each stage reported them.
  out.Diagnostics = std::move(parsed.Diagnostics);
  out.Diagnostics.insert(out.Diagnostics.end(), std::make_move_iterator(compiled.Diagnostics.begin()),
                         std::make_move_iterator(compiled.Diagnostics.end()));
  if (diagnostic::HasErrors(out.Diagnostics)) return out;
  // The Program receives the normalized limits, never raw zeros or negatives.
  out.Program = std::make_shared<const Program>(std::move(compiled.Program), *limits);
  return out;
}

market::MarketData MarketDataFromBars(const std::vector<market::Bar>& bars) { return market::FromBars(bars); }

}  // namespace formula
