// The reference readers: one FileStore over the current generation of a reference root, and the
// queries it answers (trading calendar, corporate actions, share changes, security search).
// Every query resolves the generation again and opens and closes what it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/instant.h"
#include "common/json_writer.h"
#include "reference/filesync/store.h"
#include "reference/reference/row_budget.h"
#include "reference/reference/errors.h"
#include "reference/reference/sqlite.h"

namespace reference {

using common::Instant;

// Generation resolves the current generation: its id and directory, read anew on every call.
class Generation {
 public:
  virtual ~Generation() = default;
  virtual common::Result<filesync::Resolved> Current() const = 0;
};

// OpenGenerations gives the resolver of a reference root, creating ROOT/generations when
// missing. Failures are of kind ErrNoGeneration.
common::Result<std::shared_ptr<const Generation>> OpenGenerations(std::string_view root);

// ---- Calendar --------------------------------------------------------------------------------

struct CalendarQuery {
  std::string Anchor;  // YYYY-MM-DD
  int64_t Days = 0;    // half-width of the window; zero or negative means 370
};

struct TradingCalendar {
  std::string Generation;
  std::string SourceFile;
  std::string Timezone;
  std::string From;
  std::string To;
  std::vector<std::string> NonTradingDates;

  static constexpr auto JsonFields() {
    namespace json = common::json;
    return std::tuple{json::Field("generation", &TradingCalendar::Generation),
                      json::Field("sourceFile", &TradingCalendar::SourceFile),
                      json::Field("timezone", &TradingCalendar::Timezone), json::Field("from", &TradingCalendar::From),
                      json::Field("to", &TradingCalendar::To),
                      json::Field("nonTradingDates", &TradingCalendar::NonTradingDates)};
  }
};

struct TradingDay {
  std::string Generation;
  std::string SourceFile;
  std::string Date;
  bool IsTrading = false;
  std::string Previous;
  std::string Next;

  static constexpr auto JsonFields() {
    namespace json = common::json;
    return std::tuple{json::Field("generation", &TradingDay::Generation),
                      json::Field("sourceFile", &TradingDay::SourceFile), json::Field("date", &TradingDay::Date),
                      json::Field("isTrading", &TradingDay::IsTrading), json::Field("previous", &TradingDay::Previous),
                      json::Field("next", &TradingDay::Next)};
  }
};

// ---- Corporate actions and share changes -----------------------------------------------------

struct CorporateActionQuery {
  std::string Security;
  Instant From;  // zero: no lower bound
  Instant To;    // zero: no upper bound
};

struct ShareChangeQuery {
  std::string Security;
  Instant AsOf;  // required
};

struct CorporateAction {
  Instant EffectiveDate;
  int64_t SourceType = 0;
  std::string RatioBasis;
  std::optional<double> StockDividendRatio;
  std::optional<double> CashDividendRatio;
  std::optional<double> AllotmentRatio;
  std::optional<int64_t> AllotmentPriceRaw;
  std::string Description;

  static constexpr auto JsonFields() {
    namespace json = common::json;
    using C = CorporateAction;
    return std::tuple{json::Field("effectiveDate", &C::EffectiveDate), json::Field("sourceType", &C::SourceType),
                      json::Field("ratioBasis", &C::RatioBasis, json::kOmitEmpty),
                      json::Field("stockDividendRatio", &C::StockDividendRatio, json::kOmitEmpty),
                      json::Field("cashDividendRatio", &C::CashDividendRatio, json::kOmitEmpty),
                      json::Field("allotmentRatio", &C::AllotmentRatio, json::kOmitEmpty),
                      json::Field("allotmentPriceRaw", &C::AllotmentPriceRaw, json::kOmitEmpty),
                      json::Field("description", &C::Description, json::kOmitEmpty)};
  }
};

struct CorporateActions {
  std::string Security;
  std::string Generation;
  std::string SourceFile;
  std::vector<CorporateAction> Actions;

  static constexpr auto JsonFields() {
    namespace json = common::json;
    using C = CorporateActions;
    return std::tuple{json::Field("security", &C::Security), json::Field("generation", &C::Generation),
                      json::Field("sourceFile", &C::SourceFile), json::Field("actions", &C::Actions)};
  }
};

struct ShareChange {
  std::string Security;
  std::string Generation;
  std::string SourceFile;
  Instant AsOf;
  Instant EffectiveDate;
  int64_t SourceType = 0;
  std::optional<int64_t> FloatShares;
  std::optional<int64_t> TotalShares;

  static constexpr auto JsonFields() {
    namespace json = common::json;
    using C = ShareChange;
    return std::tuple{json::Field("security", &C::Security),
                      json::Field("generation", &C::Generation),
                      json::Field("sourceFile", &C::SourceFile),
                      json::Field("asOf", &C::AsOf),
                      json::Field("effectiveDate", &C::EffectiveDate),
                      json::Field("sourceType", &C::SourceType),
                      json::Field("floatShares", &C::FloatShares, json::kOmitEmpty),
                      json::Field("totalShares", &C::TotalShares, json::kOmitEmpty)};
  }
};

// ---- Security search -------------------------------------------------------------------------

struct SearchQuery {
  std::string Query;
  int64_t Limit = 0;   // below 1 means 20
  int64_t Offset = 0;  // at least 0
  std::vector<std::string> Kinds;  // empty: every kind
};

struct Candidate {
  std::string Kind;
  std::string Code;
  std::string Name;
  std::string LongName;
  std::string Pinyin;
  std::string Market;
  std::string Category;
  std::string MatchedField;
  std::string MatchedValue;

  static constexpr auto JsonFields() {
    namespace json = common::json;
    using C = Candidate;
    return std::tuple{json::Field("kind", &C::Kind),
                      json::Field("code", &C::Code),
                      json::Field("name", &C::Name),
                      json::Field("longName", &C::LongName, json::kOmitEmpty),
                      json::Field("pinyin", &C::Pinyin, json::kOmitEmpty),
                      json::Field("market", &C::Market, json::kOmitEmpty),
                      json::Field("category", &C::Category, json::kOmitEmpty),
                      json::Field("matchedField", &C::MatchedField, json::kOmitEmpty),
                      json::Field("matchedValue", &C::MatchedValue, json::kOmitEmpty)};
  }
};

struct SearchResult {
  std::string Query;
  std::string Generation;
  std::string SourceFile;
  std::vector<std::string> SearchedFields;
  std::vector<std::string> SearchedKinds;
  int64_t Offset = 0;
  int64_t Limit = 0;
  bool HasMore = false;
  std::vector<Candidate> Items;

  static constexpr auto JsonFields() {
    namespace json = common::json;
    using C = SearchResult;
    return std::tuple{json::Field("query", &C::Query),
                      json::Field("generation", &C::Generation),
                      json::Field("sourceFile", &C::SourceFile),
                      json::Field("searchedFields", &C::SearchedFields),
                      json::Field("searchedKinds", &C::SearchedKinds),
                      json::Field("offset", &C::Offset),
                      json::Field("limit", &C::Limit),
                      json::Field("hasMore", &C::HasMore),
                      json::Field("items", &C::Items)};
  }
};

// CandidateSource contributes candidates of one further kind to the search. Implementations
// must allow concurrent calls when several searches run at once.
class CandidateSource {
 public:
  virtual ~CandidateSource() = default;
  virtual std::string Kind() const = 0;
  virtual common::Result<std::vector<Candidate>> Match(const common::Context& ctx, std::string_view query) const = 0;
};

// ---- The store -------------------------------------------------------------------------------

class FileStore;

// NewFileStore builds a store over `generation`; an absent generation fails with
// "reference store requires a generation resolver". Every query takes at most `limits`.
common::Result<FileStore> NewFileStore(std::shared_ptr<const Generation> generation,
                                       std::vector<std::shared_ptr<const CandidateSource>> sources = {},
                                       const Limits& limits = {});

// FileStore reaches the current generation through its resolver. Immutable and holding no open
// files, it may be used by several threads at once. Its queries read real tables only (a view
// or a virtual table in a table's place fails with ErrNotATable) and take at most its Limits
// (ErrOverBudget).
class FileStore {
 public:
  // TradingCalendar lists the listed non-trading days within Days of Anchor (UTC+8 dates). Like
  // every query here it stops with the context's error once `ctx` has ended, and refuses files
  // that are no regular files (common::RegularFile).
  common::Result<reference::TradingCalendar> TradingCalendar(const common::Context& ctx,
                                                             const CalendarQuery& query) const;
  // TradingDay tells whether a YYYY-MM-DD date is a trading day and names its neighbours.
  common::Result<reference::TradingDay> TradingDay(const common::Context& ctx, std::string_view date) const;
  // CorporateActions lists a security's corporate actions between two optional bounds.
  common::Result<reference::CorporateActions> CorporateActions(const common::Context& ctx,
                                                               const CorporateActionQuery& query) const;
  // ShareChange gives the share structure in force on the query's date.
  common::Result<reference::ShareChange> ShareChange(const common::Context& ctx, const ShareChangeQuery& query) const;
  // SearchSecurities finds securities by code, name, pinyin, alias or former name, one page.
  common::Result<SearchResult> SearchSecurities(const common::Context& ctx, const SearchQuery& query) const;

  // Open gives a read-only handle on a file of the current generation and the generation id;
  // failures are of kind ErrNoGeneration. A missing file surfaces at the handle's first use.
  struct Opened {
    Database DB;
    std::string Generation;
  };
  common::Result<Opened> Open(std::string_view file) const;

  // Resolve gives the current generation; failures are of kind ErrNoGeneration, the
  // resolver's error carried as text.
  common::Result<filesync::Resolved> Resolve() const;

  const std::shared_ptr<const reference::Generation>& Resolver() const { return generation_; }

 private:
  friend common::Result<FileStore> NewFileStore(std::shared_ptr<const reference::Generation>,
                                                std::vector<std::shared_ptr<const CandidateSource>>, const Limits&);
  FileStore(std::shared_ptr<const reference::Generation> generation,
            std::vector<std::shared_ptr<const CandidateSource>> sources, const Limits& limits)
      : generation_(std::move(generation)), sources_(std::move(sources)), limits_(limits) {}

  std::shared_ptr<const reference::Generation> generation_;
  std::vector<std::shared_ptr<const CandidateSource>> sources_;
  Limits limits_;
};

}  // namespace reference
