/*
 * Runs one search against the web-search service and turns its reply into the JSON text of a
 * Result. Search checks the Query, writes a body whose members come in name order, and posts it
 * with a bearer key and user, optional group and optional request-id headers. A status other than
 * 200 becomes an error whose cause marks it as unauthorized, rate limited, a bad query or
 * upstream. A 200 body must be exactly one JSON value. Its top-level "results" and "meta" members
 * are read one at a time, and the answer is written as they are read.
 */
#include "research/websearch/websearch.h"

#include <array>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "common/utf8.h"
#include "research/common/reply.h"
#include "research/common/research.h"

namespace websearch {

using common::Errorf;
using common::Fail;
using common::TrimSpace;

// Causes of the errors that Open and Search build; each such error wraps one, so callers test with
// common::Is rather than by message.
const common::Error ErrNotConfigured("websearch: capability is not configured");
const common::Error ErrBadQuery("websearch: invalid query");
const common::Error ErrUnauthorized("websearch: unauthorized");
const common::Error ErrRateLimited("websearch: rate limited");
const common::Error ErrUpstream("websearch: upstream failure");

namespace {

constexpr size_t kMaxBody = 4 << 20;
constexpr std::chrono::milliseconds kDefaultTimeout{20000};

// Accepted values of the optional query fields, matched byte for byte, so "Docs" or "cn" is
// refused.
constexpr std::array<std::string_view, 5> kIntents = {"docs", "news", "paper", "policy", "research_report"};
constexpr std::array<std::string_view, 4> kMarkets = {"CN", "HK", "US", "global"};
constexpr std::array<std::string_view, 4> kTimeRanges = {"day", "week", "month", "year"};

template <size_t N>
bool allowed(std::string_view v, const std::array<std::string_view, N>& values) {
  if (v.empty()) return true;
  for (std::string_view x : values) {
    if (x == v) return true;
  }
  return false;
}

// collapse: the words of `s` joined with single blanks.
std::string collapse(std::string_view s) {
  // Leading white space adds nothing, each inner run adds one blank, and a trailing blank is
  // dropped after the loop: blank, blank, a, tab, newline, b, blank gives "a b".
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const common::DecodedRune r = common::DecodeRune(s.substr(i));
    const size_t n = r.width == 0 ? 1 : static_cast<size_t>(r.width);
    if (common::IsSpace(r.rune)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct EvidenceWire {
  std::string title, source, published_at, url, file_type, snippet, source_type;
  double confidence = 0;
  bool can_fetch_fulltext = false;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("title", &EvidenceWire::title),
                      Field("source", &EvidenceWire::source),
                      Field("published_at", &EvidenceWire::published_at),
                      Field("url", &EvidenceWire::url),
                      Field("file_type", &EvidenceWire::file_type),
                      Field("snippet", &EvidenceWire::snippet),
                      Field("source_type", &EvidenceWire::source_type),
                      Field("confidence", &EvidenceWire::confidence),
                      Field("can_fetch_fulltext", &EvidenceWire::can_fetch_fulltext)};
  }
};

// Every "meta" member is decoded into one object, so a later member only overwrites the fields it
// names, as the test reply with "meta" and "META" shows.
struct MetaWire {
  std::string provider, cache, request_id, degraded_reason;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("provider", &MetaWire::provider), Field("cache", &MetaWire::cache),
                      Field("request_id", &MetaWire::request_id),
                      Field("degraded_reason", &MetaWire::degraded_reason)};
  }
};

struct ReplyWire {
  std::vector<EvidenceWire> results;
  MetaWire meta;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("results", &ReplyWire::results), Field("meta", &ReplyWire::meta)};
  }
};

// The message of a refused reply: the body's "error" text when it has one, else the body.
std::string statusMessage(std::string_view body) {
  common::json::Parser parser;
  if (auto el = parser.Parse(body)) {
    simdjson::dom::object object;
    if (el->get(object) == simdjson::SUCCESS) {
      std::optional<simdjson::dom::element> exact, folded;
      for (auto [key, value] : object) {
        // The last exact "error" key wins over any case-folded one, and among the folded ones the
        // first is kept.
        if (key == "error") exact = value;
        else if (!folded && common::json::FoldEquals(key, "error")) folded = value;
      }
      std::string_view text;
      // Only a non-empty string is used; {"error":7} or {"error":""} gives back the whole trimmed
      // body.
      if (auto v = exact ? exact : folded; v && v->get(text) == simdjson::SUCCESS && !text.empty()) {
        return std::string(text);
      }
    }
  }
  return std::string(TrimSpace(body));
}

// A Retry-After of whole seconds; anything else names no delay.
std::chrono::seconds retryAfter(std::optional<std::string_view> header) {
  // A missing header, an HTTP date, trailing text or a negative number all give 0, which
  // RateLimitError reads as no delay; " 30 " gives 30 s after trimming.
  if (!header) return std::chrono::seconds(0);
  const std::string_view v = TrimSpace(*header);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0) return std::chrono::seconds(0);
  return std::chrono::seconds(n);
}

}  // namespace

std::string FormatDuration(std::chrono::seconds d) {
  // Worked: 3725 s gives h = 1, m = 2, s = 5 and "1h2m5s"; 3600 gives "1h0m0s" because only
  // leading zero units are left out.
  const int64_t total = d.count();
  const int64_t h = total / 3600, m = total % 3600 / 60, s = total % 60;
  if (h > 0) return common::Sprintf("%dh%dm%ds", h, m, s);
  if (m > 0) return common::Sprintf("%dm%ds", m, s);
  return common::Sprintf("%ds", s);
}

common::Result<void> Query::validate() const {
  // Length is counted in runes after collapsing, so blank, a, blank, newline counts 1 and is
  // refused, while 500 three-byte characters count 500.
  const size_t n = common::RuneCount(collapse(Text));
  if (n < 2 || n > 500) return Fail(Errorf("%w: query text must be 2..500 characters after trimming, got %d", ErrBadQuery, n));
  if (!allowed(Intent, kIntents)) {
    return Fail(Errorf("%w: unknown intent %q (the server would silently fall back to %q)", ErrBadQuery, Intent, "docs"));
  }
  if (!allowed(Market, kMarkets)) {
    return Fail(Errorf("%w: unknown market %q (the server would silently fall back to %q)", ErrBadQuery, Market, "global"));
  }
  if (!allowed(TimeRange, kTimeRanges)) {
    return Fail(Errorf("%w: unknown time range %q (the server would silently ignore it)", ErrBadQuery, TimeRange));
  }
  if (MaxResults < 0 || MaxResults > 10) {
    return Fail(Errorf("%w: max results must be 1..10, got %d", ErrBadQuery, MaxResults));
  }
  return {};
}

common::Result<std::shared_ptr<Client>> Client::Open(const Config& config) {
  // A blank endpoint takes kDefaultEndpoint. Only the scheme is checked, and surrounding white
  // space is trimmed while a trailing slash is kept.
  std::string endpoint(TrimSpace(config.Endpoint));
  if (endpoint.empty()) endpoint = kDefaultEndpoint;
  if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://")) {
    return Fail(Errorf("%w: endpoint must be an http(s) URL, got %q", ErrNotConfigured, endpoint));
  }
  const std::string_view key = TrimSpace(config.APIKey);
  // Key and user are required and stored trimmed; the group is optional, and an empty one sends no
  // header.
  if (key.empty()) return Fail(Errorf("%w: an API key is required", ErrNotConfigured));
  const std::string_view user = TrimSpace(config.UserID);
  if (user.empty()) return Fail(Errorf("%w: a stable UserID is required for rate-limit bucketing", ErrNotConfigured));
  // The constructor is private, so std::make_shared cannot reach it and the object is made with
  // new.
  std::shared_ptr<Client> c(new Client());
  c->httpClient_ = config.HTTPClient;
  if (!c->httpClient_) c->httpClient_ = research::NewHTTPClient(config.Timeout, kDefaultTimeout, kMaxBody);
  c->endpoint_ = std::move(endpoint);
  c->apiKey_ = std::string(key);
  c->userID_ = std::string(user);
  c->groupID_ = std::string(TrimSpace(config.GroupID));
  return c;
}

common::Result<std::string> Client::Search(const common::Context& ctx, const Query& query, bool inString) const {
  TR_TRY(query.validate());
  std::string body;
  {
    common::json::Writer w(body);
    w.BeginObject();  // members in name order
    if (!query.Intent.empty()) w.Key("intent"), w.String(query.Intent);
    if (!query.Market.empty()) w.Key("market"), w.String(query.Market);
    if (query.MaxResults > 0) w.Key("max_results"), w.Int(query.MaxResults);
    // The query is always sent collapsed, the same text whose length validate measured.
    w.Key("query"), w.String(collapse(query.Text));
    if (query.RequirePDF) w.Key("require_pdf"), w.Bool(true);
    if (!query.TimeRange.empty()) w.Key("time_range"), w.String(query.TimeRange);
    w.EndObject();
  }
  common::http::Headers headers = {
      {"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiKey_}, {"X-Vexo-User-Id", userID_}};
  if (!groupID_.empty()) headers.emplace_back("X-Vexo-Group-Id", groupID_);
  if (auto id = TrimSpace(query.RequestID); !id.empty()) headers.emplace_back("X-Vexo-Request-Id", std::string(id));
  auto resp = research::Post(*httpClient_, ctx, endpoint_, std::move(headers), std::move(body));
  // A transport failure is an upstream error and the request is not sent again, since a closed
  // connection may still have run the search.
  if (!resp) return Fail(Errorf("%w: %s", ErrUpstream, resp.error().Message()));
  if (resp->status != 200) {
    const std::string message = statusMessage(resp->body);
    const int status = resp->status;
    if (status == 401) return Fail(Errorf("%w: %s", ErrUnauthorized, message));
    if (status == 429) {
      // The detail rides inside the error with ErrRateLimited as its cause, so callers reach
      // RetryAfter through common::As<RateLimitError>.
      auto detail = std::make_shared<RateLimitError>();
      detail->RetryAfter = retryAfter(resp->Header("Retry-After"));
      detail->Message = message;
      // Retry-After 90 gives "rate limited (retry after 1m30s): busy"; with no usable delay the
      // parenthesis is left out.
      std::string text = detail->RetryAfter.count() > 0
                             ? common::Sprintf("websearch: rate limited (retry after %s): %s",
                                               FormatDuration(detail->RetryAfter), message)
                             : "websearch: rate limited: " + message;
      return Fail(common::Error(std::move(text), std::move(detail), ErrRateLimited));
    }
    // Remaining 4xx statuses, such as 404, are blamed on the query; 5xx and any other status count
    // as upstream.
    if (status >= 400 && status <= 499) return Fail(Errorf("%w: status %d: %s", ErrBadQuery, status, message));
    return Fail(Errorf("%w: status %d: %s", ErrUpstream, status, message));
  }
  std::string& text = resp->body;
  auto invalid = [&](std::string_view why) {
    return Fail(Errorf("%w: invalid response body: %s", ErrUpstream, why));
  };
  auto stopped = [&](const common::Error& err) {
    return Fail(Errorf("%w: reply: %s", ErrUpstream, err.Message()));
  };
  // One value and nothing after it, found as a decode of the whole finds it.
  common::json::ValueScanner scanner;
  // The body must scan as one complete JSON value. An invalid byte is reported by its offset, and
  // any other incomplete state as an early end.
  switch (scanner.Scan(text.data(), text.size(), true)) {
    case common::json::ValueScanner::State::kComplete: break;
    case common::json::ValueScanner::State::kInvalid:
      return invalid(common::Sprintf("invalid character at offset %d", scanner.end()));
    default: return invalid("unexpected end of JSON input");
  }
  // Non-space text after the value, as in "{} {}", is refused as multiple values.
  if (TrimSpace(std::string_view(text).substr(scanner.end())).size() > 0) {
    return invalid(common::json::ErrMultipleValues.Message());
  }
  // A deadline or cancellation seen by the check stays a stop of the call, kept apart from a body
  // found invalid.
  if (auto r = research::CheckJSON(text, ctx); !r) {
    if (common::Is(r.error(), common::ErrDeadlineExceeded) || common::Is(r.error(), common::ErrCanceled)) {
      return stopped(r.error());
    }
    return invalid(r.error().Message());
  }
  const std::string_view root = std::string_view(text).substr(scanner.start(), scanner.end() - scanner.start());
  research::Reader reader;
  // The reply is a record of "results" and "meta": each member of either name is read in turn,
  // the last list of results being the answer's evidence, as a decode of the whole has it.
  struct part {
    size_t field;
    std::string_view value;
  };
  std::vector<part> parts;
  // A null root leaves no parts, giving no evidence and empty meta. Any root other than null or an
  // object is refused with a mismatch against the reply record.
  if (root.front() != 'n') {
    if (root.front() != '{') {
      ReplyWire none;
      return invalid(reader.Mismatch(root, none).Message());
    }
    constexpr std::string_view kFields[] = {"results", "meta"};
    research::Cursor members(root);
    for (std::string_view name, value; members.Next(name, value);) {
      // An index below 2 picks results or meta and every other member is skipped; the test reply
      // shows "Results" and "META" counting as well.
      if (const size_t field = common::json::MatchKey(reader.Text(name), kFields); field < 2) {
        parts.push_back({field, value});
      }
    }
  }
  // evidence ends as the index of the last results member, or as parts.size() when there is none,
  // so that no element is written. In the test, results, meta, Results null and META give index 2,
  // a null, so Evidence stays empty.
  size_t evidence = parts.size();
  for (size_t p = 0; p < parts.size(); ++p) {
    if (parts[p].field == 0) evidence = p;
  }
  std::string out;
  common::ContextPacer pacer(&ctx, 256);
  common::json::Writer w(out, {.inString = inString, .pacer = &pacer});
  w.BeginObject();
  w.Key("Evidence");
  w.BeginArray();
  MetaWire meta;
  // Every results list is decoded, even one that is not kept, so a malformed earlier list still
  // fails the search.
  for (size_t p = 0; p < parts.size(); ++p) {
    const std::string_view value = parts[p].value;
    if (parts[p].field == 1) {
      if (auto r = reader.Decode(value, meta); !r) return invalid(common::Sprintf("field \"meta\": %s", r.error().Message()));
      continue;
    }
    if (value.front() == 'n') continue;
    if (value.front() != '[') {
      std::vector<EvidenceWire> none;
      return invalid(common::Sprintf("field \"results\": %s", reader.Mismatch(value, none).Message()));
    }
    research::Cursor elements(value);
    size_t i = 0;
    for (std::string_view element; elements.Next(element); ++i) {
      if (auto r = pacer.Step(); !r) return stopped(r.error());
      EvidenceWire e;
      if (auto r = reader.Decode(element, e); !r) {
        return invalid(common::Sprintf("field \"results\": element %d: %s", i, r.error().Message()));
      }
      if (p != evidence) continue;
      common::json::WriteValue(w, Evidence{std::move(e.title), std::move(e.source), std::move(e.published_at),
                                           std::move(e.url), std::move(e.file_type), std::move(e.snippet),
                                           std::move(e.source_type), e.confidence, e.can_fetch_fulltext});
    }
  }
  w.EndArray();
  // Read before meta is moved; a blank reason such as " " is not degraded, though it is still
  // copied as it is.
  const bool degraded = !TrimSpace(meta.degraded_reason).empty();
  w.Key("Meta");
  common::json::WriteValue(w, Meta{std::move(meta.provider), std::move(meta.cache), std::move(meta.request_id),
                                   std::move(meta.degraded_reason)});
  w.Key("Degraded");
  w.Bool(degraded);
  w.EndObject();
  if (w.error()) return stopped(*w.error());
  return out;
}

common::Result<void> Client::Probe(const common::Context& ctx) const {
  // The fixed text and request id "probe" make a valid one-result search, and any Search error, a
  // rate limit included, is returned as it is.
  TR_TRY(Search(ctx, Query{.Text = "vexo", .MaxResults = 1, .RequestID = "probe"}));
  return {};
}

}  // namespace websearch
