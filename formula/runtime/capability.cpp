/*
 * Builds the capability variables a program uses by asking the execution's data providers.
 * capabilityEnvironment collects the used names and passes them to capabilityEnvironmentFor, which
 * runs breadth, readiness and each derivative field in turn. Each group writes whole series into
 * the shared Fields map, or fails with a capability error when its provider is absent. Provider
 * answers are placed on bars by exact second, and answers between bars are dropped. The breadth
 * window and market come from the period and security texts.
 */
#include "formula/runtime/capability.h"

#include <chrono>

#include "formula/runtime/bars.h"
#include "formula/runtime/calendar.h"
#include "formula/runtime/nameuse.h"
#include "model/datacapability/error.h"

namespace runtime {

using value::FloatSeries;

namespace {

bool usesAny(const NameSet& used, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (used.contains(name)) return true;
  }
  return false;
}

// addNanos: an instant a bar's second can hold never leaves 64 bits of seconds; one at the
// very ends of that count stays where it is.
Instant addNanos(const Instant& t, int64_t nanos) { return t.Add(std::chrono::nanoseconds(nanos)).value_or(t); }

// addLocalCalendar: the same local wall time `days` days and `months` months later in the
// machine's zone, a day past the month's end carried into the next month; whole days where the
// calendar of the machine's zone cannot name the date.
Instant addLocalCalendar(const Instant& t, int days, int months) {
  const common::Civil wall = t.Local().Wall();
  // Month and day are passed past their ranges unnormalised; for example, January 31 plus one
  // month goes in as February 31, which the tests show landing on March 3 of a common year.
  auto next = common::LocalInstant(wall.Year, wall.Month + months, wall.Day + days, wall.Hour, wall.Minute, wall.Second);
  // This fallback counts each day as exactly 86,400 seconds, so local offset changes are not
  // followed.
  if (!next) return addNanos(t, int64_t{days} * 86'400'000'000'000);
  // The wall reading holds whole seconds, so the sub-second part is copied over.
  next->Nanos = t.Nanos;
  return *next;
}

common::Result<void> addBreadth(std::span<const int64_t> timestamps, const ExecutionContext& execution,
                                Fields& out) {
  const auto& provider = execution.DataCapabilities.MarketBreadth;
  if (!provider) {
    return common::Fail(datacapability::NewError("DC-MARKET-BREADTH", "ADVANCE/DECLINE", std::string(kNotConfigured)));
  }
  const auto n = static_cast<int64_t>(timestamps.size());
  FloatSeries advance = value::NewSeries(n);
  FloatSeries decline = value::NewSeries(n);
  // With no bars there is no last time to target, so the provider is not asked and both series
  // stay at length zero.
  if (n > 0) {
    datacapability::BreadthQuery query;
    query.Market = marketFromSecurity(execution.Security);
    query.Times = barInstants(timestamps);
    // The target is the last bar, and the observation window covers one period starting there.
    query.TargetTime = query.Times.back();
    std::tie(query.ObservationFrom, query.ObservationThrough) =
        breadthObservationWindow(query.TargetTime, execution.Period);
    query.AsOf = readClock(execution);
    const auto points = TR_TRY(provider->Breadth(execution.Context, query));
    // A later point for the same bar overwrites an earlier one; a point at no bar second is
    // dropped, and a bar without a point stays absent.
    for (const auto& point : points) {
      if (auto i = barIndexAt(timestamps, point.Time)) {
        advance.Set(*i, static_cast<double>(point.AdvanceCount));
        decline.Set(*i, static_cast<double>(point.DeclineCount));
      }
    }
  }
  out.insert_or_assign("ADVANCE", std::move(advance));
  out.insert_or_assign("DECLINE", std::move(decline));
  return {};
}

common::Result<void> addReadiness(std::span<const int64_t> timestamps, const ExecutionContext& execution,
                                  Fields& out) {
  const auto& provider = execution.DataCapabilities.ProviderReadiness;
  if (!provider) {
    return common::Fail(datacapability::NewError("DC-PROVIDER-READINESS", "ISJYDATE", std::string(kNotConfigured)));
  }
  // Readiness is asked once for the market, not per bar.
  const auto readiness = TR_TRY(provider->Readiness(
      execution.Context, {.Market = marketFromSecurity(execution.Security), .AsOf = readClock(execution)}));
  // The one flag becomes a constant series, so every bar gets the same 1 or 0.
  out.insert_or_assign("ISJYDATE",
                       value::Constant(static_cast<int64_t>(timestamps.size()), readiness.Initialized ? 1 : 0));
  return {};
}

common::Result<void> addDerivative(std::string_view name, std::string_view field, std::span<const int64_t> timestamps,
                                   const ExecutionContext& execution, Fields& out) {
  const auto& provider = execution.DataCapabilities.DerivativeBars;
  if (!provider) {
    return common::Fail(datacapability::NewError("DC-DERIVATIVE-BAR", std::string(name), std::string(kNotConfigured)));
  }
  // The security is sent as given, untrimmed; only the market of the other queries is normalised.
  const auto values = TR_TRY(provider->DerivativeField(execution.Context, {.Security = execution.Security,
                                                                           .Period = execution.Period,
                                                                           .Field = std::string(field),
                                                                           .Times = barInstants(timestamps)}));
  FloatSeries series = value::NewSeries(static_cast<int64_t>(timestamps.size()));
  for (const auto& v : values) {
    if (auto i = barIndexAt(timestamps, v.Time)) storeFinite(series, *i, v.Value);
  }
  out.insert_or_assign(std::string(name), std::move(series));
  return {};
}

}  // namespace

common::Result<Fields> capabilityEnvironmentFor(const NameSet& used, std::span<const int64_t> timestamps,
                                                const ExecutionContext& execution) {
  Fields out;
  // A failing group ends the build with its error, so later groups are never asked.
  if (usesAny(used, {"ADVANCE", "DECLINE"})) TR_TRY(addBreadth(timestamps, execution, out));
  if (used.contains("ISJYDATE")) TR_TRY(addReadiness(timestamps, execution, out));
  // A fixed order, so a run without the capability always names the same variable.
  static constexpr std::pair<std::string_view, std::string_view> kDerivatives[] = {
      {"VOLINSTK", "open-interest"}, {"QHJSJ", "settlement-price"}, {"HKSHORTVOL", "short-sale-volume"}};
  for (const auto& [name, field] : kDerivatives) {
    if (used.contains(name)) TR_TRY(addDerivative(name, field, timestamps, execution, out));
  }
  return out;
}

common::Result<Fields> capabilityEnvironment(const ir::Program& program, std::span<const int64_t> timestamps,
                                             const ExecutionContext& execution) {
  return capabilityEnvironmentFor(namesUsed(program, capabilityFieldNames), timestamps, execution);
}

std::pair<Instant, Instant> breadthObservationWindow(const Instant& target, std::string_view period) {
  static constexpr std::pair<std::string_view, int64_t> kMinutes[] = {
      {"1m", 1}, {"5m", 5}, {"15m", 15}, {"30m", 30}, {"60m", 60}, {"120m", 120}};
  const std::string normalised = normalisedText(period);
  Instant next;
  bool found = false;
  // The texts are distinct, so at most one row matches even without a break.
  for (const auto& [text, minutes] : kMinutes) {
    if (normalised == text) {
      // Example: "60m" steps 60 * 60e9 ns, one hour, so the window is target to target + 1h - 1ns.
      next = addNanos(target, minutes * 60'000'000'000);
      found = true;
    }
  }
  if (!found) {
    if (normalised == "week") {
      next = addLocalCalendar(target, 7, 0);
    } else if (normalised == "month") {
      next = addLocalCalendar(target, 0, 1);
    } else {
      // Any other text steps one day, including an empty period and "1d".
      next = addLocalCalendar(target, 1, 0);
    }
  }
  // Ending one nanosecond before the next period makes the window inclusive at both ends without
  // reaching the next bar's start.
  return {target, addNanos(next, -1)};
}

std::string marketFromSecurity(std::string_view security) {
  std::string code = normalisedText(security);
  // Only these three prefixes are cut out; a code such as "hk00700", a bare number or "s" comes
  // back whole.
  for (std::string_view prefix : {"sh", "sz", "bj"}) {
    if (code.starts_with(prefix)) return std::string(prefix);
  }
  return code;
}

}  // namespace runtime
