// aiquery: the client of the research platform's data-asset service (named tools under one
// base address, one POST per call answered with a JSON envelope) and of its embedding service.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/http/http.h"
#include "common/json_writer.h"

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

// Replies are read in one pass and their answers written as they are read (research/common/
// reply.h), so a reply costs its body, the parser's index of it, and its answer. An SQL answer
// is at most seven times its reply's data in its string's form (a "<" becomes "\\u003c"), so
// any reply under the 64 MiB cap answers. A match is written with all its fields even when the
// reply gives it none, so a search answer is refused when its matches alone would take more
// than SearchAnswerBytes. An embedding reply may hold twice the values that the request asks
// for (inputs × (1024 + 1)).
inline constexpr size_t SearchAnswerBytes = size_t{512} << 20;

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
//
// The tool operations give their answer as the JSON text of the value the host receives, written
// while the reply is read: with `inString`, as the content of the JSON string that carries it in
// the reply line. Reading and writing stop with the context, as the request does.
class Client {
 public:
  static common::Result<std::shared_ptr<Client>> Open(const Config& config);

  // The three searches: a list of TableMatch, ColumnMatch or SecurityMatch in reply order.
  common::Result<std::string> SearchTables(const common::Context& ctx, std::string_view query, int64_t limit,
                                           bool inString = false) const;
  common::Result<std::string> SearchColumns(const common::Context& ctx, std::string_view query,
                                            std::string_view table, int64_t limit, bool inString = false) const;
  // Schema: the reply's "data" exactly as it stood.
  common::Result<std::string> Schema(const common::Context& ctx, std::string_view tableKey, bool includeEnumValues,
                                     bool inString = false) const;
  common::Result<std::string> SearchSecurity(const common::Context& ctx, const SecurityLookup& lookup,
                                             bool inString = false) const;
  // SQL: the rows as {"Columns", "Records", "ExecutedSQL", "Warnings"}: a list the service did not
  // send is null; each record's members are sorted by name (the last of a repeated name wins),
  // each value written compactly as the service wrote it.
  common::Result<std::string> SQL(const common::Context& ctx, std::string_view statement,
                                  bool inString = false) const;
  common::Result<std::vector<std::vector<double>>> Embed(const common::Context& ctx,
                                                         const std::vector<std::string>& inputs) const;
  common::Result<void> Probe(const common::Context& ctx) const;

  const std::string& Endpoint() const { return base_; }
  const std::string& EmbeddingEndpoint() const { return embedBase_; }

 private:
  Client() = default;
  struct Reply;
  // call posts one tool call and gives its reply, checked, with the place of its "data"
  // (present), or the failure.
  common::Result<Reply> call(const common::Context& ctx, std::string_view tool, std::string body) const;
  // search writes the matches of a search reply as `Match` records.
  template <class Wire, class Match, class Convert>
  common::Result<std::string> search(const common::Context& ctx, std::string_view tool, std::string body,
                                     bool inString, Convert convert) const;

  std::string base_;
  std::string apiKey_;
  std::string embedBase_;
  std::shared_ptr<const common::http::Client> httpClient_;
};

}  // namespace aiquery
