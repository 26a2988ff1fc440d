// Call validation: every call checked against its dialect's catalog before it is lowered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/compiler/ast/ast.h"
#include "formula/compiler/diagnostic/diagnostic.h"
#include "formula/functions/catalog/catalog.h"
#include "formula/functions/signature/signature.h"

namespace compiler {

// Parameters maps upper-case parameter names to their (finite) values.
using Parameters = std::map<std::string, double, std::less<>>;

// validateCall checks one call node against `dialect` (nullptr: a dialect without a catalog,
// where every call is unknown): the name exists, the argument count is exact, constant
// arguments lie within their rules' bounds, and the entry's relation between arguments holds.
// It appends SEM002 to SEM005 (and the dialect's refusals after the checks) to `diags`, reported
// under `dialectName`, and returns the entry, or nullptr when the dialect has no such name.
// Argument numbers in messages count from 1.
const catalog::Entry* validateCall(ast::Expr call, const Parameters& params, int64_t maxPeriod,
                                   const catalog::Dialect* dialect, std::string_view dialectName,
                                   std::vector<diagnostic::Diagnostic>& diags);

// constantValue folds number literals, parameters, unary + and -, and the arithmetic operators
// (not a division or remainder by zero); anything else (an absent node too) is not a constant.
// Any depth is safe.
std::optional<double> constantValue(ast::Expr expr, const Parameters& params);

// numericArgumentValid: the value is finite and within the rule's (possibly exclusive) bounds.
bool numericArgumentValid(const signature::NumericArgument& rule, double value);

// argumentCount gives "1 argument" or "<n> arguments".
std::string argumentCount(int64_t count);

// containsInteger: the value has no fractional part and equals one of `values`.
bool containsInteger(std::span<const int64_t> values, double value);

}  // namespace compiler
