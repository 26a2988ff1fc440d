/*
 * Builds FINANCE series, one value per bar time, from one of two sources. Ordinary selectors ask
 * the financial provider for a field as of each bar. Event selectors ask the SecurityEvents
 * capability for the latest event as of each bar and store the days from that event to a single
 * clock reading. Both paths trim the security, check cancellation before every request, skip bars
 * the source does not know, fail at once on any other error, and fail with a wrapped ErrNotFound
 * when no bar got a value, including when there are zero bars.
 */
#include "formula/runtime/finance.h"

#include <string>

#include "common/format.h"
#include "common/text.h"
#include "model/financial/financial.h"
#include "formula/runtime/bars.h"
#include "formula/runtime/calendar.h"
#include "model/datacapability/error.h"
#include "model/financial/financial.h"

namespace runtime {

using value::FloatSeries;

namespace {

// Wraps ErrNotFound so callers can test by identity while the message names the selector and the
// trimmed security.
common::Error noObservation(int64_t selector, std::string_view security) {
  return common::Errorf("FINANCE(%d) for %s: %w", selector, security, financial::ErrNotFound);
}

}  // namespace

// The checks run in a fixed order: unknown selector, event dispatch, missing provider as the bare
// sentinel, then the security. A blank security is never reached when the provider is missing.
common::Result<FloatSeries> financeSeries(int64_t selector, std::span<const int64_t> times,
                                          const ExecutionContext& execution) {
  const financial::SelectorSpec* spec = financial::FindSelector(selector);
  if (spec == nullptr) return common::Fail(common::Errorf("FINANCE selector %d is not implemented", selector));
  if (!spec->EventType.empty()) return financeEventSeries(selector, spec->EventType, times, execution);
  if (!execution.FinancialProvider) return common::Fail(financial::ErrCapabilityMissing);
  TR_TRY(requireSecurity("FINANCE", execution.Security));
  const std::string security(common::TrimSpace(execution.Security));

  FloatSeries out = value::NewSeries(static_cast<int64_t>(times.size()));
  bool any = false;
  for (size_t i = 0; i < times.size(); ++i) {
    if (auto err = execution.Context.Err()) return common::Fail(*err);
    auto observed = execution.FinancialProvider->Lookup(
        execution.Context, {.Security = security, .Field = spec->Field, .AsOf = barInstant(times[i])});
    if (!observed) {
      if (common::Is(observed.error(), financial::ErrNotFound)) continue;
      return common::Fail(common::Errorf("FINANCE(%d) lookup: %w", selector, observed.error()));
    }
    // storeFinite leaves NaN answers invalid, so any is set only after a finite value has been
    // kept; a call whose answers are all NaN fails as not found.
    storeFinite(out, i, observed->Value);
    any = any || out.Valid[i] != 0;
  }
  if (!any) return common::Fail(noObservation(selector, security));
  return out;
}

common::Result<FloatSeries> financeEventSeries(int64_t selector, std::string_view eventType,
                                               std::span<const int64_t> times, const ExecutionContext& execution) {
  const auto& events = execution.DataCapabilities.SecurityEvents;
  if (!events) {
    return common::Fail(datacapability::NewError("DC-SECURITY-EVENTS", common::Sprintf("FINANCE(%d)", selector),
                                                 "provider is not configured"));
  }
  TR_TRY(requireSecurity("FINANCE", execution.Security));
  const std::string security(common::TrimSpace(execution.Security));
  // The clock is read once per call, so every bar is measured against the same date and each query
  // passes that same EvaluationTime.
  const Instant evaluated = readClock(execution);

  FloatSeries out = value::NewSeries(static_cast<int64_t>(times.size()));
  bool any = false;
  for (size_t i = 0; i < times.size(); ++i) {
    if (auto err = execution.Context.Err()) return common::Fail(*err);
    auto observed = events->Latest(execution.Context, {.Security = security,
                                                       .EventType = std::string(eventType),
                                                       .AsOf = barInstant(times[i]),
                                                       .EvaluationTime = evaluated});
    if (!observed) {
      if (common::Is(observed.error(), datacapability::ErrSecurityEventNotFound)) continue;
      return common::Fail(common::Errorf("FINANCE(%d) event lookup: %w", selector, observed.error()));
    }
    // Positive when the event lies before the clock's date, 0 on the same date and negative after
    // it: with a clock of 20 March, an event on 22 March gives -2.
    out.Set(i, calendarDayDifference(evaluated, observed->EventDate));
    any = true;
  }
  if (!any) return common::Fail(noObservation(selector, security));
  return out;
}

}  // namespace runtime
