// toolrelay's quote, minute, intraday-detail and column actions against stand-in stations on
// 127.0.0.1, over HTTP and TCP, and what the station actions make of values at the edges of
// their ranges.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/instant.h"
#include "datahost/client/datahost/testing/stations.h"
#include "datahost/protocol/wire.h"
#include "tests/datafeed_serve.h"

namespace {

using datahost::testing::HttpStation;
using datahost::testing::TcpStation;

// jsonStation answers each path with its text.
struct jsonStation {
  // The replies map is moved into the handler, so the station keeps its own copy of the table. Any
  // path not in the table is answered with an empty JSON object "{}" rather than an error, so an
  // action that calls an extra endpoint still gets a body it can parse.
  explicit jsonStation(std::initializer_list<std::pair<const std::string, std::string>> list)
      : station(datahost::testing::sampleBars(1), 2, [replies = std::map<std::string, std::string>(list)](const httplib::Request& req, httplib::Response& res) {
          auto it = replies.find(req.path);
          res.set_content(it == replies.end() ? "{}" : it->second, "application/json");
        }) {}
  HttpStation station;
};

// Builds a binary-face station keyed by request function name; a function not in the map is
// answered with an empty body under the request's sequence number.
TcpStation protoStation(std::map<std::string, std::string> replies) {
  return TcpStation(datahost::testing::sampleBars(1), 2,
                    [replies](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
                      auto it = replies.find(req.function);
                      // Replying with req.sequence pairs each answer with the request that asked
                      // for it.
                      link.Reply(req.sequence, it == replies.end() ? std::string() : it->second);
                    });
}

// The payload is assembled as text: `fields` must be one or more comma-separated JSON members
// without braces, and they are placed after the single-address "stations" member.
e2e::Frame frame(const std::string& fn, const std::string& address, const std::string& fields) {
  return e2e::Frame{.Fn = fn, .Payload = "{\"stations\":" + e2e::stationsJSON({address}) + "," + fields + "}"};
}

// serveInZone runs toolrelay over the frames as serveDatafeed does, in the time zone `zone`.
std::vector<e2e::Reply> serveInZone(std::vector<e2e::Frame>& frames, const std::string& zone) {
  // Besides TZ, the environment sets the key-labels variable from TcpStation and sets both
  // base-URL variables to empty values.
  return e2e::serveReplies(frames,
                           {"TZ=" + zone, "FORMULA_DATAHOST_KEY_LABELS=" + TcpStation::labelsEnv(),
                            "FORMULA_DATAHOST_BASE_URLS=", "FORMULA_DATAHOST_BASE_URL="},
                           0);
}

// Holds the same time, price, volume and precision values as the HTTP quote body below, but no
// limit field is written.
std::string quoteProto() {
  std::string body;
  dhproto::AppendUint(body, 1, 1700000000000);
  dhproto::AppendUint(body, 3, 1234);
  dhproto::AppendUint(body, 6, 123456);
  dhproto::AppendUint(body, 14, 2);
  return body;
}

// The same quote is served once as JSON and once as protobuf, and both replies must agree on
// price, volume and the exchange-prefixed security.
TEST(DatafeedQuoteTest, QuoteOverBothFaces) {
  // With pdp 2, "now" 1234 is read as 12.34; prevClose is not sent, so it comes back as 0.
  jsonStation http({{"/dh/s", R"({"time":1700000000,"pdp":2,"now":1234,"volume":123456,"uplimit":0})"}});
  TcpStation tcp = protoStation({{"/dh/s", quoteProto()}});
  const auto r = e2e::serveDatafeed({frame("datafeed.quote", http.station.Address(), R"("security":"600000")"),
                                     frame("datafeed.quote", tcp.Address(), R"("security":"600000")")});
  for (const auto& reply : r) {
    ASSERT_TRUE(reply.OK) << reply.line;
    EXPECT_NE(reply.Value.find(R"("status":"ok")"), std::string::npos);
    EXPECT_NE(reply.Value.find(R"("security":"sh600000")"), std::string::npos);
    // The 600000 request comes back as sh600000, so the exchange prefix is inferred from the bare
    // code.
    EXPECT_NE(reply.Value.find(R"("last":12.34,"prevClose":0,"volume":123456)"), std::string::npos) << reply.Value;
  }
  // A zero limit is there over HTTP and means none over TCP.
  EXPECT_NE(r[0].Value.find(R"("upLimit":0)"), std::string::npos);
  // The reply from the binary face has no upLimit key at all, because that face reads a zero or
  // absent limit as no limit.
  EXPECT_EQ(r[1].Value.find("upLimit"), std::string::npos);
}

// Each detail endpoint gets a minimal body; together the bodies reach the empty and null shapes of
// the replies.
TEST(DatafeedQuoteTest, MinuteAndDetailActions) {
  jsonStation http({{"/dh/m", R"({"left_datas":[{"tradingday":1,"datas":[]}],"left_pdp":2})"},
                    {"/dh/t", R"({"datas":[{"time":1704438000000,"price":1234}],"pdp":2})"},
                    {"/dh/a", R"({"datas":[]})"},
                    {"/dh/p", R"({"datas":[{"price":1234,"nbuy":1}],"pdp":2})"},
                    {"/dh/scf", R"({"hisdatas":[{"date":20240105,"amount":5}]})"}});
  const std::string a = http.station.Address();
  const auto r = e2e::serveDatafeed({
      frame("datafeed.minute", a, R"("security":"600000")"),
      frame("datafeed.trades", a, R"("security":"600000","count":5,"end":"2024-01-05")"),
      frame("datafeed.auction", a, R"("security":"600000")"),
      frame("datafeed.priceDistribution", a, R"("security":"600000")"),
      frame("datafeed.capitalFlow", a, R"("security":"600000","days":127)"),
  });
  for (const auto& reply : r) ASSERT_TRUE(reply.OK) << reply.line;
  EXPECT_EQ(r[0].Value, R"({"status":"ok","source":")" + a +
                            R"(","security":"sh600000","sessions":[{"tradingDay":1,"prevClose":0,"points":null}]})");
  // The trades reply reports "connected"; volume is 0 because the station sent no volume.
  EXPECT_NE(r[1].Value.find(R"("status":"connected")"), std::string::npos);
  EXPECT_NE(r[1].Value.find(R"("price":12.34,"volume":0)"), std::string::npos) << r[1].Value;
  // An empty "datas" list makes the auction status "empty" with an empty entries array, not an
  // error.
  EXPECT_EQ(r[2].Value, R"({"status":"empty","source":")" + a + R"(","security":"sh600000","entries":[]})");
  // "nbuy" comes back as buyVolume, and the price is again scaled by pdp 2, so 1234 becomes 12.34.
  EXPECT_NE(r[3].Value.find(R"("levels":[{"price":12.34,"buyVolume":1,)"), std::string::npos);
  // 127 is the largest accepted day count; FailureCodes shows 128 refused. The history date
  // integer 20240105 comes back as midnight at +08:00.
  EXPECT_NE(r[4].Value.find(R"("realtime":[],"history":[{"date":"2024-01-05T00:00:00+08:00",)"), std::string::npos)
      << r[4].Value;
}

// The station answers with one row for sh600000 whatever is asked for. The rank endpoint returns
// an empty object.
TEST(DatafeedQuoteTest, ColumnActions) {
  jsonStation http({{"/dh/scm", R"({"sec":["sh600000"],"time":[1],"open":[1],"now":[1],"high":[1],"low":[1],
      "volume":[1],"money":[1],"up_limit":[1],"down_limit":[1],"prev_close":[1]})"},
                    {"/dh/rcm", R"({})"}});
  const std::string a = http.station.Address();
  const auto r = e2e::serveDatafeed({
      frame("datafeed.snapshotColumns", a, R"("securities":["600000"])"),
      frame("datafeed.snapshotColumns", a, R"("securities":["600000","000001"])"),
      frame("datafeed.rankColumns", a, R"("blockId":3)"),
  });
  for (const auto& reply : r) ASSERT_TRUE(reply.OK) << reply.line;
  EXPECT_TRUE(r[0].Value.starts_with(R"({"rejected":null,"rows":[{"security":"sh600000",)")) << r[0].Value;
  // 000001 is prefixed as sz000001, and since the station sent no row for it, that code is listed
  // under "rejected" instead of being dropped.
  EXPECT_TRUE(r[1].Value.starts_with(R"({"rejected":["sz000001"],"rows":[)")) << r[1].Value;
  // An empty station object gives an empty JSON array rather than an error.
  EXPECT_EQ(r[2].Value, "[]");
}

// Code 2 marks a refused request and code 7 a bad answer from the station. An empty expected
// message means only the code is checked.
TEST(DatafeedQuoteTest, FailureCodes) {
  jsonStation http({{"/dh/s", R"({"time":1700000000,"pdp":9})"}, {"/dh/t", R"({"datas":[]})"}});
  const std::string a = http.station.Address();
  struct Row {
    e2e::Frame frame;
    int code;
    std::string message;
  };
  // The quote body's pdp of 9 is what yields code 7. The count of 3000 lies past the 1..2048
  // range, and a capitalFlow days value of 128 is one past the limit of 127.
  const std::vector<Row> rows = {
      {frame("datafeed.quote", a, R"("security":"  ")"), 2, "缺少 security"},
      {frame("datafeed.quote", a, R"("security":"600000","period":"day")"), 2,
       "payload 不是合法的 JSON 对象：unknown field \"period\""},
      {frame("datafeed.quote", a, R"("security":"100000")"), 2,
       "invalid quote query: cannot infer exchange for security 100000"},
      {frame("datafeed.quote", a, R"("security":"600000")"), 7, "invalid DataHost price precision 9"},
      {frame("datafeed.minute", a, R"("security":"600000","days":-1)"), 2, ""},
      {frame("datafeed.trades", a, R"("security":"600000")"), 2,
       "trades 的 count 必填：0 在上游的含义是「不限条数」，本层不给默认"},
      {frame("datafeed.trades", a, R"("security":"600000","count":3000)"), 2,
       "invalid trades query: count must be 1..2048, got 3000"},
      {frame("datafeed.trades", a, R"("security":"600000","count":3,"end":"  ")"), 2, "缺少 end"},
      {frame("datafeed.capitalFlow", a, R"("security":"600000","days":128)"), 2,
       "invalid capital flow query: days must be at most 127, got 128"},
      {frame("datafeed.snapshotColumns", a, R"("securities":[])"), 2, "缺少 securities"},
      {frame("datafeed.rankColumns", a, R"("zsMinutes":1)"), 7, "a security or a block id is required"},
      {frame("datafeed.rankColumns", a, R"("security":"600000","blockId":1)"), 7,
       "security and block id are mutually exclusive"},
      {e2e::Frame{.Fn = "datafeed.trades", .Payload = R"({"stations":["ftp://x"],"security":"600000","count":3,"end":"bad"})"},
       2, ""},
  };
  std::vector<e2e::Frame> frames;
  for (const Row& row : rows) frames.push_back(row.frame);
  // All rows go through a single serveDatafeed run, so one failing frame must not disturb the
  // replies to the others.
  const auto r = e2e::serveDatafeed(frames);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_FALSE(r[i].OK) << r[i].line;
    EXPECT_EQ(r[i].Code, rows[i].code) << r[i].line;
    if (!rows[i].message.empty()) {
      EXPECT_EQ(r[i].Message, rows[i].message) << r[i].line;
    }
    // A failed reply must carry no "value" member at all.
    EXPECT_FALSE(r[i].Has("value")) << r[i].line;
  }
  // The station list is refused before the end is read.
  EXPECT_EQ(r.back().Message.find("end"), std::string::npos) << r.back().line;
}

// Station times past the years a 64-bit count of nanoseconds holds reach the host as the dates
// they are, over both faces; a clock reading past 9999 fails that reply alone.
TEST(DatafeedCalendarTest, FarTimesOverBothFaces) {
  // Each value is read as the host reads it: the date 1010101 as YYYYMMDD, giving year 101; the
  // trading time 100000000000 in seconds, giving 5138; the clock 9999999999 in seconds, giving
  // 2286. The last two lie past about 2262, the limit of a signed 64-bit nanosecond count.
  jsonStation http({{"/dh/tradingday", R"({"date":[1010101]})"},
                    {"/dh/tradingtime", R"({"time":[100000000000]})"},
                    {"/dh/si", R"({"timestamp":9999999999})"}});
  std::string day, time, clock;
  dhproto::AppendUint(day, 1, 1010101);
  dhproto::AppendUint(time, 1, 100000000000);
  // The clock value goes under field 2, not field 1 as the other two do.
  dhproto::AppendUint(clock, 2, 9999999999);
  TcpStation tcp = protoStation({{"/dh/tradingday", day}, {"/dh/tradingtime", time}, {"/dh/si", clock}});
  // The int64 maximum as a clock reading gives a year past 9999.
  jsonStation far({{"/dh/si", R"({"timestamp":9223372036854775807})"}});
  std::vector<e2e::Frame> frames;
  // Frames run in pairs of three per face, HTTP first and then TCP, which is why the replies are
  // read back in blocks of three.
  for (const std::string& address : {http.station.Address(), tcp.Address()}) {
    frames.push_back(frame("datafeed.tradingDay", address, R"("security":"sh600000")"));
    frames.push_back(frame("datafeed.tradingTime", address, R"("security":"sh600000")"));
    frames.push_back(frame("datafeed.clock", address, R"("timeoutMs":0)"));
  }
  frames.push_back(frame("datafeed.clock", far.station.Address(), R"("timeoutMs":0)"));
  frames.push_back(frame("datafeed.clock", http.station.Address(), R"("timeoutMs":0)"));
  // TZ is UTC, so each time is written with a "Z" suffix.
  auto r = serveInZone(frames, "UTC");
  ASSERT_EQ(r.size(), frames.size());
  for (size_t face = 0; face < 2; ++face) {
    const e2e::Reply* row = &r[face * 3];
    ASSERT_TRUE(row[0].OK) << row[0].line;
    EXPECT_EQ(row[0].Value, R"({"offset":0,"security":"sh600000","tradingDay":"0101-01-01T00:00:00Z"})");
    ASSERT_TRUE(row[1].OK) << row[1].line;
    EXPECT_EQ(row[1].Value, R"({"offset":0,"security":"sh600000","tradingTime":"5138-11-16T09:46:40Z"})");
    ASSERT_TRUE(row[2].OK) << row[2].line;
    EXPECT_TRUE(row[2].Value.starts_with(R"({"Now":"2286-11-20T17:46:39Z","UncertaintyMS":)")) << row[2].Value;
  }
  // Code 1 comes from marshalling the reply and not from the station. The frame after it, at r[7],
  // is still OK, so the failure stays with that one reply.
  EXPECT_EQ(r[6].Code, 1) << r[6].line;
  EXPECT_EQ(r[6].Message, "Time.MarshalJSON: year outside of range [0,9999]");
  EXPECT_TRUE(r[7].OK) << r[7].line;
}

// In a zone whose offset had seconds (Monrovia kept -00:44:30 until 1972), the station times
// written in local time name those times, over both faces.
TEST(DatafeedCalendarTest, LocalTimesReadBackInAZoneWithSecondsOverBothFaces) {
  // The test is skipped, not failed, when the zone data is not installed.
  const char* zoneFile = "/usr/share/zoneinfo/Africa/Monrovia";
  if (!std::filesystem::exists(zoneFile)) GTEST_SKIP() << "no zone file " << zoneFile << " (install tzdata)";
  // The trading time 86400 is read in seconds and the clock 10000000500 in milliseconds, which
  // gives 10000000.5 s, or 1970-04-26T17:46:40.5Z.
  jsonStation http({{"/dh/tradingtime", R"({"time":[86400]})"}, {"/dh/si", R"({"timestamp":10000000500})"}});
  std::string time, clock;
  dhproto::AppendUint(time, 1, 86400);
  dhproto::AppendUint(clock, 2, 10000000500);
  TcpStation tcp = protoStation({{"/dh/tradingtime", time}, {"/dh/si", clock}});
  std::vector<e2e::Frame> frames;
  for (const std::string& address : {http.station.Address(), tcp.Address()}) {
    frames.push_back(frame("datafeed.tradingTime", address, R"("security":"sh600000")"));
    frames.push_back(frame("datafeed.clock", address, R"("timeoutMs":0)"));
  }
  // Monrovia's offset then was -00:44:30, but RFC 3339 text carries only whole minutes.
  auto r = serveInZone(frames, "Africa/Monrovia");
  ASSERT_EQ(r.size(), frames.size());
  for (size_t face = 0; face < 2; ++face) {
    const e2e::Reply* row = &r[face * 2];
    ASSERT_TRUE(row[0].OK) << row[0].line;
    // The local time is written at -00:44, not -00:44:30, so that the text names the true instant:
    // 23:16:00 plus 44 minutes is 1970-01-02T00:00:00Z, which is 86400. Writing 23:15:30 with a
    // -00:44 offset would be 30 seconds off.
    EXPECT_EQ(row[0].Value, R"({"offset":0,"security":"sh600000","tradingTime":"1970-01-01T23:16:00-00:44"})");
    ASSERT_TRUE(row[1].OK) << row[1].line;
    // 17:46:40.5Z less 44 minutes gives 17:02:40.5, and the half second is kept.
    EXPECT_TRUE(row[1].Value.starts_with(R"({"Now":"1970-04-26T17:02:40.5-00:44","UncertaintyMS":)")) << row[1].Value;
  }
  // Parsing the text back must give the station's value exactly, which shows the written local
  // time is not shifted by the dropped 30 seconds.
  EXPECT_EQ(common::ParseRFC3339("1970-01-01T23:16:00-00:44")->Seconds, 86400);
  // -2640 is -44 minutes in seconds, the offset the text carries.
  EXPECT_EQ(*common::ParseRFC3339("1970-04-26T17:02:40.5-00:44"), common::Instant::UnixMilli(10000000500).In(-2640));
}

// Values at the edges of their ranges, one action each. A time the system reads as a time and
// that lies past the year 9999 is the station's bad answer (code 7) on both faces; values the
// actions hand on as the station sent them (the column and ranking rows' "timeUnix", their
// numbers, the leaderboard's "date", a market's trading day) stay as they are.
TEST(DatafeedStationValuesTest, EdgeValuesPerAction) {
  // The rank reply maps idatas to timeUnix -1 and suspended true, and passes fdatas through as
  // values.
  const std::string rankRow = R"({"sec":"sh600000","idatas":[-1,0],"fdatas":[10,10.5]})";
  jsonStation http({
      {"/dh/scm", R"({"sec":["sh600000"],"time":[-5],"open":[1],"now":[1],"high":[1],"low":[1],"volume":[-7],)"
                  R"("money":[1],"up_limit":[1],"down_limit":[1],"prev_close":[1]})"},
      {"/dh/r", R"({"datas":[)" + rankRow + R"(],"start_idx":0})"},
      {"/dh/cf", R"({"datas":[{"sec":"sh600000","idatas":[99999999999999,0],"fdatas":[1,2,3,4,5,6,7]}],)"
                 R"("date":4294967295})"},
      {"/dh/rd", R"({"col":[{"sec":"sh600000","pdp":2,"datas":[{"time":18446744073709551615,"open":1,"high":1,)"
                 R"("low":1,"close":1}]}]})"},
      {"/dh/status", R"({"datas":[{"market":"sh","tradingday":99999999}]})"},
      {"/dh/k", R"({"left_pdp":2,"left_datas":[{"time":18446744073709551615,"open":1,"close":1,"low":1,"high":1}]})"},
  });
  // 18446744073709551615 is the largest uint64. As a bar time it lies past 9999 on both faces,
  // while the same size of number in a pass-through field is left alone.
  std::string realData;  // the same bar over the binary face
  // The lambda builds the nested group message: the security string, the bar as embedded bytes,
  // and a precision of 2. The group is then wrapped as field 1 of the response.
  dhproto::AppendBytes(realData, 1, [] {
    std::string group, bar;
    dhproto::AppendString(group, 1, "sh600000");
    dhproto::AppendUint(bar, 1, 18446744073709551615ULL);
    dhproto::AppendBytes(group, 2, bar);
    dhproto::AppendUint(group, 3, 2);
    return group;
  }());
  // Only /dh/rd is served here; that is the one binary-face action in the rows.
  TcpStation tcp = protoStation({{"/dh/rd", realData}});
  const std::string a = http.station.Address();
  struct Row {
    e2e::Frame frame;
    int code;
    std::string text;  // a part of the value on success, the message on failure
  };
  // The pass-through rows keep -5, -7, 99999999999999, 4294967295 and 99999999 unchanged. Over TCP
  // the realData error is wrapped with the endpoint address and "decode protobuf response".
  const std::vector<Row> rows = {
      {frame("datafeed.snapshotColumns", a, R"("securities":["sh600000"])"), 0,
       R"({"security":"sh600000","timeUnix":-5,"open":1,"last":1,"high":1,"low":1,"volume":-7,)"},
      {frame("datafeed.rank", a, R"("blockId":1)"), 0,
       R"({"security":"sh600000","values":[10,10.5],"timeUnix":-1,"suspended":true})"},
      {frame("datafeed.capitalFlowTop", a, R"("window":0)"), 0,
       R"("values":[1,2,3,4,5,6,7],"timeUnix":99999999999999}],"source":")" + a +
           R"(","startIndex":0,"date":4294967295})"},
      {frame("datafeed.realData", a, R"("blockId":1,"daily":true)"), 7,
       "series sh600000: real-data bar time 18446744073709551615 lies past the year 9999"},
      {frame("datafeed.realData", tcp.Address(), R"("blockId":1,"daily":true)"), 7,
       "all DataHost endpoints failed: " + tcp.Address() +
           ": decode protobuf response: real-data bar time 18446744073709551615 lies past the year 9999"},
      {frame("datafeed.status", a, R"("timeoutMs":0)"), 0, R"([{"Market":"sh","TradingDay":99999999}])"},
      {frame("datafeed.bars", a, R"("security":"600000","count":50)"), 7,
       "bar time 18446744073709551615 lies past the year 9999"},
  };
  std::vector<e2e::Frame> frames;
  for (const Row& row : rows) frames.push_back(row.frame);
  const auto r = e2e::serveDatafeed(frames);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(r[i].Code, rows[i].code) << r[i].line;
    // Code 0 means success, so the text is matched as a substring of the value; otherwise it must
    // equal the whole message.
    if (rows[i].code == 0) {
      EXPECT_NE(r[i].Value.find(rows[i].text), std::string::npos) << r[i].line;
    } else {
      EXPECT_EQ(r[i].Message, rows[i].text) << r[i].line;
    }
  }
}

}  // namespace
