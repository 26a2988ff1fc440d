/*
 * Tests for the asset-service client, run against a local fake service whose canned answer and
 * last request each test reads back. Most tests build a table of rows and loop over it, so each
 * row is one configuration, call or reply with the outcome it must give. The groups cover how Open
 * turns a Config into a base address, what each tool call sends, which argument checks refuse a
 * call before anything is sent, how each kind of reply maps onto the error kinds, how search,
 * schema and SQL answers are written, and how Embed checks its inputs and the vectors it gets
 * back.
 */
#include "research/aiquery/aiquery.h"

#include <gtest/gtest.h>

#include "common/http/testing/counting_server.h"
#include "common/json_raw.h"
#include "common/json_writer.h"
#include "research/common/fake_service.h"

namespace aiquery {
namespace {

using research::testing::FakeService;

const common::Context kCtx = common::Context::Background();

// Opens a client on the fake service under the prefix "/tools"; the key is given with spaces
// around it so that the header checks show it is trimmed before it is sent.
std::shared_ptr<Client> open(const FakeService& svc, std::string embed = "") {
  auto c = Client::Open(Config{.Endpoint = svc.URL(), .Prefix = "/tools", .APIKey = " key-1234567 ",
                               .EmbeddingEndpoint = std::move(embed)});
  EXPECT_TRUE(c.has_value());
  return *c;
}

TEST(OpenTest, Configuration) {
  struct Row {
    Config config;
    std::string base;  // "" when refused
    std::string error;
  };
  // Endpoints are trimmed and lose trailing slashes, and a prefix loses its trailing slash; a
  // prefix of "/" or none falls back to the prefix that matches the endpoint, so the development
  // host gets the shorter one. The scheme check is case-sensitive, and an endpoint error is
  // reported even when the key is missing too.
  const std::vector<Row> rows = {
      {{.Endpoint = " http://h:1// ", .Prefix = "/p/", .APIKey = "k"}, "http://h:1/p", ""},
      {{.Endpoint = "https://h", .Prefix = "/", .APIKey = "k"}, "https://h/api/asset/mcp/tools", ""},
      {{.APIKey = "k"}, std::string(kDefaultEndpoint) + "/api/asset/mcp/tools", ""},
      {{.Endpoint = std::string(kDevEndpoint) + "/", .APIKey = "k"}, std::string(kDevEndpoint) + "/asset/mcp/tools", ""},
      {{.Endpoint = "HTTP://h", .Prefix = "p"},
       "",
       "aiquery: capability is not configured: endpoint must be an http(s) URL, got \"HTTP://h\""},
      {{.Endpoint = "h:1"}, "", "aiquery: capability is not configured: endpoint must be an http(s) URL, got \"h:1\""},
      {{.Endpoint = "http://h", .Prefix = "p", .APIKey = "k"},
       "",
       "aiquery: capability is not configured: prefix must start with '/', got \"p\""},
      {{.Endpoint = "http://h", .APIKey = "  "}, "", "aiquery: capability is not configured: an X-MCP-API-KEY is required"},
  };
  for (const Row& row : rows) {
    auto c = Client::Open(row.config);
    // An empty expected base marks a row that Open must refuse with ErrNotConfigured and exactly
    // this message.
    if (row.base.empty()) {
      ASSERT_FALSE(c) << row.error;
      EXPECT_TRUE(common::Is(c.error(), ErrNotConfigured));
      EXPECT_EQ(c.error().Message(), row.error);
    } else {
      ASSERT_TRUE(c) << c.error().Message();
      EXPECT_EQ((*c)->Endpoint(), row.base);
    }
  }
}

// The one success answer set here serves every row, so each call succeeds and only the request it
// sent is compared.
TEST(ToolTest, RequestsCarryPathKeyAndSortedArguments) {
  FakeService svc;
  svc.Answer(200, R"({"success":true,"data":{"matches":[]}})");
  auto c = open(svc);
  struct Row {
    std::function<bool()> call;
    std::string path, body;
  };
  // Bodies carry their members sorted by name. A limit of zero or less is left out, and so are a
  // blank table name, a blank schema key and a false includeEnumValues. The query and table name
  // go out untrimmed, while the table key, enum code, kind and SQL text are trimmed. Probe is a
  // search-tables call for "probe" with a limit of 1.
  const std::vector<Row> rows = {
      {[&] { return c->SearchTables(kCtx, " 利润 ", 0).has_value(); }, "/tools/search-tables", R"({"query":" 利润 "})"},
      {[&] { return c->SearchTables(kCtx, "q", 5).has_value(); }, "/tools/search-tables", R"({"limit":5,"query":"q"})"},
      {[&] { return c->SearchColumns(kCtx, "q", "  ", -1).has_value(); }, "/tools/search-columns", R"({"query":"q"})"},
      {[&] { return c->SearchColumns(kCtx, "q", " t ", 2).has_value(); },
       "/tools/search-columns",
       R"({"limit":2,"query":"q","tableName":" t "})"},
      {[&] { return c->Schema(kCtx, " t1 ", true).has_value(); },
       "/tools/get-schema",
       R"({"includeEnumValues":true,"tableKey":"t1"})"},
      {[&] { return c->Schema(kCtx, " ", false).has_value(); }, "/tools/get-schema", "{}"},
      {[&] { return c->SearchSecurity(kCtx, {.Query = "茅台", .EnumCode = " E ", .Limit = 3}).has_value(); },
       "/tools/search-security",
       R"({"enumCode":"E","limit":3,"query":"茅台"})"},
      {[&] { return c->SearchSecurity(kCtx, {.Query = "600519", .ByCode = true, .Kind = " stock "}).has_value(); },
       "/tools/search-security",
       R"({"lookupType":"code","query":"600519","type":"stock"})"},
      {[&] { return c->SQL(kCtx, "  Select 1 ; drop x ").has_value(); }, "/tools/execute-sql", R"({"sql":"Select 1 ; drop x"})"},
      {[&] { return c->Probe(kCtx).has_value(); }, "/tools/search-tables", R"({"limit":1,"query":"probe"})"},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(row.call()) << row.path;
    EXPECT_EQ(svc.Last().path, row.path);
    EXPECT_EQ(svc.Last().body, row.body);
    EXPECT_EQ(svc.Header("X-MCP-API-KEY"), "key-1234567");
    EXPECT_EQ(svc.Header("Content-Type"), "application/json");
  }
}

// No answer is set here, so any call that reached the service could not succeed; the request count
// at the end proves that none did.
TEST(ToolTest, ArgumentChecksSendNothing) {
  FakeService svc;
  auto c = open(svc);
  struct Row {
    std::optional<common::Error> err;
    std::string text;
  };
  // errOf keeps only the error of a failed result, and each call runs while the rows are being
  // built.
  auto errOf = [](auto r) { return r ? std::nullopt : std::optional<common::Error>(r.error()); };
  const std::vector<Row> rows = {
      {errOf(c->SearchTables(kCtx, " \t", 1)), "aiquery: invalid request: a search query is required"},
      {errOf(c->SearchColumns(kCtx, "", "t", 1)), "aiquery: invalid request: a search query is required"},
      {errOf(c->SearchSecurity(kCtx, {.Query = " "})), "aiquery: invalid request: a security query is required"},
      {errOf(c->SearchSecurity(kCtx, {.Query = "x", .Kind = "stock"})),
       "aiquery: invalid request: Kind must not be set for name lookups — the platform returns wrong results for that "
       "combination; use EnumCode to narrow instead"},
      {errOf(c->SQL(kCtx, "  ")), "aiquery: invalid request: an SQL statement is required"},
      {errOf(c->SQL(kCtx, "with x as (select 1) select * from x")),
       "aiquery: invalid request: only a single SELECT statement is allowed, got \"with\""},
      {errOf(c->SQL(kCtx, "update\tt set a=1")),
       "aiquery: invalid request: only a single SELECT statement is allowed, got \"update\""},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(row.err) << row.text;
    EXPECT_TRUE(common::Is(*row.err, ErrBadQuery));
    EXPECT_EQ(row.err->Message(), row.text);
  }
  EXPECT_EQ(svc.Last().count, 0);
}

// Every row is sent through Probe, so each message names the search-tables tool.
TEST(ToolTest, ReplyOutcomes) {
  FakeService svc;
  auto c = open(svc);
  struct Row {
    int status;
    std::string body;
    const common::Error* cause;
    std::string text;
  };
  // Only 401 maps to ErrUnauthorized, and every other failing status is upstream; in both cases
  // the body is trimmed into the message. A 200 reply is judged by its envelope: success without
  // data is upstream, while a reported failure is a platform error, its code, message and
  // suggestion joined into the text. "Success" shows that envelope names match without regard to
  // case, and a body that is not JSON is upstream with any message.
  const std::vector<Row> rows = {
      {401, "  denied \n", &ErrUnauthorized, "aiquery: unauthorized: denied"},
      {403, " no ", &ErrUpstream, "aiquery: upstream failure: search-tables status 403: no"},
      {500, "boom", &ErrUpstream, "aiquery: upstream failure: search-tables status 500: boom"},
      {200, R"({"success":true})", &ErrUpstream, "aiquery: upstream failure: search-tables reported success with no data"},
      {200, R"({"success":false})", &ErrPlatform, "aiquery: search-tables failed"},
      {200, R"({"Success":false,"error":{"code":"E1","message":"bad","suggestion":"retry"}})", &ErrPlatform,
       "aiquery: search-tables failed: code=E1: bad: suggestion: retry"},
      {200, R"({"success":false,"error":{"code":"SEARCH_BACKEND_UNAVAILABLE"}})", &ErrSearchBackendUnavailable,
       "aiquery: search-tables failed: code=SEARCH_BACKEND_UNAVAILABLE"},
      {200, "not json", &ErrUpstream, ""},
  };
  for (const Row& row : rows) {
    svc.Answer(row.status, row.body);
    auto r = c->Probe(kCtx);
    ASSERT_FALSE(r) << row.body;
    EXPECT_TRUE(common::Is(r.error(), *row.cause)) << r.error().Message();
    if (!row.text.empty()) {
      EXPECT_EQ(r.error().Message(), row.text);
    }
    // The backend-unavailable cause also wraps ErrPlatform, so callers testing for either one
    // match it.
    if (row.cause == &ErrSearchBackendUnavailable) {
      EXPECT_TRUE(common::Is(r.error(), ErrPlatform));
    }
    if (row.cause == &ErrPlatform) {
      // A platform failure carries its PlatformError detail, which records the tool that failed.
      auto* detail = common::As<PlatformError>(r.error());
      ASSERT_NE(detail, nullptr);
      EXPECT_EQ(detail->Tool, "search-tables");
    }
  }
}

TEST(ToolTest, TransportFailureIsUpstream) {
  std::string url;
  {
    FakeService gone;
    url = gone.URL();
  }
  // No prefix is configured, so the default prefix is used, and the transport error still names
  // its tool.
  auto c = *Client::Open(Config{.Endpoint = url, .APIKey = "k"});
  auto r = c->SearchTables(kCtx, "q", 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), ErrUpstream));
  EXPECT_TRUE(r.error().Message().starts_with("aiquery: upstream failure: search-tables: ")) << r.error().Message();
}

// A service that reads a second request on the kept-alive connection and closes it unanswered
// may have acted on it: the call fails as upstream and the request is not sent again.
TEST(ToolTest, RequestOnAConnectionClosedUnansweredIsNotSentAgain) {
  using common::http::testing::CountingServer;
  // The server is given each request's number; for the second it closes the connection without
  // answering.
  CountingServer svc([](int n) -> std::optional<CountingServer::Answer> {
    if (n == 2) return std::nullopt;
    return CountingServer::Answer{.body = R"({"success":true,"data":{"matches":[]}})"};
  });
  auto c = *Client::Open(Config{.Endpoint = svc.URL(), .Prefix = "/tools", .APIKey = "k"});
  auto first = c->SearchTables(kCtx, "q", 0);
  ASSERT_TRUE(first) << first.error().Message();
  auto r = c->SearchTables(kCtx, "q", 0);
  ASSERT_FALSE(r) << "answered by a second sending";
  EXPECT_TRUE(common::Is(r.error(), ErrUpstream));
  EXPECT_TRUE(r.error().Message().starts_with("aiquery: upstream failure: search-tables: Post \"" +
                                              svc.URL("/tools/search-tables") + "\": "))
      << r.error().Message();
  // Two requests on one connection show that the unanswered request was not sent again on a new
  // connection.
  EXPECT_EQ(svc.Requests(), 2);
  EXPECT_EQ(svc.Connections(), 1);  // the first reply, read whole, left its connection to the second
}

TEST(ToolTest, ResultsInReplyOrder) {
  FakeService svc;
  auto c = open(svc);
  // Member names match without regard to case, so "DISPLAYNAME" fills DisplayName. tableName fills
  // TableKey, unknown members such as "extra" are dropped, and missing fields are written as empty
  // strings or a Score of 0.
  svc.Answer(200, R"({"success":true,"data":{"matches":[
      {"displayName":"利润表","tableName":"t_profit","entityType":"table","context":"c","score":0.5,"extra":1},
      {"DISPLAYNAME":"b","tablename":"t2"}]}})");
  auto tables = c->SearchTables(kCtx, "q", 0);
  ASSERT_TRUE(tables) << tables.error().Message();
  EXPECT_EQ(*tables, R"([{"DisplayName":"利润表","TableKey":"t_profit","EntityType":"table","Context":"c","Score":0.5},)"
                     R"({"DisplayName":"b","TableKey":"t2","EntityType":"","Context":"","Score":0}])");
  // Each list named "matches" is read in turn; the last is the answer, a null match an empty one.
  svc.Answer(200, R"({"success":true,"data":{"matches":[{"tableName":"x"}],"Matches":[null,{"score":-0.25}]}})");
  tables = c->SearchTables(kCtx, "q", 0);
  ASSERT_TRUE(tables) << tables.error().Message();
  EXPECT_EQ(*tables, R"([{"DisplayName":"","TableKey":"","EntityType":"","Context":"","Score":0},)"
                     R"({"DisplayName":"","TableKey":"","EntityType":"","Context":"","Score":-0.25}])");
  // In the string's form the answer is what the line would hold of the plain one.
  tables = c->SearchTables(kCtx, "q", 0, true);
  ASSERT_TRUE(tables);
  EXPECT_EQ(*tables, R"([{\"DisplayName\":\"\",\"TableKey\":\"\",\"EntityType\":\"\",\"Context\":\"\",\"Score\":0},)"
                     R"({\"DisplayName\":\"\",\"TableKey\":\"\",\"EntityType\":\"\",\"Context\":\"\",\"Score\":-0.25}])");

  // A null data gives an empty list for the searches and the text "null" for Schema.
  svc.Answer(200, R"({"success":true,"data":null})");
  for (auto* empty : {&*c}) {
    auto cols = empty->SearchColumns(kCtx, "q", "", 0);
    ASSERT_TRUE(cols);
    EXPECT_EQ(*cols, "[]");
    auto secs = empty->SearchSecurity(kCtx, {.Query = "q"});
    ASSERT_TRUE(secs);
    EXPECT_EQ(*secs, "[]");
    EXPECT_EQ(*empty->Schema(kCtx, "t", false), "null");
  }

  svc.Answer(200, R"({"success":true,"data": { "a" : [1, 2.50] ,"b":"x<y" } })");
  EXPECT_EQ(*c->Schema(kCtx, "t", false), R"({ "a" : [1, 2.50] ,"b":"x<y" })");
  EXPECT_EQ(*c->Schema(kCtx, "t", false, true), R"({ \"a\" : [1, 2.50] ,\"b\":\"x\u003cy\" })");
}

TEST(ToolTest, SQLRowsKeepValuesAndAbsentLists) {
  FakeService svc;
  auto c = open(svc);
  // Columns keep the service's order, and record members are sorted by name. A number keeps its
  // spelling (1.50e3), nested strings have "<", "&" and ">" escaped, and lists the reply leaves
  // out, here warnings, are written as null.
  svc.Answer(200, R"({"success":true,"data":{"columns":["b","a"],"rows":[{"b": 1.50e3, "a": {"k" : "<&>"}}, {}],
      "executedSql":"SELECT 1 LIMIT 10"}})");
  auto rows = c->SQL(kCtx, "SELECT 1");
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows,
            R"({"Columns":["b","a"],"Records":[{"a":{"k":"\u003c\u0026\u003e"},"b":1.50e3},{}],)"
            R"("ExecutedSQL":"SELECT 1 LIMIT 10","Warnings":null})");
  // The last of a repeated name wins; a null row is an empty record; values nested in a value
  // keep their order.
  svc.Answer(200, R"({"success":true,"data":{"rows":[{"b":1,"a":[ 3 , {"y":1,"x":2} ],"b":"<2>"},null]}})");
  rows = c->SQL(kCtx, "SELECT 1");
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows,
            R"({"Columns":null,"Records":[{"a":[3,{"y":1,"x":2}],"b":"\u003c2\u003e"},{}],"ExecutedSQL":"",)"
            R"("Warnings":null})");
  // A rows value that is not a list, or a row that is a list, is refused as upstream.
  for (const std::string data : {R"({"rows":"x"})", R"({"rows":[{},[1]]})"}) {
    svc.Answer(200, R"({"success":true,"data":)" + data + "}");
    auto bad = c->SQL(kCtx, "select 1");
    ASSERT_FALSE(bad) << data;
    EXPECT_TRUE(common::Is(bad.error(), ErrUpstream));
  }
  // This call reads the last answer set above, whose second row is a list, so the index counts
  // from 0.
  auto bad = c->SQL(kCtx, "select 1");
  EXPECT_EQ(bad.error().Message(), "aiquery: upstream failure: invalid execute-sql data: row 1 is not an object");
  // A matches member that is an object rather than a list fails a search the same way.
  svc.Answer(200, R"({"success":true,"data":{"matches":{}}})");
  auto tables = c->SearchTables(kCtx, "q", 0);
  ASSERT_FALSE(tables);
  EXPECT_TRUE(common::Is(tables.error(), ErrUpstream));
}

// Rows are written as read: members sorted by their names as decoded (escapes resolved, bytes
// that are not UTF-8 and lone surrogates read as U+FFFD), the last of a repeated name winning,
// values as the service wrote them (numbers of any size, nested lists and objects) without white
// space. In the string's form the answer is what the reply line makes of the plain one.
TEST(ToolTest, SQLRowsOfAwkwardCells) {
  FakeService svc;
  auto c = open(svc);
  // Later lists named "Rows" and "rows" each replace the first, so only {"c":1} survives. A null
  // warning is written as an empty string.
  svc.Answer(200, "{\"success\":true,\"data\":{\"rows\":[{\"z\":1,\"a\":2,\"z\":3,\"A\":4,\"\\u0041\":5,"
                  "\"\\ud800x\":1,\"\xff\":\"\xfe<\",\"\xef\xbf\xbd\":0,\"big\":123456789012345678901234567890,"
                  "\"g\":-1e400,\"n\":[1, {\"y\" : 2 , \"x\":[ ]}],\"s\":\"a\\\"b\\\\c\\/\\n\\u2028 \\u0000\xe2\x80\xa8\"},"
                  "null,{}],\"Rows\":[{\"b\":1}],\"rows\":[{\"c\":1}],\"warnings\":[\"w\",null]}}");
  auto plain = c->SQL(kCtx, "select 1");
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "{\"Columns\":null,\"Records\":[{\"c\":1}],\"ExecutedSQL\":\"\",\"Warnings\":[\"w\",\"\"]}");
  svc.Answer(200, "{\"success\":true,\"data\":{\"rows\":[{\"z\":1,\"a\":2,\"z\":3,\"A\":4,\"\\u0041\":5,"
                  "\"\\ud800x\":1,\"\xef\xbf\xbd\":0,\"\xff\":\"\xfe<\",\"big\":123456789012345678901234567890,"
                  "\"g\":-1e400,\"n\":[1, {\"y\" : 2 , \"x\":[ ]}],\"s\":\"a\\\"b\\\\c\\/\\n\\u2028 \\u0000\xe2\x80\xa8\"},"
                  "null,{}]}}");
  plain = c->SQL(kCtx, "select 1");
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "{\"Columns\":null,\"Records\":[{\"A\":5,\"a\":2,\"big\":123456789012345678901234567890,"
                    "\"g\":-1e400,\"n\":[1,{\"y\":2,\"x\":[]}],\"s\":\"a\\\"b\\\\c\\/\\n\\u2028 \\u0000\\u2028\","
                    "\"z\":3,\"\xef\xbf\xbd\":\"\xfe\\u003c\",\"\xef\xbf\xbdx\":1},{},{}],\"ExecutedSQL\":\"\",\"Warnings\":null}");
  auto inString = c->SQL(kCtx, "select 1", true);
  ASSERT_TRUE(inString);
  // Encoding the plain answer as a JSON string and dropping its outer quotes must give the
  // in-string answer.
  std::string line = *common::json::Encode(*plain);
  EXPECT_EQ(*inString, line.substr(1, line.size() - 2));

  // A cell larger than the blocks it is written in, its escapes and characters across them.
  std::string cell;
  // Pieces are picked by (i*7 + i/5) mod 9: i=0 takes "<", i=1 takes "a " and i=2 takes "中", so
  // escapes, multibyte characters and a stray \xff recur in shifting order until the cell passes
  // 200,000 bytes.
  for (int i = 0; cell.size() < 200'000; ++i) {
    static const std::string pieces[] = {"<", "\\\"", "\\\\", "\\u2028", "\xe2\x80\xa8", "中", "\xff", "a ", "&"};
    cell += pieces[static_cast<size_t>(i * 7 + i / 5) % std::size(pieces)];
  }
  svc.Answer(200, R"({"success":true,"data":{"rows":[{"a" : ")" + cell + R"(" , "b":[ 1 ]}]}})");
  plain = c->SQL(kCtx, "select 1");
  inString = c->SQL(kCtx, "select 1", true);
  ASSERT_TRUE(plain && inString);
  std::string compact;
  // The expected cell is the library's compact form of the same string literal.
  common::json::AppendCompact(compact, "\"" + cell + "\"");
  EXPECT_EQ(*plain, R"({"Columns":null,"Records":[{"a":)" + compact + R"(,"b":[1]}],"ExecutedSQL":"","Warnings":null})");
  line = *common::json::Encode(*plain);
  EXPECT_EQ(*inString, line.substr(1, line.size() - 2));
}

TEST(EmbedTest, ChecksAndReplies) {
  FakeService svc;
  auto none = open(svc);
  // Without an embedding endpoint the call fails with exactly this error before the inputs are
  // checked, even when there are none.
  auto r0 = none->Embed(kCtx, {});
  ASSERT_FALSE(r0);
  EXPECT_TRUE(r0.error().SameAs(ErrEmbeddingNotConfigured));

  auto c = open(svc, svc.URL("/emb/"));
  // The trailing slash of the embedding endpoint is trimmed.
  EXPECT_EQ(c->EmbeddingEndpoint(), svc.URL("/emb"));
  // 33 inputs are one more than EmbeddingMaxBatch allows.
  std::vector<std::string> many(33, "t");
  struct Row {
    std::vector<std::string> inputs;
    std::string text;
  };
  const std::vector<Row> rows = {
      {{}, "aiquery: invalid request: at least one input text is required"},
      {many, "aiquery: invalid request: batch size must be at most 32, got 33"},
      {{"a", "b", " ", ""}, "aiquery: invalid request: input 2 is empty"},
  };
  for (const Row& row : rows) {
    auto r = c->Embed(kCtx, row.inputs);
    ASSERT_FALSE(r);
    EXPECT_TRUE(common::Is(r.error(), ErrBadQuery));
    EXPECT_EQ(r.error().Message(), row.text);
  }
  EXPECT_EQ(svc.Last().count, 0);

  // Every number differs by vector and position and none is exact in 32 bits, so a reordered,
  // repeated or narrowed vector shows.
  std::vector<std::vector<double>> vectors(32, std::vector<double>(EmbeddingDimensions));
  // Values alternate in sign and grow with their position: vector 0 starts 0.001, -0.002, and
  // vector 1 starts at 1.025.
  for (size_t i = 0; i < vectors.size(); ++i) {
    for (size_t j = 0; j < EmbeddingDimensions; ++j) {
      vectors[i][j] = (j % 2 == 0 ? 0.001 : -0.001) * static_cast<double>(i * EmbeddingDimensions + j + 1);
    }
  }
  // The embedding service answers with a bare JSON list of vectors, not the tool envelope.
  svc.Answer(200, common::json::Encode(vectors).value());
  many.resize(32);
  auto ok = c->Embed(kCtx, many);
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_EQ(ok->size(), vectors.size());
  for (size_t i = 0; i < vectors.size(); ++i) ASSERT_EQ((*ok)[i], vectors[i]) << "vector " << i;
  // Embeddings are posted to "/embed" under the embedding base, and the tool key is not sent with
  // them.
  EXPECT_EQ(svc.Last().path, "/emb/embed");
  EXPECT_EQ(svc.Header("X-MCP-API-KEY"), "");
  EXPECT_EQ(svc.Last().body.substr(0, 17), R"({"inputs":["t","t)");

  std::string vec = "[";
  // One valid 1024-value vector of small integers, repeated or paired with a short vector below.
  for (size_t i = 0; i < EmbeddingDimensions; ++i) vec += (i ? "," : "") + std::to_string(i % 7);
  vec += "]";
  struct Bad {
    int status;
    std::string body;
    std::string text;
  };
  // A 401 from the embedding service is upstream, not unauthorized. Replies are refused when their
  // vector count differs from the input count, when a vector has the wrong length (reported by its
  // index), or when they are not a list.
  const std::vector<Bad> bad = {
      {401, "no", "aiquery: upstream failure: embed status 401: no"},
      {200, "[" + vec + "]", "aiquery: upstream failure: embed returned 1 vectors for 2 inputs"},
      {200, "[" + vec + ",[1,2]]", "aiquery: upstream failure: vector 1 has 2 dimensions, expected 1024"},
      {200, R"({"x":1})", ""},
  };
  for (const Bad& b : bad) {
    svc.Answer(b.status, b.body);
    auto r = c->Embed(kCtx, {"a", "b"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(common::Is(r.error(), ErrUpstream));
    if (!b.text.empty()) {
      EXPECT_EQ(r.error().Message(), b.text);
    }
  }
}

}  // namespace
}  // namespace aiquery
