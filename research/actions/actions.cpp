/*
 * Serves research actions by forwarding host requests to an aiquery client or a websearch client.
 * Each action decodes the request payload into a struct whose field list combines shared
 * connection settings with the action's own fields, then rejects missing required fields. Next,
 * run opens or reuses a client through openRemote with a credential from the vault, calls one
 * client method under a deadline, and turns the result into a Response. Errors map to host codes
 * through classifyAIQuery or classifyWebsearch, which pass the credential's value to hostMessage
 * so it can be masked. Text results become the reply value as they are; any other result is
 * encoded under the same deadline.
 */
#include "research/actions/actions.h"

#include <cstdlib>
#include <tuple>

#include "common/format.h"
#include "common/http/cleartext.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "research/actions/credential.h"
#include "research/aiquery/aiquery.h"
#include "research/websearch/websearch.h"
#include "vault/vault/ledger.h"

namespace researchactions {

using hostapi::CodeAuth;
using hostapi::CodeUnsupported;
using hostapi::CodeUpstream;
using hostapi::CodeUsage;
using hostapi::Engine;
using hostapi::Failure;
using hostapi::Request;
using hostapi::Response;
using common::json::Field;

namespace {

// These are the fallback deadlines that run passes to callContext along with the payload's own
// timeoutMs: 30 s for aiquery and 20 s for websearch.
constexpr std::chrono::milliseconds aiQueryTimeout{30000};
constexpr std::chrono::milliseconds websearchTimeout{20000};

// ---- Payloads -------------------------------------------------------------------------------

struct aiQueryConfig {
  // Every aiquery payload inherits these fields, so every action accepts the same connection
  // overrides. Empty strings are later replaced from environment variables, and a negative
  // timeoutMs is clamped to zero.
  std::string endpoint, prefix, embeddingEndpoint;
  int64_t timeoutMs = 0;
  static constexpr auto configFields() {
    // The member pointers name aiQueryConfig members, so derived payloads can splice this tuple
    // into their own field lists.
    return std::tuple{Field("endpoint", &aiQueryConfig::endpoint), Field("prefix", &aiQueryConfig::prefix),
                      Field("embeddingEndpoint", &aiQueryConfig::embeddingEndpoint),
                      Field("timeoutMs", &aiQueryConfig::timeoutMs)};
  }
};

struct websearchConfig {
  std::string endpoint;
  int64_t timeoutMs = 0;
  static constexpr auto configFields() {
    return std::tuple{Field("endpoint", &websearchConfig::endpoint), Field("timeoutMs", &websearchConfig::timeoutMs)};
  }
};

// JsonFields puts the shared connection fields first and then the action's own, letting one
// decoder fill both the base part and the derived part.
struct tablesPayload : aiQueryConfig {
  std::string query;
  int64_t limit = 0;
  static constexpr auto JsonFields() {
    return std::tuple_cat(configFields(),
                          std::tuple{Field("query", &tablesPayload::query), Field("limit", &tablesPayload::limit)});
  }
};

struct columnsPayload : aiQueryConfig {
  std::string query, table;
  int64_t limit = 0;
  static constexpr auto JsonFields() {
    return std::tuple_cat(configFields(), std::tuple{Field("query", &columnsPayload::query),
                                                     Field("table", &columnsPayload::table),
                                                     Field("limit", &columnsPayload::limit)});
  }
};

struct schemaPayload : aiQueryConfig {
  std::string tableKey;
  bool includeEnumValues = false;
  static constexpr auto JsonFields() {
    return std::tuple_cat(configFields(), std::tuple{Field("tableKey", &schemaPayload::tableKey),
                                                     Field("includeEnumValues", &schemaPayload::includeEnumValues)});
  }
};

// Unlike the other payloads with a query, this one is excluded from the check in aiQuery, so an
// empty query is allowed here.
struct securityPayload : aiQueryConfig {
  std::string query;
  bool byCode = false;
  std::string enumCode, kind;
  int64_t limit = 0;
  static constexpr auto JsonFields() {
    return std::tuple_cat(configFields(),
                          std::tuple{Field("query", &securityPayload::query), Field("byCode", &securityPayload::byCode),
                                     Field("enumCode", &securityPayload::enumCode),
                                     Field("kind", &securityPayload::kind), Field("limit", &securityPayload::limit)});
  }
};

struct sqlPayload : aiQueryConfig {
  std::string statement;
  static constexpr auto JsonFields() {
    return std::tuple_cat(configFields(), std::tuple{Field("statement", &sqlPayload::statement)});
  }
};

struct embedPayload : aiQueryConfig {
  std::vector<std::string> inputs;
  static constexpr auto JsonFields() {
    return std::tuple_cat(configFields(), std::tuple{Field("inputs", &embedPayload::inputs)});
  }
};

// Probes decode with decodeOptional and carry only the connection fields.
struct aiProbePayload : aiQueryConfig {
  static constexpr auto JsonFields() { return configFields(); }
};

// Search payloads share only websearchConfig's endpoint and timeout; no environment fallback
// applies to them.
struct searchPayload : websearchConfig {
  std::string text, intent, market, timeRange;
  bool requirePdf = false;
  int64_t maxResults = 0;
  std::string requestId;
  static constexpr auto JsonFields() {
    return std::tuple_cat(configFields(),
                          std::tuple{Field("text", &searchPayload::text), Field("intent", &searchPayload::intent),
                                     Field("market", &searchPayload::market),
                                     Field("timeRange", &searchPayload::timeRange),
                                     Field("requirePdf", &searchPayload::requirePdf),
                                     Field("maxResults", &searchPayload::maxResults),
                                     Field("requestId", &searchPayload::requestId)});
  }
};

struct searchProbePayload : websearchConfig {
  static constexpr auto JsonFields() { return configFields(); }
};

// ---- Probe values -----------------------------------------------------------------------------

struct aiProbeValue {
  std::string embeddingEndpoint, endpoint;
  // Both probe handlers build their value only after Probe succeeded, so reachable is true in
  // every value they return.
  bool reachable = true;
  static constexpr auto JsonFields() {
    return std::tuple{Field("embeddingEndpoint", &aiProbeValue::embeddingEndpoint),
                      Field("endpoint", &aiProbeValue::endpoint), Field("reachable", &aiProbeValue::reachable)};
  }
};

struct searchProbeValue {
  std::string endpoint;
  bool reachable = true;
  static constexpr auto JsonFields() {
    return std::tuple{Field("endpoint", &searchProbeValue::endpoint), Field("reachable", &searchProbeValue::reachable)};
  }
};

// ---- Opening clients --------------------------------------------------------------------------

std::string firstNonEmpty(std::string_view a, std::string_view b) { return std::string(a.empty() ? b : a); }

// An unset variable and an empty one both give "", so firstNonEmpty treats them alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// checkPayloadEndpoint: a stored credential travels in the clear only to this machine, so an
// address a payload names must be HTTPS or a loopback host.
Failure checkPayloadEndpoint(std::string_view endpoint) {
  // An empty Failure counts as OK. Only an address that would carry the credential in clear text
  // off this machine produces a usage failure quoting the trimmed endpoint.
  if (!common::http::ClearBeyondMachine(endpoint)) return {};
  return Failure{CodeUsage, common::Sprintf("endpoint %q 走明文 HTTP 且不指向本机：凭据只发往 https:// 地址或本机回环地址",
                                            std::string(common::TrimSpace(endpoint)))};
}

// The default is an upstream failure. Missing configuration and rejected credentials map to auth,
// a bad query to usage, and missing embedding configuration to unsupported. The secret lets
// hostMessage mask the credential in the text.
Failure classifyAIQuery(const common::Error& err, std::string_view secret) {
  int code = CodeUpstream;
  if (common::Is(err, aiquery::ErrNotConfigured) || common::Is(err, aiquery::ErrUnauthorized)) {
    code = CodeAuth;
  } else if (common::Is(err, aiquery::ErrBadQuery)) {
    code = CodeUsage;
  } else if (common::Is(err, aiquery::ErrEmbeddingNotConfigured)) {
    code = CodeUnsupported;
  }
  return Failure{code, hostapi::hostMessage(err.Message(), {secret})};
}

// Same mapping as for aiquery, without the embedding case.
Failure classifyWebsearch(const common::Error& err, std::string_view secret) {
  int code = CodeUpstream;
  if (common::Is(err, websearch::ErrNotConfigured) || common::Is(err, websearch::ErrUnauthorized)) {
    code = CodeAuth;
  } else if (common::Is(err, websearch::ErrBadQuery)) {
    code = CodeUsage;
  }
  return Failure{code, hostapi::hostMessage(err.Message(), {secret})};
}

// A client is set only when failure is OK; secret is empty when the credential lookup itself
// failed.
template <class C>
struct Opened {
  std::shared_ptr<C> client;
  std::string secret;  // the credential's value, for masking
  Failure failure;
};

Opened<aiquery::Client> openAIQuery(Engine& engine, const aiQueryConfig& cfg) {
  // The credential is looked up first because both the endpoint failure and the client's config
  // need its value.
  auto [cred, failure] = hostapi::credential(vault::kWrendbMCPKey);
  if (!failure.OK()) return {nullptr, "", failure};
  // Only the endpoint named in the payload is checked, before the environment fallbacks are
  // applied.
  if (auto f = checkPayloadEndpoint(cfg.endpoint); !f.OK()) return {nullptr, cred.Value, f};
  aiquery::Config config{.Endpoint = firstNonEmpty(cfg.endpoint, env("VEXO_ASSET_ENDPOINT")),
                         .Prefix = firstNonEmpty(cfg.prefix, env("VEXO_ASSET_PREFIX")),
                         .APIKey = cred.Value,
                         .EmbeddingEndpoint = firstNonEmpty(cfg.embeddingEndpoint, env("VEXO_ASSET_EMBED_ENDPOINT")),
                         .Timeout = std::chrono::milliseconds(std::max<int64_t>(cfg.timeoutMs, 0))};
  // The cache key joins the three resolved addresses with '|', e.g. endpoint E, prefix P and no
  // embedding endpoint give "E|P|". Configs that differ in any of the three get separate clients.
  const hostapi::remoteKey key{"aiquery", config.Endpoint + "|" + config.Prefix + "|" + config.EmbeddingEndpoint};
  // The lambda only opens a new client; openRemote decides whether it runs, and an open error is
  // classified with the secret so it can be masked.
  auto [client, opened] = hostapi::openRemote<aiquery::Client>(engine, key, [&] {
    auto c = aiquery::Client::Open(config);
    if (!c) return std::pair<std::shared_ptr<aiquery::Client>, Failure>{nullptr, classifyAIQuery(c.error(), cred.Value)};
    return std::pair<std::shared_ptr<aiquery::Client>, Failure>{std::move(*c), Failure{}};
  });
  return {std::move(client), std::move(cred.Value), std::move(opened)};
}

Opened<websearch::Client> openWebsearch(Engine& engine, const websearchConfig& cfg) {
  auto [cred, failure] = hostapi::credential(vault::kSearchAPIKey);
  if (!failure.OK()) return {nullptr, "", failure};
  if (auto f = checkPayloadEndpoint(cfg.endpoint); !f.OK()) return {nullptr, cred.Value, f};
  // The credential's account becomes UserID. Unlike aiquery there is no environment fallback, and
  // the cache key is the payload's endpoint alone.
  websearch::Config config{.Endpoint = cfg.endpoint,
                           .APIKey = cred.Value,
                           .UserID = cred.Account,
                           .Timeout = std::chrono::milliseconds(std::max<int64_t>(cfg.timeoutMs, 0))};
  auto [client, opened] = hostapi::openRemote<websearch::Client>(engine, {"websearch", cfg.endpoint}, [&] {
    auto c = websearch::Client::Open(config);
    if (!c) {
      return std::pair<std::shared_ptr<websearch::Client>, Failure>{nullptr, classifyWebsearch(c.error(), cred.Value)};
    }
    return std::pair<std::shared_ptr<websearch::Client>, Failure>{std::move(*c), Failure{}};
  });
  return {std::move(client), std::move(cred.Value), std::move(opened)};
}

// ---- The shared handler sequence ---------------------------------------------------------------

// run opens the client, runs `op` under the call's deadline and turns its outcome into the
// reply. A text result is already the value, written while the reply was read (in its string's
// form when the request allows it); anything else is encoded here under the same deadline.
template <class Open, class Classify, class Config, class Op>
Response run(Engine& engine, const Request& request, const Config& cfg, std::chrono::milliseconds fallback, Open open,
             Classify classify, Op op) {
  // A failed open has already been turned into a Failure, so it is returned before any deadline is
  // created.
  auto opened = open(engine, cfg);
  if (!opened.failure.OK()) return opened.failure.ToResponse();
  auto [ctx, release] = hostapi::callContext(cfg.timeoutMs, fallback);
  // The request's in-string flag is forwarded so that a text-producing client method can write the
  // value in its string form as it reads the reply.
  auto result = op(*opened.client, ctx, request.ValueInString);
  if (!result) {
    // release is called on every path before returning, each time after the last use of ctx.
    release();
    return classify(result.error(), opened.secret).ToResponse();
  }
  using T = typename decltype(result)::value_type;
  // The branch is chosen at compile time from the result type of op.
  if constexpr (std::is_same_v<T, std::string>) {
    release();
    // ValueInString is copied from the request so the host reads the value in the form op wrote
    // it.
    return Response{.OK = true, .Code = hostapi::CodeOK, .Value = std::move(*result),
                    .ValueInString = request.ValueInString};
  } else {
    // Written under the same deadline: a reply past it is the service's failure to deliver.
    common::ContextPacer pacer(&ctx);
    Response reply =
        hostapi::marshal(*result, {.pacer = &pacer, .inString = request.ValueInString}, [&](const common::Error& err) {
          // An encoding error is wrapped and classified by the same classifier, so it gets a code
          // and its text is masked like an upstream error.
          return classify(common::Wrap("writing the reply", err), opened.secret).ToResponse();
        });
    // The release comes only after marshal, so encoding stays under the deadline.
    release();
    return reply;
  }
}

template <class Payload, class Op>
Response aiQuery(Engine& engine, const Request& request, bool optional, Op op) {
  Payload p;
  // optional selects decodeOptional, which the probe actions use; every other action uses decode.
  Failure f = optional ? hostapi::decodeOptional(request.Payload, p) : hostapi::decode(request.Payload, p);
  if (!f.OK()) return f.ToResponse();
  // Each requires-expression checks at compile time whether the payload has the member, so one
  // template covers every aiquery payload. tables and columns must have a query, schema a
  // tableKey, sql a statement and embed at least one input.
  if constexpr (requires { p.query; } && !std::is_same_v<Payload, securityPayload>) {
    if (auto r = hostapi::requireText(p.query, "query"); !r.OK()) return r.ToResponse();
  }
  if constexpr (requires { p.tableKey; }) {
    if (auto r = hostapi::requireText(p.tableKey, "tableKey"); !r.OK()) return r.ToResponse();
  }
  if constexpr (requires { p.statement; }) {
    if (auto r = hostapi::requireText(p.statement, "statement"); !r.OK()) return r.ToResponse();
  }
  if constexpr (requires { p.inputs; }) {
    if (p.inputs.empty()) return Failure{CodeUsage, "缺少 inputs：至少一段文本"}.ToResponse();
  }
  // The cast to the base hands openAIQuery only the shared connection settings. The lambda adapts
  // op to run's three arguments by capturing the decoded payload.
  return run(engine, request, static_cast<const aiQueryConfig&>(p), aiQueryTimeout, openAIQuery, classifyAIQuery,
             [&](const aiquery::Client& c, const common::Context& ctx, bool inString) { return op(c, ctx, p, inString); });
}

template <class Payload, class Op>
Response websearchAction(Engine& engine, const Request& request, bool optional, Op op) {
  Payload p;
  // The same decode choice as in aiQuery; only searchPayload has text, so only searches require
  // it.
  Failure f = optional ? hostapi::decodeOptional(request.Payload, p) : hostapi::decode(request.Payload, p);
  if (!f.OK()) return f.ToResponse();
  if constexpr (requires { p.text; }) {
    if (auto r = hostapi::requireText(p.text, "text"); !r.OK()) return r.ToResponse();
  }
  return run(engine, request, static_cast<const websearchConfig&>(p), websearchTimeout, openWebsearch,
             classifyWebsearch,
             [&](const websearch::Client& c, const common::Context& ctx, bool inString) { return op(c, ctx, p, inString); });
}

Response aiQueryColumns(Engine& engine, const Request& request) {
  return aiQuery<columnsPayload>(engine, request, false, [](const auto& c, const auto& ctx, const auto& p, bool in) {
    // Only query is required here; table and limit are passed as decoded.
    return c.SearchColumns(ctx, p.query, p.table, p.limit, in);
  });
}

Response aiQuerySchema(Engine& engine, const Request& request) {
  return aiQuery<schemaPayload>(engine, request, false, [](const auto& c, const auto& ctx, const auto& p, bool in) {
    return c.Schema(ctx, p.tableKey, p.includeEnumValues, in);
  });
}

Response aiQuerySecurity(Engine& engine, const Request& request) {
  return aiQuery<securityPayload>(engine, request, false, [](const auto& c, const auto& ctx, const auto& p, bool in) {
    // The lookup is built positionally from the payload, in the order query, byCode, enumCode,
    // kind, limit.
    return c.SearchSecurity(ctx, aiquery::SecurityLookup{p.query, p.byCode, p.enumCode, p.kind, p.limit}, in);
  });
}

}  // namespace

Response aiQueryTables(Engine& engine, const Request& request) {
  return aiQuery<tablesPayload>(engine, request, false, [](const auto& c, const auto& ctx, const auto& p, bool in) {
    return c.SearchTables(ctx, p.query, p.limit, in);
  });
}

Response aiQuerySQL(Engine& engine, const Request& request) {
  return aiQuery<sqlPayload>(engine, request, false, [](const auto& c, const auto& ctx, const auto& p, bool in) {
    return c.SQL(ctx, p.statement, in);
  });
}

Response aiQueryEmbed(Engine& engine, const Request& request) {
  return aiQuery<embedPayload>(engine, request, false,
                               [](const auto& c, const auto& ctx, const auto& p, bool) { return c.Embed(ctx, p.inputs); });
}

Response aiQueryProbe(Engine& engine, const Request& request) {
  return aiQuery<aiProbePayload>(engine, request, true,
                                 [](const auto& c, const auto& ctx, const auto&, bool) -> common::Result<aiProbeValue> {
                                   TR_TRY(c.Probe(ctx));
                                   // The endpoints reported are the ones the opened client holds,
                                   // not the raw payload fields.
                                   return aiProbeValue{c.EmbeddingEndpoint(), c.Endpoint(), true};
                                 });
}

Response websearchSearch(Engine& engine, const Request& request) {
  return websearchAction<searchPayload>(engine, request, false,
                                        [](const auto& c, const auto& ctx, const auto& p, bool in) {
                                          return c.Search(ctx,
                                                          websearch::Query{p.text, p.intent, p.market, p.timeRange,
                                                                           p.requirePdf, p.maxResults, p.requestId},
                                                          in);
                                        });
}

Response websearchProbe(Engine& engine, const Request& request) {
  return websearchAction<searchProbePayload>(
      engine, request, true, [](const auto& c, const auto& ctx, const auto&, bool) -> common::Result<searchProbeValue> {
        TR_TRY(c.Probe(ctx));
        // The reply names the endpoint the opened client holds.
        return searchProbeValue{c.Endpoint(), true};
      });
}

void registerResearchActions(hostapi::Registry& registry) {
  // These names are the keys hosts use to call the actions; each maps to one handler, and both
  // probes decode their payload as optional.
  registry.registerAction("aiquery.tables", aiQueryTables);
  registry.registerAction("aiquery.columns", aiQueryColumns);
  registry.registerAction("aiquery.schema", aiQuerySchema);
  registry.registerAction("aiquery.security", aiQuerySecurity);
  registry.registerAction("aiquery.sql", aiQuerySQL);
  registry.registerAction("aiquery.embed", aiQueryEmbed);
  registry.registerAction("aiquery.probe", aiQueryProbe);

  registry.registerAction("websearch.search", websearchSearch);
  registry.registerAction("websearch.probe", websearchProbe);
}

}  // namespace researchactions
