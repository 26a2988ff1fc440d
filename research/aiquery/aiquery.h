// aiquery: the client of the research platform's data-asset service (named tools under one
// base address, one POST per call answered with a JSON envelope) and of its embedding service.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/http/http.h"
#include "common/json_writer.h"

namespace research {
struct Budget;
}

namespace aiquery {

// Built-in addresses, used when nothing is configured. The hosts are placeholders: real ones
// come from VEXO_ASSET_ENDPOINT or a payload.
inline constexpr std::string_view kDefaultEndpoint = "http://asset.research.invalid:7776";
// The development service serves its tools under a shorter prefix.
inline constexpr std::string_view kDevEndpoint = "http://asset-dev.research.invalid:7776";
inline constexpr std::string_view kDefaultPrefix = "/api/asset/mcp/tools";
inline constexpr std::string_view kDevPrefix = "/asset/mcp/tools";

inline constexpr size_t EmbeddingDimensions = 1024;
inline constexpr size_t EmbeddingMaxBatch = 32;

// What a reply may cost to decode (research::Budget): every value of every tool's reply costs
// the parser's share (the envelope is parsed whole); a match of a search costs MatchBytes more
// (the match as decoded and as written back, all its fields present); in an SQL answer a column
// name or warning, and the name of each member of a row (kept while its row is sorted), cost
// SQLTextBytes more. A row itself costs nothing more, being kept as the text it is written back
// as. An embedding reply may hold twice the values that the request asks for (inputs × (1024 +
// 1)).
inline constexpr size_t MatchBytes = 512;
inline constexpr size_t SQLTextBytes = 64;

extern const common::Error ErrNotConfigured;
extern const common::Error ErrBadQuery;
extern const common::Error ErrUnauthorized;
extern const common::Error ErrPlatform;
extern const common::Error ErrSearchBackendUnavailable;  // wraps ErrPlatform
extern const common::Error ErrUpstream;
extern const common::Error ErrEmbeddingNotConfigured;

struct Config {
  std::string Endpoint;
  std::string Prefix;
  std::string APIKey;
  std::string EmbeddingEndpoint;
  std::shared_ptr<const common::http::Client> HTTPClient;
  std::chrono::milliseconds Timeout{0};  // of the HTTP client made when none is given; 30 s when not positive
};

struct TableMatch {
  std::string DisplayName, TableKey, EntityType, Context;
  double Score = 0;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("DisplayName", &TableMatch::DisplayName), Field("TableKey", &TableMatch::TableKey),
                      Field("EntityType", &TableMatch::EntityType), Field("Context", &TableMatch::Context),
                      Field("Score", &TableMatch::Score)};
  }
};

struct ColumnMatch {
  std::string Name, DisplayName, TableName, EntityName, Context, FieldType;
  double Score = 0;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("Name", &ColumnMatch::Name),           Field("DisplayName", &ColumnMatch::DisplayName),
                      Field("TableName", &ColumnMatch::TableName), Field("EntityName", &ColumnMatch::EntityName),
                      Field("Context", &ColumnMatch::Context),     Field("FieldType", &ColumnMatch::FieldType),
                      Field("Score", &ColumnMatch::Score)};
  }
};

struct SecurityMatch {
  std::string Code, DisplayName, FieldName, Type;
  double Score = 0;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("Code", &SecurityMatch::Code), Field("DisplayName", &SecurityMatch::DisplayName),
                      Field("FieldName", &SecurityMatch::FieldName), Field("Type", &SecurityMatch::Type),
                      Field("Score", &SecurityMatch::Score)};
  }
};

// RecordList: the rows of an SQL answer, kept as the JSON list they are written back as (each row
// an object with its members sorted by name, its values compact), so that a large answer costs
// about its own size again rather than a map per row.
struct RecordList {
  std::string json;  // the whole list, "[...]"
  size_t size = 0;   // rows in it
  bool operator==(const RecordList&) const = default;
};
void JsonWrite(common::json::Writer& w, const RecordList& records);

// Rows: an SQL answer. A list the service did not send stays absent (written as null).
struct Rows {
  std::optional<std::vector<std::string>> Columns;
  std::optional<RecordList> Records;
  std::string ExecutedSQL;
  std::optional<std::vector<std::string>> Warnings;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("Columns", &Rows::Columns), Field("Records", &Rows::Records),
                      Field("ExecutedSQL", &Rows::ExecutedSQL), Field("Warnings", &Rows::Warnings)};
  }
};

struct SecurityLookup {
  std::string Query;
  bool ByCode = false;  // look up by security code instead of by name
  std::string EnumCode;
  std::string Kind;
  int64_t Limit = 0;  // not positive: no limit sent

  // validate: the checks made before any request.
  common::Result<void> validate() const;
};

// PlatformError: a failure the service itself reported. Its cause is ErrSearchBackendUnavailable
// for the code "SEARCH_BACKEND_UNAVAILABLE", else ErrPlatform.
struct PlatformError : common::ErrorDetail {
  std::string Code, Message, Suggestion, Tool;
};

// Client: immutable after Open; safe for concurrent callers.
class Client {
 public:
  static common::Result<std::shared_ptr<Client>> Open(const Config& config);

  common::Result<std::vector<TableMatch>> SearchTables(const common::Context& ctx, std::string_view query,
                                                       int64_t limit) const;
  common::Result<std::vector<ColumnMatch>> SearchColumns(const common::Context& ctx, std::string_view query,
                                                         std::string_view table, int64_t limit) const;
  // Schema: the reply's "data" exactly as it stood.
  common::Result<std::string> Schema(const common::Context& ctx, std::string_view tableKey,
                                     bool includeEnumValues) const;
  common::Result<std::vector<SecurityMatch>> SearchSecurity(const common::Context& ctx,
                                                            const SecurityLookup& lookup) const;
  common::Result<Rows> SQL(const common::Context& ctx, std::string_view statement) const;
  common::Result<std::vector<std::vector<double>>> Embed(const common::Context& ctx,
                                                         const std::vector<std::string>& inputs) const;
  common::Result<void> Probe(const common::Context& ctx) const;

  const std::string& Endpoint() const { return base_; }
  const std::string& EmbeddingEndpoint() const { return embedBase_; }

 private:
  Client() = default;
  struct Envelope;
  // call posts one tool call and gives the reply's "data" text (present) or the failure; a
  // `budget` bounds what decoding the reply may cost (when none is given, what parsing it may).
  common::Result<std::string> call(const common::Context& ctx, std::string_view tool, std::string body,
                                   const research::Budget* budget = nullptr) const;

  std::string base_;
  std::string apiKey_;
  std::string embedBase_;
  std::shared_ptr<const common::http::Client> httpClient_;
};

}  // namespace aiquery
