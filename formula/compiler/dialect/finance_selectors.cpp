/*
 * Serves the tdx finance selectors from one copy of the financial registry, made on first use and
 * shared by every later lookup.
 */
#include "formula/compiler/dialect/finance_selectors.h"

namespace dialect::tdx {

const std::map<int64_t, financial::SelectorSpec>& FinanceSelectors() {
  static const std::map<int64_t, financial::SelectorSpec> copy = financial::FinanceSelectorRegistry();
  return copy;
}

// Returns a copy of the spec, or nullopt when the selector is not in the table.
std::optional<financial::SelectorSpec> FinanceSelector(int64_t selector) {
  const auto& table = FinanceSelectors();
  auto it = table.find(selector);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace dialect::tdx
