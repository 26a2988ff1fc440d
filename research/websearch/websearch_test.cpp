/*
 * Table-driven tests of Open, Query validation, the search request and its answer, connection
 * reuse, status mapping and FormatDuration. FakeService answers each request with the reply set by
 * Answer and exposes the last request for checking. CountingServer decides for each request
 * whether to answer, and it counts requests and connections.
 */
#include "research/websearch/websearch.h"

#include <gtest/gtest.h>

#include "common/http/testing/counting_server.h"
#include "research/common/fake_service.h"

namespace websearch {
namespace {

using research::testing::FakeService;

// A background context, so no test here runs against a deadline.
const common::Context kCtx = common::Context::Background();

TEST(OpenTest, Configuration) {
  struct Row {
    Config config;
    std::string error;  // "" when accepted
  };
  // A failing Open stops at its first check, so "h/s" fails on the scheme before the missing key
  // is seen.
  const std::vector<Row> rows = {
      {{.Endpoint = " https://h/s/ ", .APIKey = "k", .UserID = "u"}, ""},
      {{.APIKey = "k", .UserID = "u"}, ""},
      {{.Endpoint = "h/s"}, "websearch: capability is not configured: endpoint must be an http(s) URL, got \"h/s\""},
      {{.Endpoint = "http://h", .UserID = "u"}, "websearch: capability is not configured: an API key is required"},
      {{.Endpoint = "http://h", .APIKey = "k", .UserID = " "},
       "websearch: capability is not configured: a stable UserID is required for rate-limit bucketing"},
  };
  for (const Row& row : rows) {
    auto c = Client::Open(row.config);
    if (row.error.empty()) {
      ASSERT_TRUE(c) << c.error().Message();
    } else {
      ASSERT_FALSE(c);
      EXPECT_TRUE(common::Is(c.error(), ErrNotConfigured));
      EXPECT_EQ(c.error().Message(), row.error);
    }
  }
  // Open trims the endpoint's white space but keeps its trailing slash, and a missing endpoint
  // takes the default.
  EXPECT_EQ((*Client::Open(rows[0].config))->Endpoint(), "https://h/s/");
  EXPECT_EQ((*Client::Open(rows[1].config))->Endpoint(), kDefaultEndpoint);
}

TEST(QueryTest, Checks) {
  // Five hundred of a three-byte character make 1500 bytes but 500 runes, the top of the allowed
  // range, so one more rune fails with 501.
  const std::string chinese500 = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "字";
    return s;
  }();
  struct Row {
    Query q;
    std::string error;  // "" when it passes
  };
  // Blank, a, blank, newline collapses to one rune and fails with 1. Intent and Market are
  // compared case-sensitively, so "Docs" and "cn" fail.
  const std::vector<Row> rows = {
      {{.Text = " a \n"}, "websearch: invalid query: query text must be 2..500 characters after trimming, got 1"},
      {{.Text = "a b"}, ""},
      {{.Text = chinese500}, ""},
      {{.Text = chinese500 + "x"}, "websearch: invalid query: query text must be 2..500 characters after trimming, got 501"},
      {{.Text = "ab", .Intent = "Docs"},
       "websearch: invalid query: unknown intent \"Docs\" (the server would silently fall back to \"docs\")"},
      {{.Text = "ab", .Market = "cn"},
       "websearch: invalid query: unknown market \"cn\" (the server would silently fall back to \"global\")"},
      {{.Text = "ab", .TimeRange = "hour"}, "websearch: invalid query: unknown time range \"hour\" (the server would silently ignore it)"},
      {{.Text = "ab", .Intent = "research_report", .Market = "HK", .TimeRange = "year", .MaxResults = 10}, ""},
      {{.Text = "ab", .MaxResults = 11}, "websearch: invalid query: max results must be 1..10, got 11"},
      {{.Text = "ab", .MaxResults = -1}, "websearch: invalid query: max results must be 1..10, got -1"},
  };
  for (const Row& row : rows) {
    auto r = row.q.validate();
    if (row.error.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r) << row.error;
      EXPECT_TRUE(common::Is(r.error(), ErrBadQuery));
      EXPECT_EQ(r.error().Message(), row.error);
    }
  }
}

TEST(SearchTest, RequestAndResult) {
  FakeService svc;
  auto c = *Client::Open({.Endpoint = svc.URL("/s"), .APIKey = " key ", .UserID = " u1 ", .GroupID = " g "});
  // The extra member "other" is dropped from the answer, and a blank degraded_reason keeps
  // Degraded false.
  svc.Answer(200, R"({"results":[{"title":"T","source":"S","published_at":"2024","url":"U","file_type":"pdf",
      "snippet":"x","source_type":"news","confidence":0.9,"can_fetch_fulltext":true,"other":1}],
      "meta":{"provider":"p","cache":"hit","request_id":"r","degraded_reason":" "}})");
  // Key, user, group and request id carry white space that the client must trim; the text's tabs,
  // newlines and runs of blanks collapse to single blanks.
  auto r = c->Search(kCtx, {.Text = "  新能源\t车 \n 销量 ", .Intent = "news", .Market = "CN", .TimeRange = "week",
                            .RequirePDF = true, .MaxResults = 3, .RequestID = " id7 "});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(svc.Last().path, "/s");
  // Members come in name order, and the query text is sent collapsed.
  EXPECT_EQ(svc.Last().body,
            R"({"intent":"news","market":"CN","max_results":3,"query":"新能源 车 销量","require_pdf":true,"time_range":"week"})");
  EXPECT_EQ(svc.Header("authorization"), "Bearer key");
  EXPECT_EQ(svc.Header("x-vexo-user-id"), "u1");
  EXPECT_EQ(svc.Header("x-vexo-group-id"), "g");
  EXPECT_EQ(svc.Header("x-vexo-request-id"), "id7");
  // Evidence and Meta come back under the public field names.
  EXPECT_EQ(*r,
            R"({"Evidence":[{"Title":"T","Source":"S","PublishedAt":"2024","URL":"U","FileType":"pdf","Snippet":"x",)"
            R"("SourceType":"news","Confidence":0.9,"CanFetchFulltext":true}],)"
            R"("Meta":{"Provider":"p","Cache":"hit","RequestID":"r","DegradedReason":" "},"Degraded":false})");

  // The last list of results is the evidence, each "meta" fills in what it names, and a null list
  // leaves none.
  svc.Answer(200, R"({"results":[{"title":"A"}],"meta":{"provider":"p"},"Results":null,"META":{"degraded_reason":"slow"}})");
  // The parts are results, meta, Results null and META. The last list is the null one, so Evidence
  // is empty, while the two metas fill Provider and DegradedReason between them.
  r = c->Search(kCtx, {.Text = "ab"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, R"({"Evidence":[],"Meta":{"Provider":"p","Cache":"","RequestID":"","DegradedReason":"slow"},)"
                R"("Degraded":true})");
  // Unset fields are left out of the body, and a missing request id sends no header.
  EXPECT_EQ(svc.Last().body, R"({"query":"ab"})");
  EXPECT_EQ(svc.Header("x-vexo-request-id"), "");

  ASSERT_TRUE(c->Probe(kCtx));
  // Probe sends only max_results 1 and its fixed text.
  EXPECT_EQ(svc.Last().body, R"({"max_results":1,"query":"vexo"})");
  EXPECT_EQ(svc.Header("x-vexo-request-id"), "probe");
}

// A service that reads a second search on the kept-alive connection and closes it unanswered
// may have run it: the search fails as upstream and is not sent again.
TEST(SearchTest, SearchOnAConnectionClosedUnansweredIsNotSentAgain) {
  using common::http::testing::CountingServer;
  // The callback gets the request's ordinal; for the second it gives no answer, which closes the
  // connection unanswered.
  CountingServer svc([](int n) -> std::optional<CountingServer::Answer> {
    if (n == 2) return std::nullopt;
    return CountingServer::Answer{.body = R"({"results":[],"meta":{}})"};
  });
  auto c = *Client::Open({.Endpoint = svc.URL("/s"), .APIKey = "key", .UserID = "u1"});
  auto first = c->Search(kCtx, {.Text = "ab"});
  ASSERT_TRUE(first) << first.error().Message();
  auto r = c->Search(kCtx, {.Text = "ab"});
  ASSERT_FALSE(r) << "answered by a second sending";
  EXPECT_TRUE(common::Is(r.error(), ErrUpstream));
  // The message names the Post and the URL of the transport failure.
  EXPECT_TRUE(r.error().Message().starts_with("websearch: upstream failure: Post \"" + svc.URL("/s") + "\": "))
      << r.error().Message();
  // Two requests in all show that the second search was not sent again after its connection
  // closed.
  EXPECT_EQ(svc.Requests(), 2);
  EXPECT_EQ(svc.Connections(), 1);  // the first reply, read whole, left its connection to the second
}

TEST(SearchTest, StatusRule) {
  FakeService svc;
  auto c = *Client::Open({.Endpoint = svc.URL(), .APIKey = "k", .UserID = "u"});
  struct Row {
    int status;
    std::string body;
    std::map<std::string, std::string> headers;
    const common::Error* cause;
    std::string text;
    int64_t retry = 0;
  };
  // Retry-After " 30 " is trimmed to 30, while a date or -5 gives 0 and no delay in the text. A
  // non-string or empty "error" falls back to the whole trimmed body. A 200 with a list body fails
  // as upstream, and its message is not checked.
  const std::vector<Row> rows = {
      {401, " nope ", {}, &ErrUnauthorized, "websearch: unauthorized: nope"},
      {429, R"({"error":"slow down"})", {{"Retry-After", " 30 "}}, &ErrRateLimited,
       "websearch: rate limited (retry after 30s): slow down", 30},
      {429, "busy", {{"Retry-After", "90"}}, &ErrRateLimited, "websearch: rate limited (retry after 1m30s): busy", 90},
      {429, "busy", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, &ErrRateLimited, "websearch: rate limited: busy"},
      {429, "busy", {{"Retry-After", "-5"}}, &ErrRateLimited, "websearch: rate limited: busy"},
      {404, R"({"error":"no such"})", {}, &ErrBadQuery, "websearch: invalid query: status 404: no such"},
      {400, R"( {"error":7} )", {}, &ErrBadQuery, R"(websearch: invalid query: status 400: {"error":7})"},
      {500, "down", {}, &ErrUpstream, "websearch: upstream failure: status 500: down"},
      {503, R"({"error":""})", {}, &ErrUpstream, R"(websearch: upstream failure: status 503: {"error":""})"},
      {200, "[1]", {}, &ErrUpstream, ""},
  };
  for (const Row& row : rows) {
    svc.Answer(row.status, row.body, row.headers);
    auto r = c->Search(kCtx, {.Text = "ab"});
    ASSERT_FALSE(r) << row.body;
    EXPECT_TRUE(common::Is(r.error(), *row.cause)) << r.error().Message();
    if (!row.text.empty()) {
      EXPECT_EQ(r.error().Message(), row.text);
    }
    // Every 429 carries a RateLimitError detail, whose RetryAfter is 0 when the header named no
    // usable delay.
    if (row.cause == &ErrRateLimited) {
      auto* detail = common::As<RateLimitError>(r.error());
      ASSERT_NE(detail, nullptr);
      EXPECT_EQ(detail->RetryAfter.count(), row.retry);
    }
  }
}

TEST(DurationTest, Text) {
  // Leading zero units are dropped but inner ones are kept, so 3600 s gives "1h0m0s".
  EXPECT_EQ(FormatDuration(std::chrono::seconds(30)), "30s");
  EXPECT_EQ(FormatDuration(std::chrono::seconds(90)), "1m30s");
  EXPECT_EQ(FormatDuration(std::chrono::seconds(3600)), "1h0m0s");
}

}  // namespace
}  // namespace websearch
