/*
 * Client for a tool-calling HTTP platform, plus an embedding service. Open checks the
 * configuration and builds the base URL and the HTTP client. Each tool call goes through call,
 * which posts JSON arguments to base/tool with the API key header, checks the status and the JSON,
 * and reads the success/error/data envelope. It keeps the reply body together with where its data
 * lies. search, Schema and SQL then write that data into the answer's JSON, compact and optionally
 * in a string's form, checking the context as they go. Embed posts to a separate endpoint.
 * Failures wrap the sentinel errors below, so callers can test them with common::Is.
 */
#include "research/aiquery/aiquery.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/format.h"
#include "common/json_raw.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "common/utf8.h"
#include "research/common/reply.h"
#include "research/common/research.h"

namespace aiquery {

using common::Errorf;
using common::Fail;
using common::Result;

const common::Error ErrNotConfigured("aiquery: capability is not configured");
const common::Error ErrBadQuery("aiquery: invalid request");
const common::Error ErrUnauthorized("aiquery: unauthorized");
const common::Error ErrPlatform("aiquery: platform reported failure");
// Wraps ErrPlatform, so Is(err, ErrPlatform) holds for this case as well as for the general
// platform failure.
const common::Error ErrSearchBackendUnavailable =
    Errorf("%w: search backend unavailable (cannot answer, not an empty answer)", ErrPlatform);
const common::Error ErrUpstream("aiquery: upstream failure");
const common::Error ErrEmbeddingNotConfigured("aiquery: embedding backend is not configured");

namespace {

// 64 MiB body cap, used only when Open builds its own HTTP client.
constexpr size_t kMaxBody = 64 << 20;
// The fallback time limit handed to NewHTTPClient next to config.Timeout.
constexpr std::chrono::milliseconds kDefaultTimeout{30000};

using research::TrimSlashes;
using common::TrimSpace;

// One tool argument; the map that holds them writes its members sorted by name.
struct Arg {
  // Texts for queries and names, int64_t for limits, bool for includeEnumValues.
  std::variant<std::string, int64_t, bool> v;
};
// Lets the Writer write an Arg as the value it holds. Because Args is a std::map, requests come
// out key-sorted: Probe sends {"limit":1,"query":"probe"}.
void JsonWrite(common::json::Writer& w, const Arg& a) {
  std::visit([&](const auto& x) { common::json::WriteValue(w, x); }, a.v);
}
using Args = std::map<std::string, Arg>;

// The envelope's error member. Members the reply leaves out stay empty and are dropped from the
// message.
struct ErrorBody {
  std::string code, message, suggestion;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("code", &ErrorBody::code), Field("message", &ErrorBody::message),
                      Field("suggestion", &ErrorBody::suggestion)};
  }
};

// A table match as the reply names it; SearchTables moves it into a TableMatch.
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

// Used only as a type, so that Mismatch can word the error for data that is not an object.
template <class M>
struct Matches {
  std::vector<M> matches;
  static constexpr auto JsonFields() { return std::tuple{common::json::Field("matches", &Matches::matches)}; }
};

// Only non-empty parts join the text. For example, code "X" and message "m" from search-tables
// give "aiquery: search-tables failed: code=X: m". The parts are also kept as a PlatformError
// detail.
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

// Walks UTF-8 runes up to the first white space. A rune of width zero still advances one byte, so
// the loop always ends.
std::string firstWord(std::string_view s) {
  size_t end = 0;
  while (end < s.size()) {
    const common::DecodedRune r = common::DecodeRune(s.substr(end));
    if (common::IsSpace(r.rune)) break;
    end += r.width == 0 ? 1 : static_cast<size_t>(r.width);
  }
  return std::string(s.substr(0, end));
}

// Case-insensitive, so "SELECT" and "Select" both pass the check in SQL.
bool equalFold(std::string_view a, std::string_view b) { return common::json::FoldEquals(a, b); }

// The members a tool reply's envelope is read by.
constexpr std::string_view kEnvelope[] = {"success", "error", "data"};

// ended: a reply whose reading or writing the context stopped.
common::Error ended(std::string_view tool, const common::Error& err) {
  // Keeps ErrUpstream as the cause and the context's message as the detail.
  return Errorf("%w: %s reply: %s", ErrUpstream, tool, err.Message());
}

// writeCompact writes one value compact (common::json::AppendCompact) at the writer's place in
// `out`, a large one in blocks after the first: a compact copy of it whole would take up to six
// times its size again (each "<" in a text becomes "\u003c").
void writeCompact(common::json::Writer& w, std::string& out, bool inString, std::string_view raw, std::string& block,
                  std::string& escaped) {
  // Blocks of 64 KiB. A single Compactor is used for every block of the value.
  constexpr size_t kBlock = 1 << 16;
  common::json::Compactor compact;
  size_t at = 0;
  do {
    // A block ends before an ASCII byte, so that it splits no UTF-8 sequence.
    size_t end = std::min(raw.size(), at + kBlock);
    while (end < raw.size() && static_cast<unsigned char>(raw[end]) >= 0x80) ++end;
    // Block and escaped are buffers the caller reuses across values, so large rows allocate them
    // once.
    block.clear();
    compact.Append(block, raw.substr(at, end - at));
    if (at == 0) {
      // The first block goes through the Writer, which puts the separator before it and, in string
      // form, escapes it. Later blocks follow it directly in `out`.
      w.Raw(block);
    } else if (!inString) {
      out.append(block);
    } else {
      // As the writer escapes the first block in the string's form.
      escaped.clear();
      common::json::AppendString(escaped, block);
      // AppendString wraps the block in quotes; those two quote bytes are cut off so the pieces
      // join into one escaped run.
      out.append(std::string_view(escaped).substr(1, escaped.size() - 2));
    }
    at = end;
  } while (at < raw.size());
}

// True when the context's deadline or a cancel stopped the work, rather than bad data.
bool endedBy(const common::Error& err) {
  return common::Is(err, common::ErrDeadlineExceeded) || common::Is(err, common::ErrCanceled);
}

}  // namespace

// Endpoint and prefix are trimmed and defaulted; the dev endpoint has its own default prefix.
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
  // The key is stored trimmed; a blank key fails before any client is built.
  const std::string_view key = TrimSpace(config.APIKey);
  if (key.empty()) return Fail(Errorf("%w: an X-MCP-API-KEY is required", ErrNotConfigured));
  std::shared_ptr<Client> c(new Client());
  c->httpClient_ = config.HTTPClient;
  // A client from the configuration is used as it is. Otherwise one is built with the default time
  // limit and the 64 MiB body cap.
  if (!c->httpClient_) c->httpClient_ = research::NewHTTPClient(config.Timeout, kDefaultTimeout, kMaxBody);
  c->embedBase_ = TrimSlashes(config.EmbeddingEndpoint);
  // Every tool's URL is base_ + "/" + tool.
  c->base_ = endpoint + prefix;
  c->apiKey_ = std::string(key);
  return c;
}

// Offsets rather than a view, so that the data stays right when a Reply is moved (a moved short
// string changes its buffer).
struct Client::Reply {
  std::string body;
  size_t at = 0, size = 0;  // the place of "data" in the body
  std::string_view data() const { return std::string_view(body).substr(at, size); }
};

// Every tool call goes through here, and the resulting Reply is what search, Schema, SQL and Probe
// read.
Result<Client::Reply> Client::call(const common::Context& ctx, std::string_view tool, std::string body) const {
  auto resp = research::Post(*httpClient_, ctx, base_ + "/" + std::string(tool),
                             {{"Content-Type", "application/json"}, {"X-MCP-API-KEY", apiKey_}}, std::move(body));
  if (!resp) return Fail(Errorf("%w: %s: %s", ErrUpstream, tool, resp.error().Message()));
  Reply reply{std::move(resp->body)};
  std::string& text = reply.body;
  // 401 gets its own sentinel. Any other non-200 status is an upstream failure carrying the status
  // and the trimmed body.
  if (resp->status == 401) return Fail(Errorf("%w: %s", ErrUnauthorized, TrimSpace(text)));
  if (resp->status != 200) {
    return Fail(Errorf("%w: %s status %d: %s", ErrUpstream, tool, resp->status, TrimSpace(text)));
  }
  auto invalid = [&](std::string_view why) {
    return Fail(Errorf("%w: invalid %s response body: %s", ErrUpstream, tool, why));
  };
  // The whole body is checked as JSON first, with the context able to stop it. A stop is reported
  // as the call ending, not as an invalid body.
  if (auto r = research::CheckJSON(text, ctx); !r) {
    if (endedBy(r.error())) return Fail(ended(tool, r.error()));
    return invalid(r.error().Message());
  }
  // Pick finds the three envelope members in one pass over the root object.
  const std::string_view root = TrimSpace(text);
  if (root.front() != '{') {
    return invalid(common::Sprintf("cannot decode %s as an object", research::TypeName(root)));
  }
  research::Reader reader;
  const auto found = reader.Pick(root, kEnvelope);
  bool success = false;
  // An absent "success" leaves success false, so the call counts as failed.
  if (found[0]) {
    if (auto r = reader.Decode(*found[0], success); !r) {
      return invalid(common::Sprintf("field \"success\": %s", r.error().Message()));
    }
  }
  ErrorBody error;
  if (found[1]) {
    if (auto r = reader.Decode(*found[1], error); !r) {
      return invalid(common::Sprintf("field \"error\": %s", r.error().Message()));
    }
  }
  // A failure without an error member still fails, with the bare "aiquery: <tool> failed".
  if (!success) return Fail(platformError(std::string(tool), error));
  if (!found[2]) return Fail(Errorf("%w: %s reported success with no data", ErrUpstream, tool));
  // found[2] is a view into text, since root is a view of it, so the pointer difference is data's
  // offset in the body.
  reply.at = static_cast<size_t>(found[2]->data() - text.data());
  reply.size = found[2]->size();
  return reply;
}

template <class Wire, class Match, class Convert>
Result<std::string> Client::search(const common::Context& ctx, std::string_view tool, std::string body, bool inString,
                                   Convert convert) const {
  const Reply reply = TR_TRY(call(ctx, tool, std::move(body)));
  const std::string_view data = reply.data();
  auto invalid = [&](const common::Error& why) {
    return Fail(Errorf("%w: invalid %s data: %s", ErrUpstream, tool, why.Message()));
  };
  research::Reader reader;
  // The data is a record of one list, "matches": each member of that name is read in turn and
  // the last one is the answer, as a decode of the whole would have it.
  std::vector<std::string_view> lists;
  // A null data produces no lists, and the answer is the empty array.
  if (data.front() != 'n') {
    if (data.front() != '{') {
      Matches<Wire> none;
      return invalid(reader.Mismatch(data, none));
    }
    research::Cursor members(data);
    constexpr std::string_view kMatches[] = {"matches"};
    for (std::string_view name, value; members.Next(name, value);) {
      // Every member named "matches" is gathered, so repeated names can be checked in order.
      if (common::json::MatchKey(reader.Text(name), kMatches) == 0) lists.push_back(value);
    }
  }
  // A match the reply gives no field still takes all its fields in the answer.
  const size_t each = common::json::Encode(Match{}, {.inString = inString})->size() + 1;
  const size_t most = SearchAnswerBytes / each;
  std::string out;
  common::ContextPacer pacer(&ctx, 256);
  common::json::Writer w(out, {.inString = inString, .pacer = &pacer});
  w.BeginArray();
  for (size_t l = 0; l < lists.size(); ++l) {
    const std::string_view list = lists[l];
    // A null list gives nothing and is not an error.
    if (list.front() == 'n') continue;
    if (list.front() != '[') {
      std::vector<Wire> none;
      return invalid(common::Errorf("field \"matches\": %w", reader.Mismatch(list, none)));
    }
    // The count is checked before any element is decoded, on every list, not only the answer.
    if (const size_t n = research::Count(list); n > most) {
      return Fail(Errorf("%w: %s reply holds %d matches, past the %d whose answer fits in %d MiB", ErrUpstream, tool,
                         n, most, SearchAnswerBytes >> 20));
    }
    // Earlier lists are decoded only to check them; only the last one's matches are written.
    const bool answer = l + 1 == lists.size();
    research::Cursor elements(list);
    size_t i = 0;
    for (std::string_view element; elements.Next(element); ++i) {
      // The pacer checks the context every so many steps; a stop ends the search as the call
      // ending.
      if (auto r = pacer.Step(); !r) return Fail(ended(tool, r.error()));
      Wire wire;
      if (auto r = reader.Decode(element, wire); !r) {
        return invalid(common::Errorf("field \"matches\": element %d: %w", i, r.error()));
      }
      if (answer) common::json::WriteValue(w, convert(std::move(wire)));
    }
  }
  w.EndArray();
  // A writer error, such as the pacer stopping it, is reported as the call ending.
  if (w.error()) return Fail(ended(tool, *w.error()));
  return out;
}

Result<std::string> Client::SearchTables(const common::Context& ctx, std::string_view query, int64_t limit,
                                         bool inString) const {
  // The blank check is on the trimmed query, but the query is sent as given.
  if (TrimSpace(query).empty()) return Fail(Errorf("%w: a search query is required", ErrBadQuery));
  Args args{{"query", {std::string(query)}}};
  // A limit of zero or below is left out, so the platform uses its own.
  if (limit > 0) args["limit"] = {limit};
  return search<TableWire, TableMatch>(ctx, "search-tables", *common::json::Encode(args), inString, [](TableWire m) {
    return TableMatch{std::move(m.displayName), std::move(m.tableName), std::move(m.entityType),
                      std::move(m.context), m.score};
  });
}

Result<std::string> Client::SearchColumns(const common::Context& ctx, std::string_view query, std::string_view table,
                                          int64_t limit, bool inString) const {
  if (TrimSpace(query).empty()) return Fail(Errorf("%w: a search query is required", ErrBadQuery));
  Args args{{"query", {std::string(query)}}};
  // The table narrows the search only when it is not blank.
  if (!TrimSpace(table).empty()) args["tableName"] = {std::string(table)};
  if (limit > 0) args["limit"] = {limit};
  return search<ColumnMatch, ColumnMatch>(ctx, "search-columns", *common::json::Encode(args), inString,
                                          [](ColumnMatch m) { return m; });
}

Result<std::string> Client::Schema(const common::Context& ctx, std::string_view tableKey, bool includeEnumValues,
                                   bool inString) const {
  Args args;
  // Both arguments are optional; with neither, the request body is {}.
  if (auto key = TrimSpace(tableKey); !key.empty()) args["tableKey"] = {std::string(key)};
  if (includeEnumValues) args["includeEnumValues"] = {true};
  const Reply reply = TR_TRY(call(ctx, "get-schema", *common::json::Encode(args)));
  // Without the string form, the data is handed back as the reply wrote it.
  if (!inString) return std::string(reply.data());
  std::string out;
  // Raw in string form gives the data as a JSON string's contents, as the other tools give their
  // answers.
  common::json::Writer(out, {.inString = true}).Raw(reply.data());
  return out;
}

// Checks the lookup before SearchSecurity makes any request.
Result<void> SecurityLookup::validate() const {
  if (TrimSpace(Query).empty()) return Fail(Errorf("%w: a security query is required", ErrBadQuery));
  // Kind goes with code lookups only; a name lookup with a Kind is refused.
  if (!ByCode && !TrimSpace(Kind).empty()) {
    return Fail(Errorf(
        "%w: Kind must not be set for name lookups — the platform returns wrong results for that combination; "
        "use EnumCode to narrow instead",
        ErrBadQuery));
  }
  return {};
}

Result<std::string> Client::SearchSecurity(const common::Context& ctx, const SecurityLookup& lookup,
                                           bool inString) const {
  // Validation comes first, so a bad lookup never reaches the network.
  TR_TRY(lookup.validate());
  Args args{{"query", {lookup.Query}}};
  if (lookup.ByCode) args["lookupType"] = {std::string("code")};
  if (auto v = TrimSpace(lookup.EnumCode); !v.empty()) args["enumCode"] = {std::string(v)};
  if (auto v = TrimSpace(lookup.Kind); !v.empty()) args["type"] = {std::string(v)};
  if (lookup.Limit > 0) args["limit"] = {lookup.Limit};
  return search<SecurityMatch, SecurityMatch>(ctx, "search-security", *common::json::Encode(args), inString,
                                              [](SecurityMatch m) { return m; });
}

// Only the first word is checked. "  select 1" passes after trimming; a statement that starts with
// "with" is refused.
Result<std::string> Client::SQL(const common::Context& ctx, std::string_view statement, bool inString) const {
  const std::string_view stmt = TrimSpace(statement);
  if (stmt.empty()) return Fail(Errorf("%w: an SQL statement is required", ErrBadQuery));
  const std::string word = firstWord(stmt);
  if (!equalFold(word, "select")) {
    return Fail(Errorf("%w: only a single SELECT statement is allowed, got %q", ErrBadQuery, word));
  }
  constexpr std::string_view tool = "execute-sql";
  const Reply reply = TR_TRY(call(ctx, tool, *common::json::Encode(Args{{"sql", {std::string(stmt)}}})));
  const std::string_view data = reply.data();
  auto invalid = [&](std::string_view why) { return Fail(Errorf("%w: invalid %s data: %s", ErrUpstream, tool, why)); };
  research::Reader reader;
  // With a null data, all four stay absent, and the answer is null lists and an empty ExecutedSQL.
  static constexpr std::string_view kNames[] = {"columns", "rows", "executedSql", "warnings"};
  std::vector<std::optional<std::string_view>> found(4);
  if (data.front() != 'n') {
    if (data.front() != '{') {
      return invalid(common::Sprintf("cannot decode %s as an object", research::TypeName(data)));
    }
    found = reader.Pick(data, kNames);
  }
  // A list of texts: absent or null is null, a null element an empty text.
  auto checkTexts = [&](size_t n) -> Result<void> {
    if (!found[n] || found[n]->front() == 'n') return {};
    auto fail = [&](const common::Error& err) { return invalid(common::Sprintf("field %q: %s", kNames[n], err.Message())); };
    if (found[n]->front() != '[') {
      std::vector<std::string> none;
      return fail(reader.Mismatch(*found[n], none));
    }
    research::Cursor elements(*found[n]);
    size_t i = 0;
    for (std::string_view element; elements.Next(element); ++i) {
      if (element.front() == '"' || element.front() == 'n') continue;
      std::string none;
      return fail(common::Errorf("element %d: %w", i, reader.Mismatch(element, none)));
    }
    return {};
  };
  // Everything is checked in the order a decode of the whole checks it before any row is written.
  TR_TRY(checkTexts(0));
  std::string executed;
  if (found[2]) {
    if (auto r = reader.Decode(*found[2], executed); !r) {
      return invalid(common::Sprintf("field %q: %s", kNames[2], r.error().Message()));
    }
  }
  TR_TRY(checkTexts(3));
  const bool hasRows = found[1] && found[1]->front() != 'n';
  // Rows that are neither null nor an array fail before anything is written.
  if (hasRows && found[1]->front() != '[') return invalid("field \"rows\": not an array");

  // Seven bytes at most for each byte of the data ("<" in a text becomes "\\u003c" in the string's
  // form): room that is only touched as it is written, so the answer never moves as it grows.
  std::string out;
  out.reserve(7 * data.size() + 128);
  common::ContextPacer pacer(&ctx, 256);
  common::json::Writer w(out, {.inString = inString, .pacer = &pacer});
  // A null element is written as an empty text.
  auto writeTexts = [&](size_t n) {
    if (!found[n] || found[n]->front() == 'n') return w.Null();
    w.BeginArray();
    research::Cursor elements(*found[n]);
    for (std::string_view element; elements.Next(element);) {
      w.String(element.front() == 'n' ? std::string_view() : reader.Text(element));
    }
    w.EndArray();
  };
  w.BeginObject();
  w.Key("Columns");
  writeTexts(0);
  w.Key("Records");
  if (!hasRows) {
    w.Null();
  } else {
    // Each row is written as it is met, its members sorted by name (the last of a repeated name
    // wins), its values compact. A member is four offsets: its name in the reply or, when the
    // name is escaped, in `names`, and its value in the reply.
    constexpr uint32_t kEscaped = uint32_t{1} << 31;
    struct member {
      uint32_t nameAt, nameSize, valueAt, valueSize;
    };
    const std::string_view text = reply.body;
    std::vector<member> members;
    std::string names, block, escaped;
    auto nameOf = [&](const member& m) {
      return (m.nameAt & kEscaped) != 0 ? std::string_view(names).substr(m.nameAt & ~kEscaped, m.nameSize)
                                        : text.substr(m.nameAt, m.nameSize);
    };
    auto offset = [&](std::string_view part) { return static_cast<uint32_t>(part.data() - text.data()); };
    w.BeginArray();
    research::Cursor rows(*found[1]);
    size_t index = 0;
    for (std::string_view row; rows.Next(row); ++index) {
      if (auto r = pacer.Step(); !r) return Fail(ended(tool, r.error()));
      // Once the writer has failed, no more rows are read; the error is reported after the object
      // is closed.
      if (w.error()) break;
      w.BeginObject();
      // A null row is written as an empty object {}.
      if (row.front() != 'n') {
        if (row.front() != '{') return invalid(common::Sprintf("row %d is not an object", index));
        members.clear();
        names.clear();
        research::Cursor cells(row);
        for (std::string_view name, value; cells.Next(name, value);) {
          if (auto r = pacer.Step(); !r) return Fail(ended(tool, r.error()));
          const std::string_view key = reader.Text(name);
          uint32_t at = 0;
          // A key whose view lies outside the reply is its unescaped copy, so it is kept in
          // `names`, as that copy is not the reply's.
          if (key.data() >= text.data() && key.data() < text.data() + text.size()) {
            at = offset(key);
          } else {
            at = kEscaped | static_cast<uint32_t>(names.size());
            names.append(key);
          }
          members.push_back({at, static_cast<uint32_t>(key.size()), offset(value), static_cast<uint32_t>(value.size())});
        }
        // Values lie in the reply in member order, so they break ties without the buffer a
        // stable sort would allocate for every row.
        std::sort(members.begin(), members.end(), [&](const member& a, const member& b) {
          const std::string_view x = nameOf(a), y = nameOf(b);
          return x != y ? x < y : a.valueAt < b.valueAt;
        });
        for (size_t m = 0; m < members.size(); ++m) {
          const std::string_view name = nameOf(members[m]);
          // Only the last of equal names is written, so the example above gives {"a":2,"b":3}.
          if (m + 1 < members.size() && nameOf(members[m + 1]) == name) continue;
          w.Key(name);
          writeCompact(w, out, inString, text.substr(members[m].valueAt, members[m].valueSize), block, escaped);
        }
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("ExecutedSQL");
  w.String(executed);
  w.Key("Warnings");
  writeTexts(3);
  w.EndObject();
  if (w.error()) return Fail(ended(tool, *w.error()));
  return out;
}

Result<std::vector<std::vector<double>>> Client::Embed(const common::Context& ctx,
                                                       const std::vector<std::string>& inputs) const {
  // Checks run in order: a configured embedding endpoint, at least one input, no more than
  // EmbeddingMaxBatch, and no blank input. All of them run before any request.
  if (embedBase_.empty()) return Fail(ErrEmbeddingNotConfigured);
  if (inputs.empty()) return Fail(Errorf("%w: at least one input text is required", ErrBadQuery));
  if (inputs.size() > EmbeddingMaxBatch) {
    return Fail(Errorf("%w: batch size must be at most %d, got %d", ErrBadQuery, EmbeddingMaxBatch, inputs.size()));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (TrimSpace(inputs[i]).empty()) return Fail(Errorf("%w: input %d is empty", ErrBadQuery, i));
  }
  std::map<std::string, std::vector<std::string>> body{{"inputs", inputs}};
  // The embedding request carries no API key header, unlike the tool calls.
  auto resp = research::Post(*httpClient_, ctx, embedBase_ + "/embed", {{"Content-Type", "application/json"}},
                             *common::json::Encode(body));
  if (!resp) return Fail(Errorf("%w: embed: %s", ErrUpstream, resp.error().Message()));
  if (resp->status != 200) {
    return Fail(Errorf("%w: embed status %d: %s", ErrUpstream, resp->status, TrimSpace(resp->body)));
  }
  // The request bounds the reply: a vector of 1024 numbers per input. Twice that leaves the
  // checks below to name a reply that is merely off.
  if (auto r = research::CheckValueCount(resp->body, 2 * inputs.size() * (EmbeddingDimensions + 1), "embed reply", ctx);
      !r) {
    return Fail(Errorf("%w: %s", ErrUpstream, r.error().Message()));
  }
  std::vector<std::vector<double>> vectors;
  // Decoded leniently into plain vectors, then checked for count and width below.
  auto decoded = common::json::Decode(resp->body, vectors, common::json::Policy::kLenient);
  if (!decoded) return Fail(Errorf("%w: invalid embed response: %s", ErrUpstream, decoded.error().Message()));
  // One vector per input, in any case; a shorter or longer list fails as a whole.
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

// Reaching the platform is enough: a search-tables call with limit 1 must get through the envelope
// checks, and its data is not read.
Result<void> Client::Probe(const common::Context& ctx) const {
  TR_TRY(call(ctx, "search-tables", *common::json::Encode(Args{{"limit", {int64_t{1}}}, {"query", {std::string("probe")}}})));
  return {};
}

}  // namespace aiquery
