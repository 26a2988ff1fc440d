// The data-capability contracts: optional providers of data that a bar list does not carry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/instant.h"
#include "common/json_writer.h"

namespace datacapability {

// Text kinds with a name of their own.
using SecurityEventType = std::string;    // e.g. "share-repurchase-plan"
using DerivativeField = std::string;      // "open-interest", "settlement-price", "short-sale-volume"
using CorporateActionType = std::string;  // e.g. "cash-dividend", "stock-dividend"

// Every operation takes the caller's cancellation context: a provider gives up (with the
// context's error or its own) once the context is cancelled or past its deadline.
using Context = common::Context;
using common::Instant;

// ---- Queries ---------------------------------------------------------------------------------
// Instant fields left at the zero instant are "not set".

struct BreadthQuery {
  std::string Market;
  std::string Board;
  std::vector<Instant> Times;
  Instant TargetTime;
  Instant ObservationFrom;
  Instant ObservationThrough;
  Instant AsOf;
};

struct DerivativeBarQuery {
  std::string Security;
  std::string Period;
  DerivativeField Field;
  std::vector<Instant> Times;
};

struct ReadinessQuery {
  std::string Market;
  Instant AsOf;
};

struct IndicatorQuery {
  std::string Security;
  std::string Period;
  std::string Adjustment;
  std::string FormulaID;
  std::string FormulaRevision;
  std::string Output;
  std::vector<Instant> Times;
};

struct OptionVolatilityQuery {
  std::string OptionSecurity;
  std::string Period;
  int64_t Window = 0;
  int64_t Mode = 0;
  bool RequireImplied = false;
  std::vector<Instant> Times;
};

struct CorporateActionQuery {
  std::string Security;
  Instant From;
  Instant Through;
};

struct BoardQuery {
  std::string BoardID;
  Instant AsOf;
  std::string FormulaID;
  int64_t Output = 0;
  int64_t DataItem = 0;
};

struct ChipQuery {
  std::string Security;
  std::vector<Instant> Times;
};

struct SecurityEventQuery {
  std::string Security;
  SecurityEventType EventType;
  Instant AsOf;
  Instant EvaluationTime;
};

// ---- Answers ---------------------------------------------------------------------------------

struct BreadthPoint {
  Instant Time;
  Instant ObservedAt;
  int64_t AdvanceCount = 0;
  int64_t DeclineCount = 0;
};

struct TimedValue {
  Instant Time;
  double Value = 0;
};

struct Readiness {
  Instant ObservedAt;
  std::optional<uint32_t> TradingDay;
  bool Initialized = false;
  std::optional<Instant> LastSuccessfulBarTime;
};

struct OptionVolatilityPoint {
  Instant Time;
  std::string UnderlyingSecurity;
  double UnderlyingClose = 0;
  std::optional<double> ImpliedVolatility;
};

struct CorporateAction {
  Instant ExDate;
  CorporateActionType Type;
  double CashDividend = 0;
  double StockDividendRatio = 0;
  double RightsRatio = 0;
  double RightsPrice = 0;
  double AdjustmentFactor = 0;
};

struct BoardMember {
  std::string Security;
  std::optional<double> Value;
  std::optional<double> Weight;
};

struct BoardSnapshot {
  std::string BoardID;
  Instant AsOf;
  std::vector<BoardMember> Members;
};

struct ChipLot {
  Instant AcquiredAt;
  double Price = 0;
  double Weight = 0;
};

struct ChipBar {
  Instant Time;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Volume = 0;
  double TurnoverRate = 0;
  double FloatShares = 0;
  std::vector<CorporateAction> Actions;
  std::vector<ChipLot> Lots;
};

struct SecurityEventObservation {
  std::string Security;
  SecurityEventType EventType;
  Instant EventDate;
  Instant VisibleAt;
  Instant EffectiveAt;
  std::string SourceURL;
  Instant CollectedAt;
  std::string EventID;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using T = SecurityEventObservation;
    return std::tuple{Field("security", &T::Security),       Field("eventType", &T::EventType),
                      Field("eventDate", &T::EventDate),     Field("visibleAt", &T::VisibleAt),
                      Field("effectiveAt", &T::EffectiveAt), Field("sourceUrl", &T::SourceURL),
                      Field("collectedAt", &T::CollectedAt), Field("eventId", &T::EventID)};
  }
};

// ---- Provider interfaces (one operation each) --------------------------------------------------

class MarketBreadth {
 public:
  virtual ~MarketBreadth() = default;
  virtual common::Result<std::vector<BreadthPoint>> Breadth(Context ctx, const BreadthQuery& q) = 0;
};

class DerivativeBars {
 public:
  virtual ~DerivativeBars() = default;
  virtual common::Result<std::vector<TimedValue>> DerivativeField(Context ctx, const DerivativeBarQuery& q) = 0;
};

class ProviderReadiness {
 public:
  virtual ~ProviderReadiness() = default;
  virtual common::Result<datacapability::Readiness> Readiness(Context ctx, const ReadinessQuery& q) = 0;
};

class CrossSecurityIndicator {
 public:
  virtual ~CrossSecurityIndicator() = default;
  virtual common::Result<std::vector<TimedValue>> Indicator(Context ctx, const IndicatorQuery& q) = 0;
};

class OptionVolatility {
 public:
  virtual ~OptionVolatility() = default;
  // Named apart from its interface, which C++ would take for a constructor.
  virtual common::Result<std::vector<OptionVolatilityPoint>> QueryOptionVolatility(Context ctx,
                                                                                   const OptionVolatilityQuery& q) = 0;
};

class CorporateActions {
 public:
  virtual ~CorporateActions() = default;
  // Named apart from its interface, which C++ would take for a constructor.
  virtual common::Result<std::vector<CorporateAction>> QueryCorporateActions(Context ctx,
                                                                             const CorporateActionQuery& q) = 0;
};

class Boards {
 public:
  virtual ~Boards() = default;
  virtual common::Result<BoardSnapshot> Board(Context ctx, const BoardQuery& q) = 0;
};

class ChipDistribution {
 public:
  virtual ~ChipDistribution() = default;
  virtual common::Result<std::vector<ChipBar>> ChipInputs(Context ctx, const ChipQuery& q) = 0;
};

// Latest reports "no visible event" as an error that is or wraps ErrSecurityEventNotFound.
class SecurityEvents {
 public:
  virtual ~SecurityEvents() = default;
  virtual common::Result<SecurityEventObservation> Latest(Context ctx, const SecurityEventQuery& q) = 0;
};

// Set holds one optional provider per capability; an empty slot means "not configured".
// Providers must accept calls from the thread that runs the evaluation.
struct Set {
  std::shared_ptr<datacapability::MarketBreadth> MarketBreadth;
  std::shared_ptr<datacapability::DerivativeBars> DerivativeBars;
  std::shared_ptr<datacapability::ProviderReadiness> ProviderReadiness;
  std::shared_ptr<datacapability::CrossSecurityIndicator> CrossSecurityIndicator;
  std::shared_ptr<datacapability::OptionVolatility> OptionVolatility;
  std::shared_ptr<datacapability::CorporateActions> CorporateActions;
  std::shared_ptr<datacapability::Boards> Boards;
  std::shared_ptr<datacapability::ChipDistribution> ChipDistribution;
  std::shared_ptr<datacapability::SecurityEvents> SecurityEvents;
};

}  // namespace datacapability
