// FINANCE: a security's financial data per bar, or the days since its latest corporate event.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "formula/runtime/context.h"
#include "model/value/series.h"

namespace runtime {

// financeSeries: FINANCE(selector). Unknown selectors fail with "FINANCE selector %d is not
// implemented"; event selectors go to financeEventSeries; ordinary ones need the financial
// provider (financial::ErrCapabilityMissing, unwrapped) and a security, and ask it once per bar.
// A bar the provider does not know stays absent; a call where no bar gets a value fails with
// "FINANCE(%d) for %s: %w" around financial::ErrNotFound. Cancellation is checked before each
// request and returned as the context's own error.
[[nodiscard]] common::Result<value::FloatSeries> financeSeries(int64_t selector, std::span<const int64_t> times,
                                                               const ExecutionContext& execution);

// financeEventSeries: the days from the latest event visible at each bar to the evaluation
// clock's date (UTC+8), through the SecurityEvents capability ("DC-SECURITY-EVENTS").
[[nodiscard]] common::Result<value::FloatSeries> financeEventSeries(int64_t selector, std::string_view eventType,
                                                                    std::span<const int64_t> times,
                                                                    const ExecutionContext& execution);

}  // namespace runtime
