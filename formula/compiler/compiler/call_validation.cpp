#include "formula/compiler/compiler/call_validation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/format.h"

namespace compiler {
namespace {

using signature::IntegerArgument;
using signature::NumericArgument;
using signature::Signature;

// 2^63: the first double past every int64. The largest int64 rounds up to it as a double, so a
// value is compared with it before any conversion, never with INT64_MAX.
constexpr double kTwoTo63 = 9223372036854775808.0;

// exactInt64 gives the value as an integer when it is whole and an int64 can hold it.
std::optional<int64_t> exactInt64(double v) {
  if (!(std::trunc(v) == v)) return std::nullopt;  // a fractional part, or NaN
  if (v >= kTwoTo63 || v < -kTwoTo63) return std::nullopt;
  return static_cast<int64_t>(v);
}

// integerArgumentValid is the range check of an integer rule whose Allowed list (if any) holds
// the value: whole, at least Minimum (or non-positive under NonPositiveMeansAll), at most `upper`.
bool integerArgumentValid(const IntegerArgument& rule, double v, int64_t upper) {
  if (!(std::trunc(v) == v)) return false;
  // Whole values beyond int64 are decided without converting them: above 2^63 exceeds every
  // upper bound; below -2^63 breaks every Minimum but is non-positive.
  if (v >= kTwoTo63) return false;
  if (v < -kTwoTo63) return rule.NonPositiveMeansAll;
  const auto i = static_cast<int64_t>(v);
  const bool lowerHolds = i >= rule.Minimum || (rule.NonPositiveMeansAll && i <= 0);
  return lowerHolds && i <= upper;
}

// argumentAt gives argument `index` (0-based) of a call, an absent node when there is no such
// argument.
ast::Expr argumentAt(ast::Expr call, int64_t index) {
  if (index < 0 || static_cast<size_t>(index) >= call.ArgCount()) return {};
  return call.Arg(static_cast<size_t>(index));
}

class CallChecker {
 public:
  CallChecker(ast::Expr call, const Parameters& params, int64_t maxPeriod, const catalog::Dialect* dialect,
              std::string_view dialectName, std::vector<diagnostic::Diagnostic>& diags)
      : call_(call), name_(call.Name()), span_(call.Span()), params_(params), maxPeriod_(maxPeriod), dialect_(dialect), dialectName_(dialectName),
        diags_(diags) {}

  const catalog::Entry* Run() {
    const catalog::Entry* entry = dialect_ != nullptr ? dialect_->Lookup(name_) : nullptr;
    if (entry == nullptr) {
      report("SEM002", "unknown function " + name_, span_);
      return nullptr;
    }
    const Signature& sig = *dialect_->SignatureOf(*entry);
    if (static_cast<int64_t>(call_.ArgCount()) != sig.Arity) {
      report("SEM003", name_ + " expects " + argumentCount(sig.Arity), span_);
      return entry;
    }
    for (const IntegerArgument& rule : sig.IntegerArgs) checkInteger(rule);
    for (const NumericArgument& rule : sig.NumericArgs) checkNumeric(rule);
    checkRelation(entry->Relation);
    if (const catalog::NameRule* rule = catalog::Dialect::FindRule(dialect_->CallRulesAfterChecks, name_)) {
      report(rule->Code, std::string(rule->Message), span_);
    }
    return entry;
  }

 private:
  void report(std::string_view code, std::string message, const span::Span& where) {
    diags_.push_back(diagnostic::Error(code, std::move(message), dialectName_, where));
  }

  span::Span spanOf(ast::Expr arg) const { return arg ? arg.Span() : span_; }

  // constantArgument gives the value of a rule's argument, or reports SEM004 for a non-constant
  // one unless the rule lets it vary per bar.
  std::optional<double> constantArgument(int64_t index, bool dynamic) {
    const ast::Expr arg = argumentAt(call_, index);
    auto value = constantValue(arg, params_);
    if (!value && !dynamic) {
      report("SEM004", common::Sprintf("%s argument %d must be a numeric literal or parameter", name_, index + 1),
             spanOf(arg));
    }
    return value;
  }

  void checkInteger(const IntegerArgument& rule) {
    const auto value = constantArgument(rule.Index, rule.Dynamic);
    if (!value) return;
    const ast::Expr arg = argumentAt(call_, rule.Index);
    if (!rule.Allowed.empty() && !containsInteger(rule.Allowed, *value)) {
      report("SEM005", common::Sprintf("%s argument %d must be one of %v", name_, rule.Index + 1, rule.Allowed),
             spanOf(arg));
      return;
    }
    int64_t upper = rule.IgnoreMaxPeriod ? std::numeric_limits<int64_t>::max() : maxPeriod_;
    if (rule.Maximum && *rule.Maximum < upper) upper = *rule.Maximum;
    if (integerArgumentValid(rule, *value, upper)) return;
    if (rule.NonPositiveMeansAll) {
      report("SEM005",
             common::Sprintf("%s argument %d must be an integer no greater than %d; non-positive values mean all history",
                             name_, rule.Index + 1, maxPeriod_),
             spanOf(arg));
    } else {
      report("SEM005",
             common::Sprintf("%s argument %d must be an integer between %d and %d", name_, rule.Index + 1,
                             rule.Minimum, upper),
             spanOf(arg));
    }
  }

  void checkNumeric(const NumericArgument& rule) {
    const auto value = constantArgument(rule.Index, rule.Dynamic);
    if (!value || numericArgumentValid(rule, *value)) return;
    report("SEM005",
           common::Sprintf("%s argument %d is outside its documented numeric bounds", name_, rule.Index + 1),
           spanOf(argumentAt(call_, rule.Index)));
  }

  // constantAt gives argument `number` (counted from 1) when it is a constant.
  std::optional<double> constantAt(int64_t number) const {
    return constantValue(argumentAt(call_, number - 1), params_);
  }

  void checkRelation(catalog::Relation relation) {
    const std::string& name = name_;
    switch (relation) {
      case catalog::Relation::None:
        return;
      case catalog::Relation::WeightWithinPeriod: {
        const auto period = constantAt(2);
        const auto weight = constantAt(3);
        if (period && weight && (*weight < 1 || *weight > *period)) {
          report("SEM005", name + " weight must be between 1 and period", spanOf(argumentAt(call_, 2)));
        }
        return;
      }
      case catalog::Relation::RankWithinWindow: {
        const auto offset = constantAt(2);
        const auto window = constantAt(3);
        const auto rank = constantAt(4);
        if (window && rank && *rank > *window) {
          report("SEM005", name + " rank must not exceed its window", spanOf(argumentAt(call_, 3)));
        }
        // In long double (64-bit mantissa on x86-64) so that a limit beyond 2^53 compares exactly.
        if (offset && window &&
            static_cast<long double>(*offset) + static_cast<long double>(*window) >
                static_cast<long double>(maxPeriod_)) {
          report("SEM005", name + " offset plus window exceeds the lookback limit", spanOf(argumentAt(call_, 2)));
        }
        return;
      }
      case catalog::Relation::FromNotBeforeTo: {
        const auto a3 = constantAt(3);
        const auto a4 = constantAt(4);
        if (a3 && a4 && *a3 > 0 && *a4 > 0 && *a4 > *a3) {
          report("SEM005", name + " argument 3 must not be less than argument 4 when both are non-zero",
                 spanOf(argumentAt(call_, 2)));
        }
        return;
      }
    }
  }

  ast::Expr call_;
  std::string name_;
  span::Span span_;
  const Parameters& params_;
  int64_t maxPeriod_;
  const catalog::Dialect* dialect_;
  std::string_view dialectName_;
  std::vector<diagnostic::Diagnostic>& diags_;
};

}  // namespace

const catalog::Entry* validateCall(ast::Expr call, const Parameters& params, int64_t maxPeriod,
                                   const catalog::Dialect* dialect, std::string_view dialectName,
                                   std::vector<diagnostic::Diagnostic>& diags) {
  return CallChecker(call, params, maxPeriod, dialect, dialectName, diags).Run();
}

std::optional<double> constantValue(ast::Expr expr, const Parameters& params) {
  // Post-order on explicit stacks: a frame is expanded once (its operands pushed above it) and
  // folded when met again, popping its operands' values.
  struct Frame {
    ast::Expr node;
    bool expanded;
  };
  std::vector<Frame> work{{expr, false}};
  std::vector<std::optional<double>> values;
  while (!work.empty()) {
    const Frame f = work.back();
    work.pop_back();
    const ast::Expr e = f.node;
    if (!e) {
      values.emplace_back();
      continue;
    }
    switch (e.Kind()) {
      case ast::ExprKind::Number:
        values.emplace_back(e.Number());
        continue;
      case ast::ExprKind::Name: {
        auto it = params.find(e.Name());
        values.push_back(it != params.end() ? std::optional<double>(it->second) : std::nullopt);
        continue;
      }
      case ast::ExprKind::Unary:
        if (e.Op() != ast::Operator::Plus && e.Op() != ast::Operator::Minus) {
          values.emplace_back();  // NOT is not folded
          continue;
        }
        if (!f.expanded) {
          work.push_back({e, true});
          work.push_back({e.Right(), false});
          continue;
        }
        if (values.back() && e.Op() == ast::Operator::Minus) *values.back() = -*values.back();
        continue;
      case ast::ExprKind::Binary: {
        using enum ast::Operator;
        static constexpr ast::Operator kFolded[] = {Plus, Minus, Multiply, Divide, Remainder};
        if (std::ranges::find(kFolded, e.Op()) == std::end(kFolded)) {
          values.emplace_back();  // comparisons and logic are not folded
          continue;
        }
        if (!f.expanded) {
          work.push_back({e, true});
          work.push_back({e.Right(), false});
          work.push_back({e.Left(), false});
          continue;
        }
        const auto right = values.back();
        values.pop_back();
        const auto left = values.back();
        values.pop_back();
        std::optional<double> result;
        if (left && right) {
          const double l = *left;
          const double r = *right;
          if (e.Op() == Plus) {
            result = l + r;
          } else if (e.Op() == Minus) {
            result = l - r;
          } else if (e.Op() == Multiply) {
            result = l * r;
          } else if (r != 0) {
            result = e.Op() == Divide ? l / r : std::fmod(l, r);
          }
        }
        values.push_back(result);
        continue;
      }
      case ast::ExprKind::String:
      case ast::ExprKind::Call:
        values.emplace_back();
        continue;
    }
  }
  return values.back();
}

bool numericArgumentValid(const NumericArgument& rule, double value) {
  if (!std::isfinite(value)) return false;
  if (rule.Minimum && (value < *rule.Minimum || (rule.ExclusiveMinimum && value == *rule.Minimum))) return false;
  if (rule.Maximum && (value > *rule.Maximum || (rule.ExclusiveMaximum && value == *rule.Maximum))) return false;
  return true;
}

std::string argumentCount(int64_t count) {
  if (count == 1) return "1 argument";
  return std::to_string(count) + " arguments";
}

bool containsInteger(std::span<const int64_t> values, double value) {
  const auto whole = exactInt64(value);
  return whole && std::ranges::find(values, *whole) != values.end();
}

}  // namespace compiler
