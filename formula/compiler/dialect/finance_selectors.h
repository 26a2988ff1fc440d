// The "tdx" front end's copy of the FINANCE selector registry, read by the evaluator's FINANCE.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "model/financial/financial.h"

namespace dialect::tdx {

// FinanceSelectors is the copy, keyed by selector number. It is taken from the registry once, on
// first use (thread-safe), and never changes afterwards.
const std::map<int64_t, financial::SelectorSpec>& FinanceSelectors();

// FinanceSelector looks a selector number up in the copy; empty when there is no such selector.
std::optional<financial::SelectorSpec> FinanceSelector(int64_t selector);

}  // namespace dialect::tdx
