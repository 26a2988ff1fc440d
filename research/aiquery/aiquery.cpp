#include "research/aiquery/aiquery.h"

#include <algorithm>
#include <map>
#include <utility>
#include <variant>

#include "common/format.h"
#include "common/json_raw.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "common/utf8.h"
#include "research/common/research.h"

namespace aiquery {

using common::Errorf;
using common::Fail;
using common::Result;

const common::Error ErrNotConfigured("aiquery: capability is not configured");
const common::Error ErrBadQuery("aiquery: invalid request");
const common::Error ErrUnauthorized("aiquery: unauthorized");
const common::Error ErrPlatform("aiquery: platform reported failure");
const common::Error ErrSearchBackendUnavailable =
    Errorf("%w: search backend unavailable (cannot answer, not an empty answer)", ErrPlatform);
const common::Error ErrUpstream("aiquery: upstream failure");
const common::Error ErrEmbeddingNotConfigured("aiquery: embedding backend is not configured");

namespace {

constexpr size_t kMaxBody = 64 << 20;
constexpr std::chrono::milliseconds kDefaultTimeout{30000};

using research::TrimSlashes;
using common::TrimSpace;

// One tool argument; the map that holds them writes its members sorted by name.
struct Arg {
  std::variant<std::string, int64_t, bool> v;
};
void JsonWrite(common::json::Writer& w, const Arg& a) {
  std::visit([&](const auto& x) { common::json::WriteValue(w, x); }, a.v);
}
using Args = std::map<std::string, Arg>;

struct ErrorBody {
  std::string code, message, suggestion;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("code", &ErrorBody::code), Field("message", &ErrorBody::message),
                      Field("suggestion", &ErrorBody::suggestion)};
  }
};

struct TableWire {
  std::string displayName, tableName, entityType, context;
  double score = 0;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("displayName", &TableWire::displayName), Field("tableName", &TableWire::tableName),
                      Field("entityType", &TableWire::entityType), Field("context", &TableWire::context),
                      Field("score", &TableWire::score)};
  }
};

template <class M>
struct Matches {
  std::vector<M> matches;
  static constexpr auto JsonFields() { return std::tuple{common::json::Field("matches", &Matches::matches)}; }
};

// decodeData reads the "data" text of a tool reply into `out`.
template <class T>
Result<void> decodeData(std::string_view tool, const std::string& data, T& out) {
  common::json::Parser parser;
  auto el = parser.Parse(data);
  if (!el) return Fail(Errorf("%w: invalid %s data: %s", ErrUpstream, tool, el.error().Message()));
  if (auto r = common::json::DecodeValue(*el, out, common::json::Policy::kLenient); !r) {
    return Fail(Errorf("%w: invalid %s data: %s", ErrUpstream, tool, r.error().Message()));
  }
  return {};
}

common::Error platformError(std::string tool, const ErrorBody& body) {
  std::string text = "aiquery: " + tool + " failed";
  if (!body.code.empty()) text += ": code=" + body.code;
  if (!body.message.empty()) text += ": " + body.message;
  if (!body.suggestion.empty()) text += ": suggestion: " + body.suggestion;
  auto detail = std::make_shared<PlatformError>();
  detail->Code = body.code;
  detail->Message = body.message;
  detail->Suggestion = body.suggestion;
  detail->Tool = std::move(tool);
  const common::Error& cause =
      body.code == "SEARCH_BACKEND_UNAVAILABLE" ? ErrSearchBackendUnavailable : ErrPlatform;
  return common::Error(std::move(text), std::move(detail), cause);
}

std::string firstWord(std::string_view s) {
  size_t end = 0;
  while (end < s.size()) {
    const common::DecodedRune r = common::DecodeRune(s.substr(end));
    if (common::IsSpace(r.rune)) break;
    end += r.width == 0 ? 1 : static_cast<size_t>(r.width);
  }
  return std::string(s.substr(0, end));
}

bool equalFold(std::string_view a, std::string_view b) { return common::json::FoldEquals(a, b); }

// memberOf: the value of the member named `name` and its place among the object's members: the
// last of exactly that name, else the last whose name matches without regard to case.
std::optional<std::pair<simdjson::dom::element, size_t>> memberOf(simdjson::dom::object object,
                                                                  std::string_view name) {
  std::optional<std::pair<simdjson::dom::element, size_t>> found;
  bool exact = false;
  size_t i = 0;
  for (auto [key, value] : object) {
    const bool isExact = key == name;
    if (isExact || (!exact && equalFold(key, name))) {
      found = std::pair{value, i};
      exact = exact || isExact;
    }
    ++i;
  }
  return found;
}

// What parsing any reply may cost, whatever is decoded of it afterwards.
constexpr research::Budget kReplyBudget = research::MemoryBudget({});
// What decoding a search reply may cost: the matches lie at depth 3 (envelope, "data",
// "matches").
constexpr research::Budget kSearchBudget = research::MemoryBudget({0, 0, MatchBytes, 0});
// And an SQL answer: its column names and warnings lie at depth 3 (envelope, "data", list), the
// names of the rows' members at depth 4.
constexpr research::Budget kSQLBudget = research::MemoryBudget({}, {0, 0, SQLTextBytes, SQLTextBytes});

// RawCursor gives, one at a time and in order, the text of each element of an accepted JSON
// list, or of each member value of an accepted object: the order a walk of its parsed form
// meets them in. Past the last, or on text no parser accepted, it gives an empty view.
class RawCursor {
 public:
  explicit RawCursor(std::string_view text) : text_(text) {
    pos_ = skipSpace(0);
    if (pos_ < text_.size() && (text_[pos_] == '{' || text_[pos_] == '[')) {
      object_ = text_[pos_] == '{';
      ++pos_;
    } else {
      pos_ = text_.size();
    }
  }

  std::string_view Next() {
    pos_ = skipSpace(pos_);
    if (pos_ < text_.size() && text_[pos_] == ',') pos_ = skipSpace(pos_ + 1);
    if (pos_ >= text_.size() || text_[pos_] == ']' || text_[pos_] == '}') return {};
    if (object_) {
      if (scan().empty()) return {};
      pos_ = skipSpace(pos_);
      if (pos_ >= text_.size() || text_[pos_] != ':') return {};
      ++pos_;
    }
    return scan();
  }

 private:
  size_t skipSpace(size_t pos) const {
    while (pos < text_.size() && common::json::IsJsonSpace(text_[pos])) ++pos;
    return pos;
  }
  std::string_view scan() {
    scanner_.Reset(pos_);
    if (scanner_.Scan(text_.data(), text_.size(), true) != common::json::ValueScanner::State::kComplete) {
      pos_ = text_.size();
      return {};
    }
    pos_ = scanner_.end();
    return text_.substr(scanner_.start(), scanner_.end() - scanner_.start());
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool object_ = false;
  common::json::ValueScanner scanner_;
};

}  // namespace

Result<std::shared_ptr<Client>> Client::Open(const Config& config) {
  std::string endpoint = TrimSlashes(config.Endpoint);
  if (endpoint.empty()) endpoint = kDefaultEndpoint;
  if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://")) {
    return Fail(Errorf("%w: endpoint must be an http(s) URL, got %q", ErrNotConfigured, endpoint));
  }
  std::string prefix = TrimSlashes(config.Prefix);
  if (prefix.empty()) prefix = endpoint == kDevEndpoint ? kDevPrefix : kDefaultPrefix;
  if (!prefix.starts_with("/")) {
    return Fail(Errorf("%w: prefix must start with '/', got %q", ErrNotConfigured, prefix));
  }
  const std::string_view key = TrimSpace(config.APIKey);
  if (key.empty()) return Fail(Errorf("%w: an X-MCP-API-KEY is required", ErrNotConfigured));
  std::shared_ptr<Client> c(new Client());
  c->httpClient_ = config.HTTPClient;
  if (!c->httpClient_) c->httpClient_ = research::NewHTTPClient(config.Timeout, kDefaultTimeout, kMaxBody);
  c->embedBase_ = TrimSlashes(config.EmbeddingEndpoint);
  c->base_ = endpoint + prefix;
  c->apiKey_ = std::string(key);
  return c;
}

Result<std::string> Client::call(const common::Context& ctx, std::string_view tool, std::string body,
                                 const research::Budget* budget) const {
  auto resp = research::Post(*httpClient_, ctx, base_ + "/" + std::string(tool),
                             {{"Content-Type", "application/json"}, {"X-MCP-API-KEY", apiKey_}}, std::move(body));
  if (!resp) return Fail(Errorf("%w: %s: %s", ErrUpstream, tool, resp.error().Message()));
  const std::string_view text = resp->body;
  if (resp->status == 401) return Fail(Errorf("%w: %s", ErrUnauthorized, TrimSpace(text)));
  if (resp->status != 200) {
    return Fail(Errorf("%w: %s status %d: %s", ErrUpstream, tool, resp->status, TrimSpace(text)));
  }
  auto invalid = [&](std::string_view why) {
    return Fail(Errorf("%w: invalid %s response body: %s", ErrUpstream, tool, why));
  };
  if (auto r = research::CheckBudget(text, budget != nullptr ? *budget : kReplyBudget, std::string(tool) + " reply",
                                     ctx);
      !r) {
    return Fail(Errorf("%w: %s", ErrUpstream, r.error().Message()));
  }
  common::json::Parser parser;
  auto root = parser.Parse(text);
  if (!root) return invalid(root.error().Message());
  simdjson::dom::object object;
  if (root->get(object) != simdjson::SUCCESS) {
    return invalid(common::Sprintf("cannot decode %s as an object", common::json::TypeName(root->type())));
  }
  const std::vector<std::string_view> raw = common::json::RawElements(text);
  bool success = false;
  if (auto m = memberOf(object, "success")) {
    if (auto r = common::json::DecodeValue(m->first, success, common::json::Policy::kLenient); !r) {
      return invalid(common::Sprintf("field \"success\": %s", r.error().Message()));
    }
  }
  ErrorBody error;
  if (auto m = memberOf(object, "error")) {
    if (auto r = common::json::DecodeValue(m->first, error, common::json::Policy::kLenient); !r) {
      return invalid(common::Sprintf("field \"error\": %s", r.error().Message()));
    }
  }
  if (!success) return Fail(platformError(std::string(tool), error));
  auto data = memberOf(object, "data");
  if (!data || data->second >= raw.size()) {
    return Fail(Errorf("%w: %s reported success with no data", ErrUpstream, tool));
  }
  return std::string(raw[data->second]);
}

Result<std::vector<TableMatch>> Client::SearchTables(const common::Context& ctx, std::string_view query,
                                                     int64_t limit) const {
  if (TrimSpace(query).empty()) return Fail(Errorf("%w: a search query is required", ErrBadQuery));
  Args args{{"query", {std::string(query)}}};
  if (limit > 0) args["limit"] = {limit};
  const std::string data = TR_TRY(call(ctx, "search-tables", *common::json::Encode(args), &kSearchBudget));
  Matches<TableWire> wire;
  TR_TRY(decodeData("search-tables", data, wire));
  std::vector<TableMatch> out;
  out.reserve(wire.matches.size());
  for (auto& m : wire.matches) {
    out.push_back(TableMatch{std::move(m.displayName), std::move(m.tableName), std::move(m.entityType),
                             std::move(m.context), m.score});
  }
  return out;
}

Result<std::vector<ColumnMatch>> Client::SearchColumns(const common::Context& ctx, std::string_view query,
                                                       std::string_view table, int64_t limit) const {
  if (TrimSpace(query).empty()) return Fail(Errorf("%w: a search query is required", ErrBadQuery));
  Args args{{"query", {std::string(query)}}};
  if (!TrimSpace(table).empty()) args["tableName"] = {std::string(table)};
  if (limit > 0) args["limit"] = {limit};
  const std::string data = TR_TRY(call(ctx, "search-columns", *common::json::Encode(args), &kSearchBudget));
  Matches<ColumnMatch> wire;
  TR_TRY(decodeData("search-columns", data, wire));
  return std::move(wire.matches);
}

Result<std::string> Client::Schema(const common::Context& ctx, std::string_view tableKey,
                                   bool includeEnumValues) const {
  Args args;
  if (auto key = TrimSpace(tableKey); !key.empty()) args["tableKey"] = {std::string(key)};
  if (includeEnumValues) args["includeEnumValues"] = {true};
  return call(ctx, "get-schema", *common::json::Encode(args));
}

Result<void> SecurityLookup::validate() const {
  if (TrimSpace(Query).empty()) return Fail(Errorf("%w: a security query is required", ErrBadQuery));
  if (!ByCode && !TrimSpace(Kind).empty()) {
    return Fail(Errorf(
        "%w: Kind must not be set for name lookups — the platform returns wrong results for that combination; "
        "use EnumCode to narrow instead",
        ErrBadQuery));
  }
  return {};
}

Result<std::vector<SecurityMatch>> Client::SearchSecurity(const common::Context& ctx,
                                                          const SecurityLookup& lookup) const {
  TR_TRY(lookup.validate());
  Args args{{"query", {lookup.Query}}};
  if (lookup.ByCode) args["lookupType"] = {std::string("code")};
  if (auto v = TrimSpace(lookup.EnumCode); !v.empty()) args["enumCode"] = {std::string(v)};
  if (auto v = TrimSpace(lookup.Kind); !v.empty()) args["type"] = {std::string(v)};
  if (lookup.Limit > 0) args["limit"] = {lookup.Limit};
  const std::string data = TR_TRY(call(ctx, "search-security", *common::json::Encode(args), &kSearchBudget));
  Matches<SecurityMatch> wire;
  TR_TRY(decodeData("search-security", data, wire));
  return std::move(wire.matches);
}

Result<Rows> Client::SQL(const common::Context& ctx, std::string_view statement) const {
  const std::string_view stmt = TrimSpace(statement);
  if (stmt.empty()) return Fail(Errorf("%w: an SQL statement is required", ErrBadQuery));
  const std::string word = firstWord(stmt);
  if (!equalFold(word, "select")) {
    return Fail(Errorf("%w: only a single SELECT statement is allowed, got %q", ErrBadQuery, word));
  }
  const std::string data =
      TR_TRY(call(ctx, "execute-sql", *common::json::Encode(Args{{"sql", {std::string(stmt)}}}), &kSQLBudget));
  constexpr std::string_view tool = "execute-sql";
  auto invalid = [&](std::string_view why) { return Fail(Errorf("%w: invalid %s data: %s", ErrUpstream, tool, why)); };
  common::json::Parser parser;
  auto root = parser.Parse(data);
  if (!root) return invalid(root.error().Message());
  Rows rows;
  if (root->is_null()) return rows;
  simdjson::dom::object object;
  if (root->get(object) != simdjson::SUCCESS) {
    return invalid(common::Sprintf("cannot decode %s as an object", common::json::TypeName(root->type())));
  }
  const std::vector<std::string_view> raw = common::json::RawElements(data);
  static constexpr std::string_view kNames[] = {"columns", "rows", "executedSql", "warnings"};
  std::optional<std::pair<simdjson::dom::element, size_t>> found[4];
  for (size_t n = 0; n < 4; ++n) found[n] = memberOf(object, kNames[n]);
  auto decode = [&](size_t n, auto& into) -> Result<void> {
    if (!found[n]) return {};
    if (auto r = common::json::DecodeValue(found[n]->first, into, common::json::Policy::kLenient); !r) {
      return invalid(common::Sprintf("field %q: %s", kNames[n], r.error().Message()));
    }
    return {};
  };
  TR_TRY(decode(0, rows.Columns));
  TR_TRY(decode(2, rows.ExecutedSQL));
  TR_TRY(decode(3, rows.Warnings));
  if (found[1] && !found[1]->first.is_null()) {
    simdjson::dom::array list;
    if (found[1]->first.get(list) != simdjson::SUCCESS || found[1]->second >= raw.size()) {
      return invalid("field \"rows\": not an array");
    }
    // Each row is written as it is met, its members sorted by name (the last of a repeated name
    // wins), its values compact.
    RawCursor rawRows(raw[found[1]->second]);
    RecordList records;
    common::json::Writer w(records.json);
    w.BeginArray();
    std::vector<std::pair<std::string_view, std::string_view>> members;
    std::string compact;
    common::ContextPacer pacer(&ctx, 256);
    for (simdjson::dom::element row : list) {
      if (auto r = pacer.Step(); !r) return Fail(Errorf("%w: %s data: %s", ErrUpstream, tool, r.error().Message()));
      const std::string_view rawRow = rawRows.Next();
      w.BeginObject();
      if (!row.is_null()) {
        simdjson::dom::object object;
        if (row.get(object) != simdjson::SUCCESS || rawRow.empty()) {
          return invalid(common::Sprintf("row %d is not an object", records.size));
        }
        RawCursor values(rawRow);
        members.clear();
        members.reserve(object.size());
        for (auto [key, value] : object) {
          if (const std::string_view v = values.Next(); !v.empty()) members.emplace_back(key, v);
        }
        // Values point into the reply in member order, so they break ties without the buffer a
        // stable sort would allocate for every row.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
          return a.first != b.first ? a.first < b.first : a.second.data() < b.second.data();
        });
        for (size_t m = 0; m < members.size(); ++m) {
          if (m + 1 < members.size() && members[m + 1].first == members[m].first) continue;
          w.Key(members[m].first);
          compact.clear();
          common::json::AppendCompact(compact, members[m].second);
          w.Raw(compact);
        }
      }
      w.EndObject();
      ++records.size;
    }
    w.EndArray();
    rows.Records = std::move(records);
  }
  return rows;
}

Result<std::vector<std::vector<double>>> Client::Embed(const common::Context& ctx,
                                                       const std::vector<std::string>& inputs) const {
  if (embedBase_.empty()) return Fail(ErrEmbeddingNotConfigured);
  if (inputs.empty()) return Fail(Errorf("%w: at least one input text is required", ErrBadQuery));
  if (inputs.size() > EmbeddingMaxBatch) {
    return Fail(Errorf("%w: batch size must be at most %d, got %d", ErrBadQuery, EmbeddingMaxBatch, inputs.size()));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (TrimSpace(inputs[i]).empty()) return Fail(Errorf("%w: input %d is empty", ErrBadQuery, i));
  }
  std::map<std::string, std::vector<std::string>> body{{"inputs", inputs}};
  auto resp = research::Post(*httpClient_, ctx, embedBase_ + "/embed", {{"Content-Type", "application/json"}},
                             *common::json::Encode(body));
  if (!resp) return Fail(Errorf("%w: embed: %s", ErrUpstream, resp.error().Message()));
  if (resp->status != 200) {
    return Fail(Errorf("%w: embed status %d: %s", ErrUpstream, resp->status, TrimSpace(resp->body)));
  }
  // The request bounds the reply: a vector of 1024 numbers per input. Twice that leaves the
  // checks below to name a reply that is merely off.
  const research::Budget budget{.limit = 2 * inputs.size() * (EmbeddingDimensions + 1)};
  if (auto r = research::CheckBudget(resp->body, budget, "embed reply", ctx); !r) {
    return Fail(Errorf("%w: %s", ErrUpstream, r.error().Message()));
  }
  std::vector<std::vector<double>> vectors;
  auto decoded = common::json::Decode(resp->body, vectors, common::json::Policy::kLenient);
  if (!decoded) return Fail(Errorf("%w: invalid embed response: %s", ErrUpstream, decoded.error().Message()));
  if (vectors.size() != inputs.size()) {
    return Fail(Errorf("%w: embed returned %d vectors for %d inputs", ErrUpstream, vectors.size(), inputs.size()));
  }
  for (size_t i = 0; i < vectors.size(); ++i) {
    if (vectors[i].size() != EmbeddingDimensions) {
      return Fail(Errorf("%w: vector %d has %d dimensions, expected %d", ErrUpstream, i, vectors[i].size(),
                         EmbeddingDimensions));
    }
  }
  return vectors;
}

void JsonWrite(common::json::Writer& w, const RecordList& records) { w.Raw(records.json); }

Result<void> Client::Probe(const common::Context& ctx) const {
  TR_TRY(call(ctx, "search-tables", *common::json::Encode(Args{{"limit", {int64_t{1}}}, {"query", {std::string("probe")}}})));
  return {};
}

}  // namespace aiquery
