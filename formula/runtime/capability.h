// The capability variables of "tdx": ADVANCE and DECLINE (market breadth), ISJYDATE (provider
// readiness), VOLINSTK, QHJSJ and HKSHORTVOL (derivative bars).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "formula/compiler/ir/ir.h"
#include "formula/runtime/context.h"
#include "formula/runtime/environment.h"

namespace runtime {

// kNotConfigured: the reason of the capability error raised where a data capability has no
// provider in the execution.
inline constexpr std::string_view kNotConfigured = "provider not configured";

// capabilityEnvironmentFor builds the variables of the groups that `used` names (a subset of
// capabilityFieldNames), in the order breadth, readiness, then VOLINSTK, QHJSJ and HKSHORTVOL;
// the first missing capability ("DC-MARKET-BREADTH", "DC-PROVIDER-READINESS",
// "DC-DERIVATIVE-BAR") or provider error ends it. Naming either ADVANCE or DECLINE builds both.
// With no bars the breadth group yields empty series without asking the provider.
[[nodiscard]] common::Result<Fields> capabilityEnvironmentFor(const NameSet& used, std::span<const int64_t> timestamps,
                                                              const ExecutionContext& execution);

// capabilityEnvironment: capabilityEnvironmentFor the capability variables the program names.
[[nodiscard]] common::Result<Fields> capabilityEnvironment(const ir::Program& program,
                                                           std::span<const int64_t> timestamps,
                                                           const ExecutionContext& execution);

// breadthObservationWindow: from `target` to one bar period later minus a nanosecond, in the
// machine's local zone for day, week and month steps (any other period counts as a day).
std::pair<Instant, Instant> breadthObservationWindow(const Instant& target, std::string_view period);

// marketFromSecurity: "sh", "sz" or "bj" when the trimmed, lower-cased code starts with it,
// else the whole normalised code.
std::string marketFromSecurity(std::string_view security);

}  // namespace runtime
