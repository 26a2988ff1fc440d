// The records of the ranking family of data-host functions, their validation, the reading of one
// value out of a row by column id, local sorting, and the choice between station and local sort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"
#include "datahost/client/datahost/client.h"
#include "datahost/client/datahost/value.h"

namespace ranking {

// ErrBadQuery is the cause of every caller-input failure of this package.
inline const common::Error ErrBadQuery{"invalid ranking query"};

inline constexpr size_t MaxSecurities = 4096;
inline constexpr uint32_t MaxRowCount = 100;

using Filter = uint32_t;
inline constexpr Filter FilterKCB = 1, FilterCYB = 2, FilterST = 4, FilterEndDFZ = 8, FilterEndQYZ = 16,
                        FilterEndGSZ = 32;
inline constexpr Filter filterAll = 63;
[[nodiscard]] std::optional<common::Error> ValidateFilter(Filter f);

using ReplayMode = uint32_t;
inline constexpr ReplayMode ReplayTick = 0, ReplayMinute = 2;

using CFWindow = uint32_t;
inline constexpr CFWindow CFWindow5Days = 0, CFWindow10Days = 1, CFWindow20Days = 2, CFWindow30Days = 3,
                          CFWindowQuarter = 4;

// SortMode: "" (decided by ResolveSort), "server" or "local".
using SortMode = std::string;

struct Page {
  int32_t StartIndex = 0;
  uint32_t RowCount = 0;
  bool whole() const { return StartIndex == 0 && RowCount == 0; }
};

struct Universe {
  uint32_t BlockID = 0;
  std::vector<std::string> Securities;
  std::string LocateSecurity;
  [[nodiscard]] std::optional<common::Error> Validate() const;
};

struct Sort {
  uint32_t ColumnID = 0;
  bool Descending = false;
  SortMode Mode;
};

struct Query {
  ranking::Universe Universe;
  std::optional<ranking::Sort> Sort;
  ranking::Filter Filter = 0;
  ranking::Page Page;
  uint32_t ZSMinutes = 0;
};

// Instants travel as Unix milliseconds; nullopt is the zero instant.
struct ReplayQuery : Query {
  std::optional<int64_t> ReplayTimeMs;
  ReplayMode Mode = ReplayTick;
};

struct RangeQuery {
  ranking::Universe Universe;
  std::optional<ranking::Sort> Sort;
  ranking::Filter Filter = 0;
  ranking::Page Page;
  std::optional<int64_t> StartMs, EndMs;
  std::string Adjust;
};

struct BlockDataQuery {
  uint32_t BlockID = 0;
  std::vector<uint32_t> ColumnIDs;
  ranking::Filter Filter = 0;
  uint32_t ZSMinutes = 0;
};

struct CapitalFlowQuery {
  CFWindow Window = CFWindow5Days;
  uint32_t SortColumnID = 0;
  bool Descending = false;
};

struct RealDataQuery {
  uint32_t BlockID = 0;
  bool Daily = false;
  std::optional<int64_t> BeginMs, EndMs;
};

struct Row {
  std::string Security;
  std::vector<double> Values;
  int64_t TimeUnix = 0;
  int32_t Status = 0;
  bool HasStatus = false;
  bool Suspended = false;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("security", &Row::Security), Field("values", &Row::Values),
                      Field("timeUnix", &Row::TimeUnix, kOmitEmpty), Field("status", &Row::Status, kOmitEmpty),
                      Field("suspended", &Row::Suspended, kOmitEmpty)};
  }
};

struct Result {
  std::string Function;
  std::string Layout;
  std::vector<Row> Rows;
  std::string Source;
  ranking::Universe Universe;
  uint32_t StartIndex = 0;
  std::vector<uint32_t> ColumnIDs;
  uint32_t Date = 0;
  std::optional<ranking::Sort> ServerSorted;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("function", &Result::Function), Field("layout", &Result::Layout),
                      Field("rows", &Result::Rows),         Field("source", &Result::Source),
                      Field("startIndex", &Result::StartIndex), Field("columnIds", &Result::ColumnIDs, kOmitEmpty),
                      Field("date", &Result::Date, kOmitEmpty)};
  }

  // Value reads column `id` of `row` by the result's layout; nullopt when the row lacks it.
  std::optional<double> Value(const Row& row, uint32_t id) const;
  // SortLocally reorders Rows stably by column `id`; rows lacking it go last in both directions.
  [[nodiscard]] std::optional<common::Error> SortLocally(uint32_t id, bool descending);
};

struct IndexQuote {
  std::string Security;
  double Close = 0, PrevClose = 0, TotalMoney = 0, Open = 0, Volume = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("security", &IndexQuote::Security), Field("close", &IndexQuote::Close),
                      Field("prevClose", &IndexQuote::PrevClose), Field("totalMoney", &IndexQuote::TotalMoney),
                      Field("open", &IndexQuote::Open),         Field("volume", &IndexQuote::Volume)};
  }
};

struct IndexOverview {
  std::string Source;
  std::vector<IndexQuote> Quotes;
  std::vector<std::string> Missing;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("source", &IndexOverview::Source), Field("quotes", &IndexOverview::Quotes),
                      Field("missing", &IndexOverview::Missing, common::json::kOmitEmpty)};
  }
};

struct RealBar {
  int64_t TimeUnix = 0;
  double Open = 0, High = 0, Low = 0, Close = 0, Volume = 0, Money = 0;
  std::optional<double> PrevClose;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("timeUnix", &RealBar::TimeUnix), Field("open", &RealBar::Open),
                      Field("high", &RealBar::High),         Field("low", &RealBar::Low),
                      Field("close", &RealBar::Close),       Field("volume", &RealBar::Volume),
                      Field("money", &RealBar::Money),       Field("prevClose", &RealBar::PrevClose, common::json::kOmitEmpty)};
  }
};

struct RealSeries {
  std::string Security;
  std::optional<std::vector<RealBar>> Bars;  // written as null when the security has no bars

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("security", &RealSeries::Security), Field("bars", &RealSeries::Bars)};
  }
};

struct RealData {
  std::string Source;
  std::vector<RealSeries> Series;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("source", &RealData::Source), Field("series", &RealData::Series)};
  }
};

struct SortCapability {
  uint32_t ColumnID = 0;
  bool ServerSortable = false;
  std::string Source;  // "rank" when the rank catalog holds the id, else "unknown"
};

SortCapability Capability(uint32_t id);

struct SortPlan {
  bool sendToServer = false;
  bool wantLocal = false;
};

// ResolveSort decides whether the station or this client sorts.
[[nodiscard]] common::Result<SortPlan> ResolveSort(const std::optional<Sort>& sort, const Universe& universe,
                                                   const Page& page);

// rowWidth: the number of values of a complete row of a layout; 0 when it has none.
size_t rowWidth(std::string_view layout);

// Session: the ranking functions of the data host.
class Session {
 public:
  virtual ~Session() = default;
  virtual common::Result<ranking::Result> BlockData(const datahost::Context& ctx, const BlockDataQuery& q) = 0;
  virtual common::Result<ranking::Result> CapitalFlowTop(const datahost::Context& ctx, const CapitalFlowQuery& q) = 0;
  virtual common::Result<ranking::Result> CapitalGame(const datahost::Context& ctx, const Query& q) = 0;
  virtual common::Result<ranking::IndexOverview> IndexOverview(const datahost::Context& ctx,
                                                      const std::vector<std::string>& securities) = 0;
  virtual common::Result<ranking::Result> RangeRank(const datahost::Context& ctx, const RangeQuery& q) = 0;
  virtual common::Result<ranking::Result> Rank(const datahost::Context& ctx, const Query& q) = 0;
  // RealData writes the JSON of the RealData record into `out` as the station's reply is
  // converted, a security at a time (see datahost::ValueText).
  virtual common::Result<void> RealData(const datahost::Context& ctx, const RealDataQuery& q,
                                        datahost::ValueText& out) = 0;
  virtual common::Result<ranking::Result> Replay(const datahost::Context& ctx, const ReplayQuery& q) = 0;
};

}  // namespace ranking
