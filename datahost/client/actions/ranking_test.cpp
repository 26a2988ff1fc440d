/*
 * Drives the ranking handlers against a local HTTP station whose replies depend only on the path:
 * index overview, real data, and one rank-shaped reply for every other path. The fixture's call
 * helper adds the station's address to each payload, and the tests then compare the reply, the
 * station's hit count and the last request body it saw. Failures that payload or query checks must
 * catch run first and may never reach the station; later tests check how payload fields become
 * request fields and how station numbers that are not finite become upstream errors.
 */
#include "datahost/client/actions/ranking.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "datahost/client/datahost/testing/stations.h"

namespace datafeedactions {
namespace {

using datahost::testing::HttpStation;

// One station that answers every ranking path with a small reply of its shape.
class RankingActionsTest : public ::testing::Test {
 protected:
  RankingActionsTest()
      : station_({}, 2, [](const httplib::Request& req, httplib::Response& res) {
          std::string body;
          if (req.path == "/dh/i") {
            // Only sh000001 is in this reply, so any other index asked for comes back listed as
            // missing.
            body = R"({"datas":[{"sec":"sh000001","close":3000,"prev_close":2990,"total_money":1,"open":2995,"volume":5}]})";
          } else if (req.path == "/dh/rd") {
            body = R"({"col":[{"sec":"sh600000","pdp":2,"datas":[{"time":1700000000000,"open":100,"high":100,"low":100,"close":100,"volume":1,"money":100}]}]})";
          } else {
            // Column 0 of sh600000 is 1 and of sh600001 is 9, so a descending sort on column 0
            // puts sh600001 first, while the station's own order has sh600000 first.
            body = R"({"datas":[{"sec":"sh600000","fdatas":[1,2,3,4,5,6,7]},{"sec":"sh600001","fdatas":[9,8,7,6,5,4,3]}],"start_idx":0,"date":20240102})";
          }
          res.set_content(body, "application/json");
        }) {}

  hostapi::Response call(const hostapi::Handler& handler, const std::string& payload) {
    std::string withStation = payload;
    // A bare "{}" has no key to put a comma before, so it is replaced whole; otherwise the
    // stations key goes right after the opening brace, e.g. {"rowCount":5} becomes
    // {"stations":["<address>"],"rowCount":5}.
    if (withStation == "{}") {
      withStation = R"({"stations":[")" + station_.Address() + R"("]})";
    } else {
      withStation.insert(1, R"("stations":[")" + station_.Address() + R"("],)");
    }
    return handler(engine_, hostapi::Request{.Payload = withStation});
  }

  hostapi::Engine engine_;
  HttpStation station_;
};

TEST_F(RankingActionsTest, FailuresBeforeAnyStation) {
  struct Row {
    const char* name;
    hostapi::Handler handler;
    const char* payload;
    // Code 5 marks an unsupported replay mode, 2 every other bad request.
    int code;
    // Empty means only the code is checked, as for the unknown key, whose message comes from the
    // strict decoder.
    std::string message;
  } rows[] = {
      {"empty universe", rankAction(), R"({"rowCount":5})", 2,
       "invalid ranking query: an empty universe would draw a silent empty success from the station"},
      {"unknown key", rankAction(), R"({"blockId":1,"nope":1})", 2, ""},
      {"replay without time", replayAction(), R"({"blockId":1})", 2, "缺少 replayTime"},
      {"replay day mode", replayAction(), R"({"blockId":1,"replayTime":"2024-01-02","mode":"day"})", 5,
       "mode 只认 tick | minute，收到 \"day\"（日回放服务端答 415，不提供）"},
      {"replay capitalised mode", replayAction(), R"({"blockId":1,"replayTime":"2024-01-02","mode":"Minute"})", 5,
       "mode 只认 tick | minute，收到 \"Minute\"（日回放服务端答 415，不提供）"},
      {"range without to", rangeRankAction(), R"({"blockId":1,"from":"2024-01-02"})", 2, "缺少 to"},
      {"range reversed", rangeRankAction(), R"({"blockId":1,"from":"2024-01-03","to":"2024-01-02"})", 2,
       "invalid ranking query: a start/end range with start before end is required"},
      {"block data without ids", blockDataAction(), R"({"blockId":1,"columnIds":[]})", 2,
       "缺少 columnIds：空列表只会拿回没有数据的行"},
      {"block data without block", blockDataAction(), R"({"columnIds":[1]})", 2, "缺少 blockId"},
      {"block data id 101", blockDataAction(), R"({"blockId":1,"columnIds":[101]})", 2,
       "invalid ranking query: column id 101 is outside the rank layout (0..100); the station would answer zeros "
       "without complaint"},
      {"index without codes", indexOverviewAction(), R"({"securities":[]})", 2,
       "缺少 securities（指数代码，如 sh000001）"},
      {"minute real data without begin", realDataAction(), R"({"blockId":1})", 2, "缺少 begin（分钟线要显式区间）"},
      {"capital flow window 5", capitalFlowTopAction(), R"({"window":5})", 2,
       "invalid ranking query: unknown capital-flow window 5 (the station would answer an empty success)"},
  };
  for (const Row& row : rows) {
    hostapi::Response r = call(row.handler, row.payload);
    EXPECT_EQ(r.Code, row.code) << row.name << ": " << r.Message;
    if (!row.message.empty()) {
      EXPECT_EQ(r.Message, row.message) << row.name;
    }
  }
  // Every row must fail on its payload or query check, so the station has seen no request at all.
  EXPECT_EQ(station_.Hits(), 0);
}

TEST_F(RankingActionsTest, RankLocalSortByModeOnly) {
  // A direction alone sorts nothing: the station's order stays.
  hostapi::Response kept = call(rankAction(), R"({"blockId":1,"descending":true})");
  ASSERT_TRUE(kept.OK) << kept.Message;
  // Without a sort the request still carries sort id 0 and sort kind 0, and the rows come back in
  // the station's order.
  EXPECT_NE(station_.LastBody().find(R"("sort_id":0,"sort_kind":0)"), std::string::npos);
  EXPECT_LT(kept.Value.find("sh600000"), kept.Value.find("sh600001"));

  // A mode alone sorts locally by column 0.
  hostapi::Response sorted = call(rankAction(), R"({"blockId":1,"descending":true,"sortMode":"local"})");
  ASSERT_TRUE(sorted.OK) << sorted.Message;
  // With mode "local" the reply is sorted here: descending by column 0 puts 9 before 1, so
  // sh600001 comes first.
  EXPECT_GT(sorted.Value.find("sh600000"), sorted.Value.find("sh600001"));
  EXPECT_NE(sorted.Value.find(R"("function":"rank","layout":"rank")"), std::string::npos) << sorted.Value;
}

TEST_F(RankingActionsTest, ReplaySendsLocalMidnightInMilliseconds) {
  hostapi::Response r = call(replayAction(), R"({"blockId":1,"replayTime":"2024-01-02","mode":"minute"})");
  ASSERT_TRUE(r.OK) << r.Message;
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_isdst = -1;
  // mktime reads the fields as local time in this machine's zone, the zone parseInstant uses for a
  // date; tm_year 124 is 2024 counted from 1900, tm_mon 0 is January, and tm_isdst -1 lets mktime
  // decide daylight saving.
  const int64_t ms = static_cast<int64_t>(std::mktime(&local)) * 1000;
  // The replay time is sent as those milliseconds, and mode "minute" is sent as replay_type 2.
  EXPECT_NE(station_.LastBody().find(R"("replay_time":)" + std::to_string(ms) + R"(,"replay_type":2)"),
            std::string::npos)
      << station_.LastBody();
  EXPECT_NE(r.Value.find(R"("function":"replay")"), std::string::npos);
}

TEST_F(RankingActionsTest, CapitalFlowDefaults) {
  hostapi::Response r = call(capitalFlowTopAction(), "{}");
  ASSERT_TRUE(r.OK) << r.Message;
  // A blank-payload capital-flow call sends every default as zero, in exactly this body.
  EXPECT_EQ(station_.LastBody(), R"({"cftype":0,"sort_id":0,"sort_kind":0})");
  EXPECT_NE(r.Value.find(R"("date":20240102)"), std::string::npos);
}

TEST_F(RankingActionsTest, RepliesOfTheOtherActions) {
  hostapi::Response idx = call(indexOverviewAction(), R"({"securities":["sh000001","sz399001"]})");
  ASSERT_TRUE(idx.OK) << idx.Message;
  EXPECT_NE(idx.Value.find(R"("missing":["sz399001"])"), std::string::npos) << idx.Value;

  // Daily real data takes no range, so a begin that is no time is ignored and the call succeeds.
  hostapi::Response daily = call(realDataAction(), R"({"blockId":1,"daily":true,"begin":"not a time"})");
  ASSERT_TRUE(daily.OK) << daily.Message;
  // The station's time in milliseconds comes back as timeUnix in seconds, and its open of 100
  // comes back as 1 with pdp 2.
  EXPECT_NE(daily.Value.find(R"("timeUnix":1700000000,"open":1,)"), std::string::npos) << daily.Value;

  hostapi::Response bd = call(blockDataAction(), R"({"blockId":1,"columnIds":[5,9]})");
  ASSERT_TRUE(bd.OK) << bd.Message;
  EXPECT_NE(bd.Value.find(R"("columnIds":[5,9])"), std::string::npos) << bd.Value;

  hostapi::Response cg = call(capitalGameAction(), R"({"securities":["600000"]})");
  ASSERT_TRUE(cg.OK) << cg.Message;
  EXPECT_NE(cg.Value.find(R"("layout":"cg")"), std::string::npos);

  hostapi::Response rr = call(rangeRankAction(), R"({"blockId":1,"from":"2024-01-02","to":"2024-01-03","adjust":"hfq"})");
  ASSERT_TRUE(rr.OK) << rr.Message;
  // The adjust text "hfq" is sent as adjust_mode 2.
  EXPECT_NE(station_.LastBody().find(R"("adjust_mode":2)"), std::string::npos);
}

TEST_F(RankingActionsTest, UnreachableStationIsUpstream) {
  // Nothing listens on port 1 of the loopback address, so the call fails on its way to the station
  // and is code 7.
  hostapi::Response r = rankAction()(engine_, hostapi::Request{.Payload = R"({"stations":["http://127.0.0.1:1"],"blockId":1})"});
  EXPECT_EQ(r.Code, 7) << r.Message;
}

// A number that is no number ("nan", an infinity, or beyond a double's range) is the station's
// malformed reply, refused where it is read; passed on, it made the reply fail to encode.
TEST(RankingNonFiniteTest, StationNumbersThatAreNoNumbersAreUpstream) {
  struct Row {
    std::string value;
    std::string message;  // the end of the reply's message
  };
  const std::vector<Row> rows = {
      {R"("nan")", R"(cannot read "nan" as a number)"},
      {R"("NaN")", R"(cannot read "NaN" as a number)"},
      {R"("inf")", R"(cannot read "inf" as a number)"},
      {R"("-Infinity")", R"(cannot read "-Infinity" as a number)"},
      {R"("+inf")", R"(cannot read "+inf" as a number)"},
      {"1e999", "number is beyond the range of the field"},
  };
  // The station answers on its own thread, so value is guarded by mu both where the loop sets it
  // and where the handler reads it.
  std::mutex mu;
  std::string value;
  HttpStation station({}, 2, [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    // The row's text becomes the second number of sh600000's columns; any one of them must make
    // the whole rank call fail.
    res.set_content(R"({"datas":[{"sec":"sh600000","fdatas":[1,)" + value + R"(]}],"start_idx":0})", "application/json");
  });
  hostapi::Engine engine;
  for (const Row& row : rows) {
    {
      std::lock_guard lock(mu);
      value = row.value;
    }
    hostapi::Response r =
        rankAction()(engine, hostapi::Request{.Payload = R"({"blockId":1,"stations":[")" + station.Address() + R"("]})"});
    EXPECT_EQ(r.Code, hostapi::CodeUpstream) << row.value << ": " << r.Message;
    // Only the end of the message is fixed by the row; the text before it is not compared.
    EXPECT_TRUE(r.Message.ends_with(row.message)) << row.value << ": " << r.Message;
  }
}

}  // namespace
}  // namespace datafeedactions
