// Financial data: the provider contract, its records and the FINANCE selector registry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/instant.h"
#include "common/json_writer.h"
#include "model/datacapability/capability.h"

namespace financial {

using common::Instant;

// Text kinds with a name of their own.
using Field = std::string;               // e.g. "net-profit"
using Unit = std::string;                // e.g. "currency/share"
using VerificationStatus = std::string;  // "real-data-verified" or "mock-verified"

// ErrNotFound: the provider has no observation for the query.
inline const common::Error ErrNotFound{"financial observation not found"};
// ErrCapabilityMissing: no financial provider is configured.
inline const common::Error ErrCapabilityMissing{"financial data capability is not configured"};

struct Query {
  std::string Security;
  financial::Field Field;
  Instant AsOf;
};

struct Observation {
  std::string Security;
  financial::Field Field;
  Instant ReportPeriod;
  Instant AnnouncedAt;
  double Value = 0;
  std::string Unit;
  std::string Currency;
  std::string SourceURL;
  Instant CollectedAt;
  std::optional<Instant> ValidThrough;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    using T = Observation;
    return std::tuple{Field("security", &T::Security),
                      Field("field", &T::Field),
                      Field("reportPeriod", &T::ReportPeriod),
                      Field("announcedAt", &T::AnnouncedAt),
                      Field("value", &T::Value),
                      Field("unit", &T::Unit),
                      Field("currency", &T::Currency, kOmitEmpty),
                      Field("sourceUrl", &T::SourceURL),
                      Field("collectedAt", &T::CollectedAt),
                      Field("validThrough", &T::ValidThrough, kOmitEmpty)};
  }
};

// Provider answers financial queries; "no observation" is an error that is or wraps ErrNotFound.
// It must accept calls from the thread that runs the evaluation.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual common::Result<Observation> Lookup(datacapability::Context ctx, const financial::Query& q) = 0;
};

// SelectorSpec is one FINANCE selector: the financial field it reads, or, when EventType is set,
// the security event whose date it counts from.
struct SelectorSpec {
  int64_t Selector = 0;
  financial::Field Field;
  financial::Unit Unit;
  financial::VerificationStatus VerificationStatus;
  datacapability::SecurityEventType EventType;

  friend bool operator==(const SelectorSpec&, const SelectorSpec&) = default;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using T = SelectorSpec;
    return std::tuple{Field("selector", &T::Selector), Field("field", &T::Field), Field("unit", &T::Unit),
                      Field("verificationStatus", &T::VerificationStatus),
                      Field("eventType", &T::EventType, common::json::kOmitEmpty)};
  }
};

// Selectors is the registry itself, ascending by selector. It is built on first use (thread-safe)
// and never changes afterwards; the reference stays valid for the life of the process.
const std::vector<SelectorSpec>& Selectors();

// FindSelector returns the registry row of `selector`, or nullptr when there is none.
const SelectorSpec* FindSelector(int64_t selector);

// FinanceSelectorRegistry returns a fresh copy of the whole registry keyed by selector;
// changing the copy does not change the registry.
std::map<int64_t, SelectorSpec> FinanceSelectorRegistry();

}  // namespace financial
