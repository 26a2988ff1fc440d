// The aiquery and websearch actions through toolrelay, against fake research services on
// 127.0.0.1 and a vault directory of the test's own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/http/testing/counting_server.h"
#include "research/aiquery/aiquery.h"
#include "research/common/fake_service.h"
#include "research/websearch/websearch.h"
#include "tests/relay.h"
#include "tests/vault_dir.h"

namespace {

using e2e::Frame;
using e2e::kAssetKey;
using e2e::kSearchKey;
using e2e::Reply;
using research::testing::FakeService;

class ResearchActionsTest : public e2e::VaultDirTest {
 protected:
  ResearchActionsTest() : VaultDirTest("research-e2e") {}

  // The environment of a toolrelay with both service keys set, or only the vault directory.
  std::vector<std::string> env(bool keys = true, bool searchUser = true) const {
    std::vector<std::string> e = vaultEnv();
    e.insert(e.end(), {"VEXO_ASSET_ENDPOINT=", "VEXO_ASSET_PREFIX=", "VEXO_ASSET_EMBED_ENDPOINT="});
    e.push_back(std::string("VEXO_ASSET_API_KEY=") + (keys ? kAssetKey : ""));
    e.push_back(std::string("VEXO_SEARCH_API_KEY=") + (keys ? kSearchKey : ""));
    e.push_back(std::string("VEXO_SEARCH_USER_ID=") + (searchUser ? "user-9" : ""));
    return e;
  }

  // An aiquery payload aimed at `svc`, with `rest` (object members, without braces) added.
  static std::string asset(const FakeService& svc, const std::string& rest = "") {
    return R"({"endpoint":")" + svc.URL() + R"(","prefix":"/t")" + (rest.empty() ? "" : "," + rest) + "}";
  }
  static std::string search(const FakeService& svc, const std::string& rest = "") {
    return R"({"endpoint":")" + svc.URL("/s") + R"(")" + (rest.empty() ? "" : "," + rest) + "}";
  }
};

TEST_F(ResearchActionsTest, AIQueryMainPaths) {
  FakeService svc;
  svc.AnswerAt("/t/search-tables", 200,
               R"({"success":true,"data":{"matches":[{"displayName":"利润表","tableName":"t1","score":1.5}]}})");
  svc.AnswerAt("/t/search-columns", 200, R"({"success":true,"data":{}})");
  svc.AnswerAt("/t/get-schema", 200, R"({"success":true,"data":{ "fields" : [ "a",  "b" ] }})");
  svc.AnswerAt("/t/execute-sql", 200,
               R"({"success":true,"data":{"columns":["a"],"rows":[{"a": 1.0}],"executedSql":"select a"}})");
  svc.AnswerAt("/t/search-security", 200, R"({"success":true,"data":{"matches":[]}})");
  const auto replies = e2e::Serve(
      {
          Frame{.Fn = "aiquery.tables", .Payload = asset(svc, R"("query":"利润","limit":3)")},
          Frame{.Fn = "aiquery.columns", .Payload = asset(svc, R"("query":"q","table":"t1")")},
          Frame{.Fn = "aiquery.schema", .Payload = asset(svc, R"("tableKey":"t1","includeEnumValues":true)")},
          Frame{.Fn = "aiquery.sql", .Payload = asset(svc, R"("statement":"select a from t")")},
          Frame{.Fn = "aiquery.security", .Payload = asset(svc, R"("query":"600519","byCode":true,"kind":"stock")")},
          Frame{.Fn = "aiquery.probe", .Payload = asset(svc)},
      },
      env());
  for (const Reply& r : replies) EXPECT_TRUE(r.OK) << r.line;
  EXPECT_EQ(replies[0].Value, R"([{"DisplayName":"利润表","TableKey":"t1","EntityType":"","Context":"","Score":1.5}])");
  EXPECT_EQ(replies[1].Value, "[]");
  EXPECT_EQ(replies[2].Value, R"({ "fields" : [ "a",  "b" ] })");
  EXPECT_EQ(replies[3].Value, R"({"Columns":["a"],"Records":[{"a":1.0}],"ExecutedSQL":"select a","Warnings":null})");
  EXPECT_EQ(replies[4].Value, "[]");
  EXPECT_EQ(replies[5].Value,
            R"({"embeddingEndpoint":"","endpoint":")" + svc.URL("/t") + R"(","reachable":true})");
  EXPECT_EQ(svc.Header("X-MCP-API-KEY"), kAssetKey);
  EXPECT_EQ(svc.Last().count, 6);
}

TEST_F(ResearchActionsTest, AIQueryFailures) {
  FakeService svc;
  svc.AnswerAt("/t/search-tables", 401, std::string("bad key ") + kAssetKey + " given");
  svc.AnswerAt("/t/search-columns", 500, std::string(10000, 'x') + kAssetKey);
  svc.AnswerAt("/t/execute-sql", 200, R"({"success":false,"error":{"code":"E","message":"no table"}})");
  struct Row {
    Frame frame;
    int code;
    std::string message;  // the whole message, or its start when it ends with "*"
  };
  const std::string many = [] {
    std::string s = R"("inputs":[)";
    for (int i = 0; i < 33; ++i) s += std::string(i ? "," : "") + "\"t\"";
    return s + "]";
  }();
  const std::vector<Row> rows = {
      {{.Fn = "aiquery.tables", .Payload = asset(svc, R"("query":"  ")")}, 2, "缺少 query"},
      {{.Fn = "aiquery.tables", .Payload = ""}, 2, "缺少 payload：这个动作的参数是一段 JSON 对象"},
      {{.Fn = "aiquery.tables", .Payload = asset(svc, R"("query":"q","limt":3)")}, 2, "payload 不是合法的 JSON 对象：*"},
      {{.Fn = "aiquery.schema", .Payload = asset(svc)}, 2, "缺少 tableKey"},
      {{.Fn = "aiquery.sql", .Payload = asset(svc, R"("statement":"update t set a=1")")},
       2,
       "aiquery: invalid request: only a single SELECT statement is allowed, got \"update\""},
      {{.Fn = "aiquery.security", .Payload = asset(svc, R"("query":" ")")}, 2,
       "aiquery: invalid request: a security query is required"},
      {{.Fn = "aiquery.embed", .Payload = asset(svc, R"("inputs":[])")}, 2, "缺少 inputs：至少一段文本"},
      {{.Fn = "aiquery.embed", .Payload = asset(svc, R"("inputs":["a"])")}, 5, "aiquery: embedding backend is not configured"},
      {{.Fn = "aiquery.embed", .Payload = asset(svc, R"("embeddingEndpoint":")" + svc.URL() + "\"," + many)}, 2,
       "aiquery: invalid request: batch size must be at most 32, got 33"},
      {{.Fn = "aiquery.tables", .Payload = asset(svc, R"("query":"q")")}, 6, "aiquery: unauthorized: bad key *** given"},
      {{.Fn = "aiquery.sql", .Payload = asset(svc, R"("statement":"select 1")")}, 7,
       "aiquery: execute-sql failed: code=E: no table"},
      {{.Fn = "aiquery.tables", .Payload = R"({"endpoint":"HTTPS://h","query":"q"})"}, 6,
       "aiquery: capability is not configured: endpoint must be an http(s) URL, got \"HTTPS://h\""},
      {{.Fn = "aiquery.tables", .Payload = R"({"endpoint":"http://research.example.invalid:7776","query":"q"})"}, 2,
       "endpoint \"http://research.example.invalid:7776\" 走明文 HTTP 且不指向本机：*"},
      {{.Fn = "aiquery.probe", .Payload = R"({"endpoint":"http://127.0.0.1@evil.invalid/"})"}, 2, "endpoint *"},
  };
  std::vector<Frame> frames;
  for (const Row& row : rows) frames.push_back(row.frame);
  frames.push_back(Frame{.Fn = "aiquery.columns", .Payload = asset(svc, R"("query":"q")")});
  const auto replies = e2e::Serve(frames, env());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_FALSE(replies[i].OK) << i;
    EXPECT_EQ(replies[i].Code, rows[i].code) << replies[i].line;
    if (rows[i].message.ends_with("*")) {
      EXPECT_TRUE(replies[i].Message.starts_with(rows[i].message.substr(0, rows[i].message.size() - 1)))
          << replies[i].Message;
    } else {
      EXPECT_EQ(replies[i].Message, rows[i].message);
    }
  }
  const Reply& capped = replies.back();
  EXPECT_EQ(capped.Code, 7);
  const std::string head = "aiquery: upstream failure: search-columns status 500: ";
  const std::string whole = std::to_string(head.size() + 10000 + std::string_view(kAssetKey).size());
  EXPECT_EQ(capped.Message, head + std::string(4096 - head.size(), 'x') + "… (" + whole + " bytes in all)");
  for (const Reply& r : replies) EXPECT_EQ(r.line.find(kAssetKey), std::string::npos) << r.line;
}

TEST_F(ResearchActionsTest, MissingCredential) {
  FakeService svc;
  const auto replies = e2e::Serve(
      {
          Frame{.Fn = "aiquery.tables", .Payload = asset(svc, R"("query":" ")")},
          Frame{.Fn = "aiquery.security", .Payload = asset(svc, R"("query":" ")")},
          Frame{.Fn = "websearch.search", .Payload = search(svc, R"("text":"ab")")},
          Frame{.Fn = "aiquery.probe"},
      },
      env(false));
  EXPECT_EQ(replies[0].Code, 2);
  for (size_t i = 1; i < replies.size(); ++i) EXPECT_EQ(replies[i].Code, 6) << replies[i].line;
  EXPECT_EQ(replies[1].Message, "凭据 wrendb-mcp-key 未配置：用 credkeep 录入，或配它在支持清单里登记的环境变量");
  EXPECT_EQ(replies[2].Message, "凭据 search-api-key 未配置：用 credkeep 录入，或配它在支持清单里登记的环境变量");
  EXPECT_EQ(svc.Last().count, 0);
}

TEST_F(ResearchActionsTest, WebsearchPaths) {
  FakeService svc;
  svc.Answer(200, R"({"results":[{"title":"T","url":"U","confidence":0.5}],"meta":{"provider":"p"}})");
  auto replies = e2e::Serve(
      {
          Frame{.Fn = "websearch.search",
                .Payload = search(svc, R"("text":" 新能源  车 ","intent":"news","maxResults":2,"requestId":"r1")")},
          Frame{.Fn = "websearch.probe", .Payload = search(svc)},
          Frame{.Fn = "websearch.search", .Payload = search(svc, R"("text":"  ")")},
          Frame{.Fn = "websearch.search", .Payload = search(svc, R"("text":"ab","market":"cn")")},
          Frame{.Fn = "websearch.search", .Payload = R"({"endpoint":"http://search.example.invalid/s","text":"ab"})"},
      },
      env());
  ASSERT_TRUE(replies[0].OK) << replies[0].line;
  EXPECT_EQ(replies[0].Value,
            R"({"Evidence":[{"Title":"T","Source":"","PublishedAt":"","URL":"U","FileType":"","Snippet":"",)"
            R"("SourceType":"","Confidence":0.5,"CanFetchFulltext":false}],)"
            R"("Meta":{"Provider":"p","Cache":"","RequestID":"","DegradedReason":""},"Degraded":false})");
  EXPECT_EQ(replies[1].Value, R"({"endpoint":")" + svc.URL("/s") + R"(","reachable":true})");
  EXPECT_EQ(svc.Header("Authorization"), std::string("Bearer ") + kSearchKey);
  EXPECT_EQ(svc.Header("X-Vexo-User-Id"), "user-9");
  EXPECT_EQ(replies[2].Code, 2);
  EXPECT_EQ(replies[2].Message, "缺少 text");
  EXPECT_EQ(replies[3].Code, 2);
  EXPECT_EQ(replies[4].Code, 2);
  EXPECT_EQ(svc.Last().count, 2);

  svc.Answer(429, std::string(R"({"error":"too many for )") + kSearchKey + "\"}", {{"Retry-After", "90"}});
  replies = e2e::Serve({Frame{.Fn = "websearch.search", .Payload = search(svc, R"("text":"ab")")}}, env());
  EXPECT_EQ(replies[0].Code, 7);
  EXPECT_EQ(replies[0].Message, "websearch: rate limited (retry after 1m30s): too many for ***");

  replies = e2e::Serve({Frame{.Fn = "websearch.search", .Payload = search(svc, R"("text":"ab")")}}, env(true, false));
  EXPECT_EQ(replies[0].Code, 6);
  EXPECT_EQ(replies[0].Message, "websearch: capability is not configured: a stable UserID is required for rate-limit bucketing");
}

// Replies as large as real users ask for, each past what an older, value-counted budget let
// through: 60,000 rows × 20 columns (1.2 million cells), 20,000 table matches, 2,500 search
// results. Each answers in full within the default deadline.
TEST_F(ResearchActionsTest, LargeRealRepliesAnswerInFull) {
  constexpr size_t kRows = 60'000, kColumns = 20, kMatches = 20'000, kResults = 2'500;
  // Every row alike but for its code, its columns written in reverse order: the answer sorts
  // each row's members.
  std::string columns, reversed, sorted;
  for (size_t c = 0; c < kColumns; ++c) {
    columns += common::Sprintf("%s\"c%02d\"", c ? "," : "", c);
    if (c > 0) {
      reversed = common::Sprintf("\"c%02d\":%d.%02d,", c, 1000 + c, c) + reversed;
      sorted += common::Sprintf(",\"c%02d\":%d.%02d", c, 1000 + c, c);
    }
  }
  // The whole reply and the whole answer, each written once into its own room.
  const std::string head = R"({"success":true,"data":{"columns":[)" + columns + R"(],"rows":[)";
  const std::string answerHead = R"({"Columns":[)" + columns + R"(],"Records":[)";
  std::string reply = head, answer = answerHead;
  reply.reserve(head.size() + kRows * (reversed.size() + 24) + 8);
  answer.reserve(answerHead.size() + kRows * (sorted.size() + 24) + 64);
  char code[32];
  for (size_t r = 0; r < kRows; ++r) {
    const int n = std::snprintf(code, sizeof code, "\"c00\":\"sh%06zu\"", r);
    const std::string_view c(code, static_cast<size_t>(n));
    reply.append(r ? ",{" : "{").append(reversed).append(c).append("}");
    answer.append(r ? ",{" : "{").append(c).append(sorted).append("}");
  }
  reply += "]}}";
  answer += R"(],"ExecutedSQL":"","Warnings":null})";
  std::string matches;
  for (size_t i = 0; i < kMatches; ++i) {
    matches += common::Sprintf(R"(%s{"displayName":"表%d","tableName":"t%d","entityType":"table","score":0.5})",
                               i ? "," : "", i, i);
  }
  std::string results;
  for (size_t i = 0; i < kResults; ++i) {
    results += common::Sprintf(R"(%s{"title":"T%d","url":"https://example.com/%d","snippet":"s","confidence":0.5})",
                               i ? "," : "", i, i);
  }
  FakeService svc;
  svc.AnswerAt("/t/execute-sql", 200, std::move(reply));
  svc.AnswerAt("/t/search-tables", 200, R"({"success":true,"data":{"matches":[)" + matches + "]}}");
  svc.AnswerAt("/s", 200, R"({"results":[)" + results + R"(],"meta":{}})");

  const auto start = std::chrono::steady_clock::now();
  const auto replies = e2e::Serve(
      {
          Frame{.Fn = "aiquery.sql", .Payload = asset(svc, R"("statement":"select * from daily")")},
          Frame{.Fn = "aiquery.tables", .Payload = asset(svc, R"("query":"q")")},
          Frame{.Fn = "websearch.search", .Payload = search(svc, R"("text":"ab")")},
      },
      env());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30 + 5));
  for (const Reply& r : replies) ASSERT_EQ(r.Code, 0) << r.line.substr(0, 300);
  EXPECT_EQ(replies[0].Value, answer);
  auto count = [](std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(replies[1].Value, R"("TableKey":")"), kMatches);
  EXPECT_EQ(count(replies[2].Value, R"("URL":")"), kResults);
}

// `n` copies of `item` joined with commas, made by doubling: tens of millions of copies take
// a few dozen appends.
std::string repeated(std::string_view item, size_t n) {
  if (n == 0) return "";
  const size_t each = item.size() + 1;
  std::string out;
  out.reserve(n * each);
  out = item;
  for (size_t have = 1; have < n;) {
    const size_t more = std::min(have, n - have);
    out += ',';
    out.append(out.data(), more * each - 1);  // within the room reserved: nothing moves
    have += more;
  }
  return out;
}

// Bodies under their cap holding millions of tiny values, each written as many times its bytes
// as the answer's records are: 22 million "{}" rows answer (a row is "{}" again), 22 million
// "{}" matches are refused at once (a match takes all its fields), and so are a million "[]"
// vectors for one input. The next call in the same process answers, and no toolrelay grows
// past 1 GiB.
TEST_F(ResearchActionsTest, FloodsOfTinyValuesStayCheap) {
  constexpr size_t kFlood = 22'000'000;
  FakeService svc;
  svc.AnswerAt("/big/search-tables", 200,
               R"({"success":true,"data":{"matches":[)" + repeated("{}", kFlood) + "]}}");
  svc.AnswerAt("/big/execute-sql", 200,
               R"({"success":true,"data":{"columns":["a"],"rows":[)" + repeated("{}", kFlood) + "]}}");
  svc.AnswerAt("/big/embed", 200, "[" + repeated("[]", 1'000'000) + "]");
  svc.AnswerAt("/t/search-tables", 200, R"({"success":true,"data":{"matches":[{"tableName":"t1"}]}})");
  svc.AnswerAt("/t/execute-sql", 200, R"({"success":true,"data":{"columns":["a"],"rows":[{"a":1}]}})");
  const std::string vector = "[" + repeated("0", aiquery::EmbeddingDimensions) + "]";
  svc.AnswerAt("/t/embed", 200, "[" + vector + "]");

  // A deadline that the refusals keep with room to spare, and that a loaded machine running
  // sanitized builds keeps for the rows.
  constexpr int kTimeoutMs = 60'000;
  const std::string deadline = common::Sprintf("\"timeoutMs\":%d", kTimeoutMs);
  auto assetAt = [&](const std::string& prefix, const std::string& rest) {
    return R"({"endpoint":")" + svc.URL() + R"(","prefix":")" + prefix + R"(","embeddingEndpoint":")" +
           svc.URL(prefix) + "\"," + deadline + "," + rest + "}";
  };
  const struct {
    std::string fn, rest;
    int code;
    std::string message;  // the start of it
    std::string next;
  } rows[] = {
      {"aiquery.tables", R"("query":"q")", 7,
       "aiquery: upstream failure: search-tables reply holds 22000000 matches, past the ",
       R"([{"DisplayName":"","TableKey":"t1","EntityType":"","Context":"","Score":0}])"},
      {"aiquery.sql", R"("statement":"select a from t")", 0, "",
       R"({"Columns":["a"],"Records":[{"a":1}],"ExecutedSQL":"","Warnings":null})"},
      {"aiquery.embed", R"("inputs":["a"])", 7,
       "aiquery: upstream failure: embed reply holds more than 2050 values, past what a real reply holds",
       "[" + vector + "]"},
  };
  for (const auto& row : rows) {
    // The same action twice: at the stand-in's flood, then at a real reply.
    const auto replies = e2e::Serve({Frame{.Fn = row.fn, .Payload = assetAt("/big", row.rest)},
                                     Frame{.Fn = row.fn, .Payload = assetAt("/t", row.rest)}},
                                    env());
    EXPECT_EQ(replies[0].Code, row.code) << replies[0].line.substr(0, 300);
    EXPECT_TRUE(replies[0].Message.starts_with(row.message)) << replies[0].Message;
    if (row.code == 0) {
      // Compared whole but not printed whole.
      EXPECT_TRUE(replies[0].Value ==
                  R"({"Columns":["a"],"Records":[)" + repeated("{}", kFlood) + R"(],"ExecutedSQL":"","Warnings":null})")
          << replies[0].Value.size() << " bytes";
    }
    EXPECT_EQ(replies[1].Code, 0) << replies[1].line.substr(0, 300);
    EXPECT_EQ(replies[1].Value, row.next);
  }
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 1 << 20) << "KiB at the peak of the largest toolrelay";
}

// A 64 MiB SQL reply of 2,580,000 short rows (two flags and a number each) answers in full, each
// row written as it is read.
TEST_F(ResearchActionsTest, ShortCellsUnderTheCapAnswerInFull) {
  constexpr size_t kRows = 2'580'000;
  const std::string row = R"({"a":null,"b":true,"c":1})";
  FakeService svc;
  svc.AnswerAt("/t/execute-sql", 200,
               R"({"success":true,"data":{"columns":["a","b","c"],"rows":[)" + repeated(row, kRows) + "]}}");
  const auto replies = e2e::Serve(
      {Frame{.Fn = "aiquery.sql", .Payload = asset(svc, R"("statement":"select a, b, c from t","timeoutMs":60000)")}},
      env());
  ASSERT_EQ(replies[0].Code, 0) << replies[0].line.substr(0, 300);
  EXPECT_TRUE(replies[0].Value ==
              R"({"Columns":["a","b","c"],"Records":[)" + repeated(row, kRows) + R"(],"ExecutedSQL":"","Warnings":null})")
      << replies[0].Value.size() << " bytes";
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 1 << 20) << "KiB at the peak of toolrelay";
}

// The call's deadline holds while a reply is read and its answer written: a large reply whose
// last byte comes a second before the deadline ends the call with the deadline's error, and the
// next call answers. The client is made by a first call with a long limit of its own, so the
// request itself is bounded only by the second call's deadline (its timeoutMs plus 5 s).
TEST_F(ResearchActionsTest, DeadlineHoldsWhileAReplyIsRead) {
  FakeService svc;
  svc.AnswerAt("/t/search-tables", 200, R"({"success":true,"data":{"matches":[]}})");
  svc.AnswerAt("/t/execute-sql", 200,
               R"({"success":true,"data":{"columns":["a"],"rows":[)" + repeated("{}", 22'000'000) + "]}}",
               std::chrono::milliseconds(3000 + 5000 - 1000));
  const auto replies = e2e::Serve(
      {
          Frame{.Fn = "aiquery.tables", .Payload = asset(svc, R"("query":"q","timeoutMs":60000)")},
          Frame{.Fn = "aiquery.sql", .Payload = asset(svc, R"("statement":"select a from t","timeoutMs":3000)")},
          Frame{.Fn = "aiquery.tables", .Payload = asset(svc, R"("query":"q")")},
      },
      env());
  EXPECT_EQ(replies[0].Code, 0) << replies[0].line;
  EXPECT_EQ(replies[1].Code, 7) << replies[1].line.substr(0, 300);
  // Read past the deadline ("execute-sql reply: context deadline exceeded"), or on a machine too
  // loaded to take the body a second early, still in its request.
  EXPECT_TRUE(replies[1].Message.starts_with("aiquery: upstream failure: execute-sql")) << replies[1].Message;
  EXPECT_TRUE(replies[1].Message.ends_with("context deadline exceeded")) << replies[1].Message;
  EXPECT_EQ(replies[2].Code, 0) << replies[2].line;
  EXPECT_EQ(replies[2].Value, "[]");
}

// A service that reads a call's request on the kept-alive connection and closes it unanswered
// may have acted on it: that call answers code 7 and the service sees its request once; the
// next call goes out on a new connection.
TEST_F(ResearchActionsTest, RequestOnAConnectionClosedUnansweredIsNotSentAgain) {
  using common::http::testing::CountingServer;
  const struct {
    std::string fn, answer, payloadRest, path, prefix;
  } rows[] = {
      {"aiquery.tables", R"({"success":true,"data":{"matches":[]}})", R"(,"prefix":"/t","query":"q")",
       "/t/search-tables", "aiquery: upstream failure: search-tables: Post "},
      {"websearch.search", R"({"results":[],"meta":{}})", R"(,"text":"ab")", "/s", "websearch: upstream failure: Post "},
  };
  for (const auto& row : rows) {
    CountingServer svc([&](int n) -> std::optional<CountingServer::Answer> {
      if (n == 2) return std::nullopt;
      return CountingServer::Answer{.body = row.answer};
    });
    const std::string endpoint = row.fn.starts_with("aiquery") ? svc.URL() : svc.URL("/s");
    const Frame frame{.Fn = row.fn, .Payload = R"({"endpoint":")" + endpoint + "\"" + row.payloadRest + "}"};
    const auto replies = e2e::Serve({frame, frame, frame}, env());
    EXPECT_EQ(replies[0].Code, 0) << replies[0].line;
    EXPECT_EQ(replies[1].Code, 7) << replies[1].line;
    EXPECT_TRUE(replies[1].Message.starts_with(row.prefix + "\"" + svc.URL(row.path) + "\": ")) << replies[1].line;
    EXPECT_EQ(replies[2].Code, 0) << replies[2].line;
    EXPECT_EQ(svc.Requests(), 3) << row.fn;
    EXPECT_EQ(svc.Connections(), 2) << row.fn;
  }
}

}  // namespace
