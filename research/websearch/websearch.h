// websearch: the client of the web-search service: one POST per search with a JSON query,
// answered with evidence items and metadata; rate limits are bucketed by the user id sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/http/http.h"
#include "common/json_writer.h"

namespace websearch {

// Built-in address of the search function; the host is a placeholder, real ones come from a
// payload's "endpoint".
inline constexpr std::string_view kDefaultEndpoint = "https://search.research.invalid/api/internal/vexo_search";

extern const common::Error ErrNotConfigured;
extern const common::Error ErrBadQuery;
extern const common::Error ErrUnauthorized;
extern const common::Error ErrRateLimited;
extern const common::Error ErrUpstream;

struct Config {
  std::string Endpoint;
  std::string APIKey;
  std::string UserID;
  std::string GroupID;
  std::shared_ptr<const common::http::Client> HTTPClient;
  std::chrono::milliseconds Timeout{0};  // of the HTTP client made when none is given; 20 s when not positive
};

struct Query {
  std::string Text;
  // Empty texts mean "not given"; the values are compared exactly.
  std::string Intent;     // "docs", "news", "paper", "policy", "research_report"
  std::string Market;     // "CN", "HK", "US", "global"
  std::string TimeRange;  // "day", "week", "month", "year"
  bool RequirePDF = false;
  int64_t MaxResults = 0;  // 0: not given
  std::string RequestID;

  // validate: the checks made before any request.
  common::Result<void> validate() const;
};

struct Evidence {
  std::string Title, Source, PublishedAt, URL, FileType, Snippet, SourceType;
  double Confidence = 0;
  bool CanFetchFulltext = false;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("Title", &Evidence::Title),
                      Field("Source", &Evidence::Source),
                      Field("PublishedAt", &Evidence::PublishedAt),
                      Field("URL", &Evidence::URL),
                      Field("FileType", &Evidence::FileType),
                      Field("Snippet", &Evidence::Snippet),
                      Field("SourceType", &Evidence::SourceType),
                      Field("Confidence", &Evidence::Confidence),
                      Field("CanFetchFulltext", &Evidence::CanFetchFulltext)};
  }
};

struct Meta {
  std::string Provider, Cache, RequestID, DegradedReason;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("Provider", &Meta::Provider), Field("Cache", &Meta::Cache),
                      Field("RequestID", &Meta::RequestID), Field("DegradedReason", &Meta::DegradedReason)};
  }
};

struct Result {
  std::vector<websearch::Evidence> Evidence;
  websearch::Meta Meta;
  bool Degraded = false;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("Evidence", &Result::Evidence), Field("Meta", &Result::Meta),
                      Field("Degraded", &Result::Degraded)};
  }
};

// RateLimitError: a 429 reply; its cause is ErrRateLimited.
struct RateLimitError : common::ErrorDetail {
  std::chrono::seconds RetryAfter{0};  // 0: the service named no delay
  std::string Message;
};

// FormatDuration writes a delay as hours, minutes and seconds with unit letters, leading zero
// units left out ("30s", "1m30s", "1h0m0s").
std::string FormatDuration(std::chrono::seconds d);

// Client: immutable after Open; safe for concurrent callers.
class Client {
 public:
  static common::Result<std::shared_ptr<Client>> Open(const Config& config);

  // Search gives the answer as the JSON text of a Result, written while the reply is read (with
  // `inString`, as the content of the JSON string that carries it in the reply line). The body
  // is capped at 4 MiB, so even a reply of empty results answers in a few hundred MiB.
  common::Result<std::string> Search(const common::Context& ctx, const Query& query, bool inString = false) const;
  // Probe runs one fixed search and drops its answer.
  common::Result<void> Probe(const common::Context& ctx) const;
  const std::string& Endpoint() const { return endpoint_; }

 private:
  Client() = default;
  std::string endpoint_, apiKey_, userID_, groupID_;
  std::shared_ptr<const common::http::Client> httpClient_;
};

}  // namespace websearch
