/*
 * Drives rankingSession against stub stations that answer one fixed reply and record the request
 * body. It checks the JSON each query sends, how replies become ranking records, and that bad
 * queries fail before anything is sent. HTTP cases go through fixture. TCP cases build binary
 * replies with the dhproto append helpers and compare the text RealData writes with what the HTTP
 * face gives for the same bars. Helpers turn a result into comparable text: encoded for record
 * results, realData and tcpRealData for the streamed real-data text.
 */
#include "datahost/client/ranking/session.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/format.h"
#include "common/instant.h"
#include "common/testing/text.h"
#include "datahost/client/datahost/testing/stations.h"
#include "datahost/protocol/wire.h"

namespace ranking {
namespace {

using datahost::Context;
using datahost::testing::HttpStation;
using datahost::testing::TcpStation;

// station answers every path with `body` and keeps what it was sent.
struct fixture {
  // Members start in declaration order, so client exists before session binds a reference to it;
  // the reply body is copied into the handler so it outlives the constructor argument.
  explicit fixture(std::string body)
      : station({}, 2, [body](const httplib::Request&, httplib::Response& res) {
          res.set_content(body, "application/json");
        }),
        client(*datahost::Client::NewClient({station.Address()})),
        session(*client) {}
  HttpStation station;
  std::shared_ptr<datahost::Client> client;
  rankingSession session;
};

// Builds one rank row. idatas carry a time and a status sent as a quoted string. fdatas hold n
// values, where value i is i except column 20, which gets first; with n below 21 the row has no
// column 20 at all.
std::string rankRow(const std::string& sec, size_t n, double first) {
  std::string out = R"({"sec":")" + sec + R"(","idatas":[1700000000,"7"],"fdatas":[)";
  for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i == 20 ? first : double(i));
  return out + "]}";
}

// Four rows whose column 20 reads 1, 3, absent and 2, plus a start index sent as a string, so
// tests can tell station order from a local sort.
const std::string kRankReply = R"({"datas":[)" + rankRow("sh600000", 101, 1) + "," + rankRow("sh600001", 101, 3) +
                               "," + rankRow("sh600002", 2, 0) + "," + rankRow("sh600003", 101, 2) +
                               R"(],"start_idx":"5"})";

// encoded: the result's JSON, or its error.
template <class T>
common::Result<std::string> encoded(const common::Result<T>& r) {
  if (!r) return common::Fail(r.error());
  return common::json::Encode(*r);
}

// realData: the JSON that RealData writes, or its error.
common::Result<std::string> realData(rankingSession& s, const RealDataQuery& q,
                                     uint64_t limit = datahost::maxValueBytes) {
  // The ValueText limit defaults to datahost::maxValueBytes; tests lower it to reach the size
  // checks.
  datahost::ValueText out(false, limit);
  TR_TRY(s.RealData(Context::Background(), q, out));
  return out.TakeText();
}

// The same securities' bars in the JSON of the HTTP face and the binary layout of the TCP face:
// `members` securities of `bars` bars each, prices of two decimals.
std::pair<std::string, std::string> realDataReplies(size_t members, size_t bars) {
  // Builds both encodings side by side so the two faces carry identical values. In each binary
  // group, field 1 is the security, each field 2 a bar whose fields 1 to 8 follow the JSON keys in
  // order, and field 3 the precision 2 that matches pdp.
  std::string json = R"({"col":[)", proto;
  for (size_t m = 0; m < members; ++m) {
    const std::string sec = "sh60000" + std::to_string(m);
    json += std::string(m ? "," : "") + R"({"sec":")" + sec + R"(","pdp":2,"datas":[)";
    std::string group;
    dhproto::AppendString(group, 1, sec);
    for (size_t j = 0; j < bars; ++j) {
      // Bar j of member m starts at 1704159000000 plus j minutes and is priced 1234+m+j. adjusted
      // alternates 0 and 1, so only odd bars carry a value.
      const uint64_t t = 1704159000000 + j * 60000, p = 1234 + m + j, v = 10000 + j, money = v * p, adjusted = j % 2;
      json += (j ? "," : "") + common::Sprintf(R"({"time":%d,"open":%d,"high":%d,"low":%d,"close":%d,"volume":%d,"money":%d,"adjusted":%d})",
                                               t, p, p + 3, p - 2, p + 1, v, money, adjusted);
      std::string bar;
      for (const auto& [field, value] : std::initializer_list<std::pair<int, uint64_t>>{
               {1, t}, {2, p}, {3, p + 3}, {4, p - 2}, {5, p + 1}, {6, v}, {7, money}, {8, adjusted}}) {
        dhproto::AppendUint(bar, field, value);
      }
      dhproto::AppendBytes(group, 2, bar);
    }
    dhproto::AppendUint(group, 3, 2);
    dhproto::AppendBytes(proto, 1, group);
    json += "]}";
  }
  return {json + "]}", proto};
}

std::vector<std::string> securityOrder(const Result& r) {
  std::vector<std::string> out;
  for (const auto& row : r.Rows) out.push_back(row.Security);
  return out;
}

// With a block and a page the sort goes to the station as sort_id 20 and sort_kind 1 for
// descending. Rows stay in the order sent even though column 20 would reorder them.
TEST(Session, RankServerSortKeepsStationOrder) {
  fixture f(kRankReply);
  Query q{.Universe = {.BlockID = 7}, .Sort = Sort{20, true, ""}, .Page = {0, 10}};
  auto r = f.session.Rank(Context::Background(), q);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(f.station.LastBody(),
            R"({"block_id":7,"start_idx":0,"row_count":10,"sort_id":20,"sort_kind":1,"filter":0,"zsmin":0})");
  EXPECT_EQ(securityOrder(*r), (std::vector<std::string>{"sh600000", "sh600001", "sh600002", "sh600003"}));
  ASSERT_TRUE(r->ServerSorted);
  EXPECT_EQ(r->ServerSorted->ColumnID, 20u);
  EXPECT_EQ(r->StartIndex, 5u);
  EXPECT_EQ(r->Source, f.station.Address());
  // sh600002 sent only two values, so it is the suspended row.
  EXPECT_TRUE(r->Rows[2].Suspended);
  EXPECT_FALSE(r->Rows[0].Suspended);
  EXPECT_EQ(r->Rows[0].TimeUnix, 1700000000);
  EXPECT_EQ(r->Rows[0].Status, 7);
}

// Over an explicit list the request carries zeroed sort and page fields plus secs, and the sort
// runs in the client: descending on column 20 gives 3, 2, 1 for sh600001, sh600003, sh600000.
TEST(Session, RankOverListSortsLocally) {
  fixture f(kRankReply);
  Query q{.Universe = {.Securities = {"sh600000", "sh600001", "sh600003"}}, .Sort = Sort{20, true, ""}};
  auto r = f.session.Rank(Context::Background(), q);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(f.station.LastBody(), R"({"block_id":0,"start_idx":0,"row_count":0,"sort_id":0,"sort_kind":0,)"
                                  R"("filter":0,"zsmin":0,"secs":["sh600000","sh600001","sh600003"]})");
  // The suspended row lacks column 20 and goes last.
  EXPECT_EQ(securityOrder(*r), (std::vector<std::string>{"sh600001", "sh600003", "sh600000", "sh600002"}));
  EXPECT_FALSE(r->ServerSorted);
}

TEST(Session, RankLocateAndChecksBeforeSending) {
  fixture f(kRankReply);
  // LocateSecurity goes out in secs while block_id is kept.
  auto r = f.session.Rank(Context::Background(), Query{.Universe = {.BlockID = 7, .LocateSecurity = "sh600000"}});
  ASSERT_TRUE(r);
  EXPECT_NE(f.station.LastBody().find(R"("block_id":7,)"), std::string::npos);
  EXPECT_NE(f.station.LastBody().find(R"("secs":["sh600000"])"), std::string::npos);

  // Each bad query below must fail with ErrBadQuery before any request, so the station's hit count
  // stays where it was.
  const int hits = f.station.Hits();
  struct Case {
    Query q;
    const char* want;
  } cases[] = {
      {{.Universe = {.BlockID = 7}, .Page = {0, 101}},
       "invalid ranking query: row count must be at most 100 (the station clamps silently)"},
      {{.Universe = {.BlockID = 7}, .Filter = 64},
       "invalid ranking query: filter carries unknown bits 0x40; only six named bits exist"},
      {{.Universe = {}}, "invalid ranking query: an empty universe would draw a silent empty success from the station"},
  };
  // Filter 64 is bit 0x40, outside the six named bits; a page of 101 rows is one past the bound.
  for (const auto& c : cases) {
    auto bad = f.session.Rank(Context::Background(), c.q);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), c.want);
    EXPECT_TRUE(common::Is(bad.error(), ErrBadQuery));
  }
  EXPECT_EQ(f.station.Hits(), hits);
  // 100 rows is the largest page that passes.
  EXPECT_TRUE(f.session.Rank(Context::Background(), Query{.Universe = {.BlockID = 7}, .Page = {0, 100}}));
}

TEST(Session, Replay) {
  fixture f(kRankReply);
  ReplayQuery q;
  q.Universe.BlockID = 7;
  q.ReplayTimeMs = 1704159000000;
  q.Mode = ReplayMinute;
  auto r = f.session.Replay(Context::Background(), q);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Function, "replay");
  EXPECT_EQ(r->Layout, "rank");
  // ReplayMinute goes out as replay_type 2.
  EXPECT_NE(f.station.LastBody().find(R"("replay_time":1704159000000,"replay_type":2)"), std::string::npos);

  q.Mode = 1;
  EXPECT_EQ(f.session.Replay(Context::Background(), q).error().Message(),
            "invalid ranking query: unsupported replay mode 1");
  // With both mode and time now wrong, the time error is the one reported, so the time is checked
  // before the mode.
  q.ReplayTimeMs.reset();
  EXPECT_EQ(f.session.Replay(Context::Background(), q).error().Message(),
            "invalid ranking query: a replay time is required");
}

TEST(Session, RangeRank) {
  fixture f(R"({"datas":[{"sec":"a","fdatas":[1,5]},{"sec":"b","fdatas":[1,9],"idatas":[1,2]}],"start_idx":0})");
  RangeQuery q{.Universe = {.BlockID = 7}, .StartMs = 1000, .EndMs = 2000, .Adjust = "QFQ"};
  // Even a Sort marked "server" is not sent: the body keeps sort_id and sort_kind at 0, and QFQ
  // goes out as adjust_mode 1.
  q.Sort = Sort{1, true, "server"};
  auto r = f.session.RangeRank(Context::Background(), q);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(f.station.LastBody(), R"({"block_id":7,"start_idx":0,"row_count":0,"sort_id":0,"sort_kind":0,)"
                                  R"("filter":0,"start_time":1000,"end_time":2000,"adjust_mode":1})");
  // Sorted locally, descending on column 1: b's 9 comes before a's 5.
  EXPECT_EQ(securityOrder(*r), (std::vector<std::string>{"b", "a"}));
  // b sent idatas [1,2] yet reads a time of 0, so range rows take no time from idatas.
  EXPECT_EQ(r->Rows[0].TimeUnix, 0);

  struct Case {
    RangeQuery q;
    const char* want;
  } cases[] = {
      {{.Universe = {.BlockID = 7}, .StartMs = 1000, .EndMs = 1000},
       "invalid ranking query: a start/end range with start before end is required"},
      {{.Universe = {.BlockID = 7}, .Sort = Sort{1, false, ""}, .Page = {0, 10}, .StartMs = 1, .EndMs = 2},
       "invalid ranking query: range-rank sorting is local-only and cannot be combined with Page"},
      {{.Universe = {.BlockID = 7}, .StartMs = 1, .EndMs = 2, .Adjust = "x"},
       "invalid ranking query: unsupported adjustment \"x\""},
  };
  // The cases are an empty range (start equal to end), a sort combined with Page, and an unknown
  // adjustment word.
  for (const auto& c : cases) EXPECT_EQ(f.session.RangeRank(Context::Background(), c.q).error().Message(), c.want);
}

TEST(Session, BlockData) {
  fixture f(R"({"datas":[{"sec":"sh600000","fdatas":[1,2,3]}]})");
  // Column ids 0 and 100 are the two ends of the rank layout and go out as col_ids; 101 is refused
  // before sending.
  auto r = f.session.BlockData(Context::Background(), BlockDataQuery{.BlockID = 3, .ColumnIDs = {0, 100}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(f.station.LastBody(), R"({"block_id":3,"filter":0,"col_ids":[0,100],"zsmin":0})");
  EXPECT_EQ(r->Layout, "requested");
  EXPECT_EQ(r->ColumnIDs, (std::vector<uint32_t>{0, 100}));
  EXPECT_EQ(f.session.BlockData(Context::Background(), BlockDataQuery{.BlockID = 3, .ColumnIDs = {5, 101}})
                .error()
                .Message(),
            "invalid ranking query: column id 101 is outside the rank layout (0..100); the station would answer "
            "zeros without complaint");
}

TEST(Session, CapitalFlow) {
  fixture f(R"({"datas":[{"sec":"sh600000","fdatas":[1,2,3,4,5,6]}],"date":20240102})");
  // Window 4 goes out as cftype 4. Without SortColumnID the sort id is 0 and the result is not
  // server sorted, while Descending still sets sort_kind 1.
  auto r = f.session.CapitalFlowTop(Context::Background(), CapitalFlowQuery{.Window = 4, .Descending = true});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(f.station.LastBody(), R"({"cftype":4,"sort_id":0,"sort_kind":1})");
  EXPECT_FALSE(r->ServerSorted);
  EXPECT_EQ(r->Date, 20240102u);
  // A row of six values reads as suspended.
  EXPECT_TRUE(r->Rows[0].Suspended);
  // Naming sort column 7 hands the sort to the station; column 8 and window 5 are refused.
  r = f.session.CapitalFlowTop(Context::Background(), CapitalFlowQuery{.SortColumnID = 7});
  ASSERT_TRUE(r && r->ServerSorted);
  EXPECT_EQ(r->ServerSorted->Mode, "server");
  EXPECT_EQ(f.session.CapitalFlowTop(Context::Background(), CapitalFlowQuery{.Window = 5}).error().Message(),
            "invalid ranking query: unknown capital-flow window 5 (the station would answer an empty success)");
  EXPECT_FALSE(f.session.CapitalFlowTop(Context::Background(), CapitalFlowQuery{.SortColumnID = 8}));
}

TEST(Session, IndexOverviewMissing) {
  // close is sent as the string "3000.5" and still reads as the number 3000.5.
  fixture f(R"({"datas":[{"sec":"sh000001","close":"3000.5","prev_close":2990,"volume":12}]})");
  auto r = f.session.IndexOverview(Context::Background(), {"sh000001", "sz399001"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(f.station.LastBody(), R"({"secs":["sh000001","sz399001"]})");
  ASSERT_EQ(r->Quotes.size(), 1u);
  EXPECT_EQ(r->Quotes[0].Close, 3000.5);
  // A requested index absent from the reply lands in Missing instead of failing the call.
  EXPECT_EQ(r->Missing, (std::vector<std::string>{"sz399001"}));
}

TEST(Session, RealData) {
  fixture f(R"({"col":[{"sec":"sh600000","pdp":2,"datas":[)"
            R"({"time":1700000000000,"open":1000,"high":1100,"low":900,"close":1050,"volume":7,"money":500,"adjusted":0},)"
            R"({"time":1700000000,"open":1000,"high":1100,"low":900,"close":1050,"volume":7,"money":500,"adjusted":990}]},)"
            R"({"sec":"sh600001","datas":[]}]})");
  // A daily query sends type 2 and no begin/end, even though BeginMs is set.
  auto r = realData(f.session, RealDataQuery{.BlockID = 1, .Daily = true, .BeginMs = 5});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(f.station.LastBody(), R"({"block_id":1,"type":2})");
  // pdp 2 divides prices and money by 100, so 1050 becomes 10.5 and 500 becomes 5. The stamps
  // 1700000000000 and 1700000000 both give timeUnix 1700000000. adjusted 990 becomes prevClose 9.9
  // while 0 adds none, and a security with no bars writes null.
  EXPECT_EQ(*r,
            R"({"source":")" + f.station.Address() +
                R"(","series":[{"security":"sh600000","bars":[{"timeUnix":1700000000,"open":10,"high":11,"low":9,"close":10.5,"volume":7,"money":5},)"
                R"({"timeUnix":1700000000,"open":10,"high":11,"low":9,"close":10.5,"volume":7,"money":5,"prevClose":9.9}]},)"
                R"({"security":"sh600001","bars":null}]})");
  // Minute data needs begin before end: 5..5 is refused, and 5..6 goes out as type 1 with begin
  // and end.
  EXPECT_EQ(realData(f.session, RealDataQuery{.BlockID = 1, .BeginMs = 5, .EndMs = 5}).error().Message(),
            "invalid ranking query: minute real-data requires an explicit begin/end range (end exclusive)");
  ASSERT_TRUE(realData(f.session, RealDataQuery{.BlockID = 1, .BeginMs = 5, .EndMs = 6}));
  EXPECT_EQ(f.station.LastBody(), R"({"block_id":1,"type":1,"begin":5,"end":6})");
}

class TcpSession : public ::testing::Test {
 protected:
  // Each TCP test sets FORMULA_DATAHOST_KEY_LABELS from TcpStation::labelsEnv before any client is
  // built.
  void SetUp() override { ::setenv("FORMULA_DATAHOST_KEY_LABELS", TcpStation::labelsEnv().c_str(), 1); }
};

// A TCP station's reply is converted as it is decoded, a security at a time, into the same text
// the HTTP face's reply gives.
TEST_F(TcpSession, RealDataSameOnBothFaces) {
  const auto [json, proto] = realDataReplies(3, 5);
  fixture http(json);
  TcpStation tcp({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    link.Reply(req.sequence, proto);
  });
  auto overTCP = *datahost::Client::NewClient({tcp.Address()});
  rankingSession session(*overTCP);
  for (const bool daily : {true, false}) {
    const RealDataQuery q{.BlockID = 1, .Daily = daily, .BeginMs = 5, .EndMs = 1704169000000};
    auto a = realData(http.session, q), b = realData(session, q);
    ASSERT_TRUE(a && b) << (a ? b.error().Message() : a.error().Message());
    // The comparison starts at the series key because the two stations' source addresses differ.
    EXPECT_EQ(b->substr(b->find(R"(","series")")), a->substr(a->find(R"(","series")")));
    // Odd bars carry adjusted 1, which at precision 2 gives prevClose 0.01, and only the daily
    // query writes it.
    EXPECT_EQ(a->find(R"(,"prevClose":0.01})") != std::string::npos, daily);
  }
  (void)overTCP->Close();
}

// A reply whose value would pass the limit fails the station that sent it: at once when its bars
// alone would take more, else as soon as the text written passes it; the next station answers.
TEST_F(TcpSession, RealDataPastTheValueLimitFailsTheStation) {
  // 200 bars in all; small answers one security of one bar and serves as the fallback station.
  const auto [json, proto] = realDataReplies(2, 100);
  fixture whole(json), small(realDataReplies(1, 1).first);
  TcpStation tcp({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    link.Reply(req.sequence, proto);
  });
  // size is the full text from the HTTP face, used to pick a limit that is reached only late in
  // writing.
  const uint64_t size = realData(whole.session, {.BlockID = 1, .Daily = true})->size();
  // No bar takes less than 71 bytes, and these take more: the first limit is known to be passed
  // before anything is written, the second only once most of the text is.
  for (const uint64_t limit : {uint64_t{71} * 200 - 1, size - 100}) {
    auto both = *datahost::Client::NewClient({tcp.Address(), small.station.Address()});
    rankingSession session(*both);
    auto r = realData(session, {.BlockID = 1, .Daily = true}, limit);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_NE(r->find(small.station.Address()), std::string::npos);
    // The TCP station failed once and the small station answered, so its address appears as the
    // source.
    EXPECT_EQ(both->Stations()[0].Failures, 1);
    auto alone = *datahost::Client::NewClient({tcp.Address()});
    rankingSession only(*alone);
    // With no other station, the TCP station's failure ends the call with the all-endpoints error.
    auto refused = realData(only, {.BlockID = 1, .Daily = true}, limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(),
              "all DataHost endpoints failed: " + tcp.Address() +
                  ": decode protobuf response: the answer is too large to send: its JSON text would pass " +
                  std::to_string(limit) + " bytes, the most a reply carries; a smaller block or range answers");
    (void)both->Close();
    (void)alone->Close();
  }
  // A limit equal to the text's size still answers, so the limit itself is allowed.
  EXPECT_TRUE(realData(whole.session, {.BlockID = 1, .Daily = true}, size));
}

// tcpRealData: what RealData writes for `q` from a TCP station that answers `body`, or its error.
common::Result<std::string> tcpRealData(const std::string& body, const RealDataQuery& q,
                                        uint64_t limit = datahost::maxValueBytes) {
  // body is captured by reference, which holds because the station is destroyed before this
  // function returns.
  TcpStation station({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    link.Reply(req.sequence, body);
  });
  auto client = *datahost::Client::NewClient({station.Address()});
  rankingSession session(*client);
  auto r = realData(session, q, limit);
  (void)client->Close();
  return r;
}

// securities: `members` groups of `bars` bars that carry their time alone, the epoch's first
// second: the shortest bars there are.
std::string securities(size_t members, size_t bars) {
  // group is cleared and reused for each member; each bar carries only field 1 set to 1, and field
  // 3 gives precision 2.
  std::string group, body;
  for (size_t m = 0; m < members; ++m) {
    group.clear();
    dhproto::AppendString(group, 1, "sh" + std::to_string(600000 + m));
    for (size_t j = 0; j < bars; ++j) {
      std::string bar;
      dhproto::AppendUint(bar, 1, 1);
      dhproto::AppendBytes(group, 2, bar);
    }
    dhproto::AppendUint(group, 3, 2);
    dhproto::AppendBytes(body, 1, group);
  }
  return body;
}

// A reply holds at most the largest block, 20,000 securities, each with a bar a minute of the
// range asked for and its last minute (a daily one, a day's): all of that answers, one security
// or one bar more is refused.
TEST_F(TcpSession, RealDataBudgetFollowsTheRange) {
  const RealDataQuery daily{.BlockID = 1, .Daily = true};
  // Ten minutes from 1704159000000 allow 10 bars plus the last minute, 11; a daily query allows
  // 1440 minutes plus the last, 1441.
  const RealDataQuery tenMinutes{.BlockID = 1, .BeginMs = 1704159000000, .EndMs = 1704159000000 + 10 * 60000};
  const std::string budget = "decode protobuf response: reply exceeds what a real reply holds: real data reply holds ";
  struct Row {
    const char* name;
    RealDataQuery query;
    size_t members, bars;
    std::string err;  // empty: answers with every bar
  };
  // Each bound is met exactly and then passed by one: 20000 securities, 1441 daily bars, 11
  // ten-minute bars.
  for (const Row& row : {Row{"the largest block", daily, 20000, 1, ""},
                         Row{"a security more", daily, 20001, 1, budget + "more than 20000 securities"},
                         Row{"a day's minutes", daily, 1, 1441, ""},
                         Row{"a bar more in a day", daily, 1, 1442, budget + "more than 1441 rows in one of its securities"},
                         Row{"ten minutes", tenMinutes, 3, 11, ""},
                         Row{"a bar more in ten minutes", tenMinutes, 3, 12,
                             budget + "more than 11 rows in one of its securities"}}) {
    SCOPED_TRACE(row.name);
    auto got = tcpRealData(securities(row.members, row.bars), row.query);
    if (!row.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Message().ends_with(row.err)) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    // Counting the keys shows every security and every bar was written, none dropped.
    EXPECT_EQ(common::testing::Occurrences(*got, "\"security\":"), row.members);
    EXPECT_EQ(common::testing::Occurrences(*got, "\"timeUnix\":"), row.members * row.bars);
  }
}

// The bars of a reply are counted before any of it is read, at the least a bar takes (71 bytes):
// shortest bars that fill the limit exactly answer, and a reply whose count passes it is refused
// before its first flawed security is read.
TEST_F(TcpSession, RealDataBarsAreCountedAtTheLeastABarTakes) {
  const RealDataQuery daily{.BlockID = 1, .Daily = true};
  // 1000 shortest bars; size is the text they give at the default limit.
  const std::string shortest = securities(1, 1000);
  const uint64_t size = tcpRealData(shortest, daily)->size();
  // flawed puts a security whose single bar is empty ahead of the 1000 shortest bars, so reading
  // fails on its first security.
  std::string noTime, flawed;  // a security whose bar has no time, then the shortest bars
  dhproto::AppendString(noTime, 1, "sh600000");
  dhproto::AppendBytes(noTime, 2, "");
  dhproto::AppendUint(noTime, 3, 2);
  dhproto::AppendBytes(flawed, 1, noTime);
  flawed += shortest;
  EXPECT_TRUE(tcpRealData(flawed, daily).error().Message().ends_with("real-data bar carries no time"));
  const std::string tooLarge =
      "the answer is too large to send: its JSON text would pass %d bytes, the most a reply carries; a smaller block "
      "or range answers";
  struct Row {
    const char* name;
    // body refers to shortest or flawed, which outlive the loop.
    const std::string& body;
    uint64_t limit;
    bool answers;
  };
  for (const Row& row : {Row{"exactly the limit", shortest, size, true}, Row{"a byte past it", shortest, size - 1, false},
                         Row{"bars counted first", flawed, 1000 * 71, false}}) {
    SCOPED_TRACE(row.name);
    auto got = tcpRealData(row.body, daily, row.limit);
    if (row.answers) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->size(), size);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message().ends_with(common::Sprintf(tooLarge, row.limit))) << got.error().Message();
  }
}

TEST(Session, RealDataWithoutPrecisionFailsUpstream) {
  // Without pdp the prices cannot be scaled; the error names the series and is not ErrBadQuery.
  fixture f(R"({"col":[{"sec":"sh600000","datas":[{"time":1,"open":1}]}]})");
  auto r = realData(f.session, RealDataQuery{.BlockID = 1, .Daily = true});
  ASSERT_FALSE(r);
  EXPECT_FALSE(common::Is(r.error(), ErrBadQuery));
  EXPECT_EQ(r.error().Message().rfind("series sh600000: ", 0), 0u);
}

// Values at the edges of their ranges. A row's time and status, its numbers and the
// leaderboard's date are handed on as the station sent them; a real-data bar time is read as a
// time, and one past the year 9999 is the station's bad answer, not a bad query.
TEST(Session, StationValuesAtTheirEdges) {
  using call = std::function<common::Result<std::string>(rankingSession&)>;
  // Each call returns the result's text so a row can be matched on a substring of it.
  const call rank = [](rankingSession& s) {
    return encoded(s.Rank(Context::Background(), Query{.Universe = {.BlockID = 1}}));
  };
  const call flow = [](rankingSession& s) { return encoded(s.CapitalFlowTop(Context::Background(), {})); };
  const call daily = [](rankingSession& s) { return realData(s, RealDataQuery{.BlockID = 1, .Daily = true}); };
  const auto realBar = [](const std::string& time) {
    return R"({"col":[{"sec":"sh600000","pdp":0,"datas":[{"time":)" + time + R"(,"open":1}]}]})";
  };
  struct Row {
    const char* name;
    std::string reply;
    call run;
    std::string want;  // a part of the result's JSON, or the error's text
  };
  const Row rows[] = {
      {"rank time before 1970", R"({"datas":[{"sec":"sh600000","idatas":[-1,-2],"fdatas":[-3]}]})", rank,
       R"({"security":"sh600000","values":[-3],"timeUnix":-1,"status":-2,"suspended":true})"},
      {"leaderboard time as sent",
       R"({"datas":[{"sec":"sh600000","idatas":[99999999999999,1],"fdatas":[1,2,3,4,5,6,7]}]})", flow,
       R"("timeUnix":99999999999999,"status":1}],"source")"},
      {"leaderboard date as sent", R"({"datas":[],"date":4294967295})", flow, R"("startIndex":0,"date":4294967295})"},
      {"real-data seconds", realBar("9999999999"), daily, R"({"timeUnix":9999999999,"open":1,)"},
      {"real-data last millisecond of 9999", realBar("253402300799999"), daily,
       R"({"timeUnix":253402300799,"open":1,)"},
      {"real-data first millisecond of 10000", realBar("253402300800000"), daily,
       "series sh600000: real-data bar time 253402300800000 lies past the year 9999"},
      {"real-data largest stamp", realBar("18446744073709551615"), daily,
       "series sh600000: real-data bar time 18446744073709551615 lies past the year 9999"},
  };
  for (const Row& row : rows) {
    fixture f(row.reply);
    common::Result<std::string> got = row.run(f.session);
    if (got) {
      EXPECT_NE(got->find(row.want), std::string::npos) << row.name << ": " << *got;
      continue;
    }
    EXPECT_EQ(got.error().Message(), row.want) << row.name;
    // A failing row must carry ErrInstantRange and not ErrBadQuery, since the fault lies in the
    // station's answer.
    EXPECT_TRUE(common::Is(got.error(), common::ErrInstantRange)) << row.name;
    EXPECT_FALSE(common::Is(got.error(), ErrBadQuery)) << row.name;
  }
}

}  // namespace
}  // namespace ranking
