/*
 * Drives the three calendar actions against test stations that give fixed answers. Each case
 * checks the reply code, a part of the value or message, and what the station received. The first
 * test uses HTTP stations, one row per case. The second sends extreme numbers over both the HTTP
 * and the TCP faces. It forces TZ to UTC, sets a key-label variable, and restores TZ at the end.
 */
#include "datahost/client/actions/calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "datahost/client/datahost/testing/stations.h"
#include "datahost/protocol/wire.h"

namespace datafeedactions {
namespace {

using datahost::testing::answer;
using datahost::testing::HttpStation;

// One case of the HTTP test. A code of 0 means the text is searched in the value, any other code
// in the message.
struct Row {
  const char* name;
  hostapi::Response (*handler)(hostapi::Engine&, const hostapi::Request&);
  std::string payload;  // the station list is added in front
  std::string reply;
  int code;
  std::string text;     // the value on success, the message on failure
  std::string sent;     // the body the station received; empty: no request at all
};

TEST(CalendarActionTest, ArithmeticAndClock) {
  // An empty sent field means the action is refused before any request: the offset bound, a
  // too-short security, a missing security and a blank anchor. A "?" means the station is reached
  // but its body is not compared. The first row shows that the security is trimmed in the body
  // sent but echoed untrimmed in the reply.
  const Row rows[] = {
      {"trading day", datafeedTradingDay, R"("security":" sh600000","offset":-1,"anchor":"2024-03-01T09:30:00+08:00")",
       R"({"date":["20240229"]})", 0, R"({"offset":-1,"security":" sh600000","tradingDay":"2024-02-29T00:00:00Z"})",
       R"({"data":[{"sec":"sh600000","start_date":"20240301","offset":-1}]})"},
      {"trading day without start", datafeedTradingDay, R"("security":"sz000001","offset":0)", R"({"date":[20261231]})",
       0, R"("tradingDay":"2026-12-31T00:00:00Z")", R"({"data":[{"sec":"sz000001","start_date":"","offset":0}]})"},
      {"forward horizon", datafeedTradingDay, R"("security":"sz000001","offset":1)", R"({"date":[20261231]})", 7,
       "the answer 20261231 sits at the server's hard-coded forward horizon 20261231 and may be truncation, not a "
       "real trading day",
       "?"},
      {"two answers", datafeedTradingDay, R"("security":"sz000001")", R"({"date":[20240102,20240103]})", 7,
       "station answered 2 trading days for one query", "?"},
      {"zero answer", datafeedTradingDay, R"("security":"sz000001")", R"({"date":[0]})", 7,
       "station answered an invalid trading day: date must be positive, got 0", "?"},
      {"offset bound", datafeedTradingDay, R"("security":"sz000001","offset":16385)", "", 7,
       "offset 16385 exceeds the server bound 16384", ""},
      {"short security", datafeedTradingDay, R"("security":" sh ")", "", 7,
       R"(security " sh " is too short: the station would silently answer with sh600000's calendar instead of failing)",
       ""},
      {"missing security", datafeedTradingDay, R"("offset":1)", "", 2, "缺少 security（交易日历按品种，不同市场不同）", ""},
      {"bad anchor", datafeedTradingTime, R"("security":"sh600000","anchor":"   ")", "", 2, "缺少 anchor", ""},
      {"trading time", datafeedTradingTime, R"("security":"sh600000","offset":100000,"anchor":"2024-03-01T09:30:00+08:00")",
       R"({"time":[1709256600]})", 0, R"("offset":100000,"security":"sh600000","tradingTime":")",
       R"({"data":[{"sec":"sh600000","start_time":"20240301 093000","offset":100000}]})"},
      {"zero trading time", datafeedTradingTime, R"("security":"sh600000")", R"({"time":[0]})", 7,
       "station answered a zero trading time", "?"},
      {"clock", datafeedClock, R"("timeoutMs":0)", R"({"timestamp":1700000000123,"markets":[]})", 0,
       R"({"Now":"2023-11-14T)", R"({"reserved":0})"},
      {"clock without timestamp", datafeedClock, R"("timeoutMs":0)", R"({"markets":[]})", 7,
       "station reported no timestamp", "?"},
  };
  for (const Row& row : rows) {
    // A fresh station per row keeps Hits and LastBody limited to that row's call.
    HttpStation station({}, 2, answer(row.reply));
    hostapi::Engine engine;
    // The station list is put in front of the row's fields. For example, a row's
    // "security":"sz000001" gives {"stations":["<address>"],"security":"sz000001"}.
    const std::string payload = R"({"stations":[")" + station.Address() + R"("],)" + row.payload + "}";
    hostapi::Response r = row.handler(engine, hostapi::Request{.Payload = payload});
    EXPECT_EQ(r.Code, row.code) << row.name << ": " << r.Message;
    const std::string& text = row.code == 0 ? r.Value : r.Message;
    EXPECT_NE(text.find(row.text), std::string::npos) << row.name << ": " << text;
    // No request at all must reach the station for the refused rows; "?" rows skip the body check.
    if (row.sent.empty()) {
      EXPECT_EQ(station.Hits(), 0) << row.name;
    } else if (row.sent != "?") {
      EXPECT_EQ(station.LastBody(), row.sent) << row.name;
    }
  }
}

// Station answers at the ends of the years, over both faces: each is read where it lies, never
// wrapped into another date; an answer no instant of the years 1 to 9999 holds is refused as
// the station's failure (code 7), and a clock reading below 2^63 that cannot be written fails
// the reply (code 1).
TEST(CalendarActionTest, ExtremeAnswersOnBothFaces) {
  // TZ is saved so it can be restored afterwards. Setting it to UTC makes any local-zone
  // conversion give the UTC dates the rows expect.
  const char* tz = std::getenv("TZ");
  const std::optional<std::string> savedTZ = tz ? std::optional<std::string>(tz) : std::nullopt;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ::setenv("FORMULA_DATAHOST_KEY_LABELS", datahost::testing::TcpStation::labelsEnv().c_str(), 1);
  enum Kind { kDay, kTime, kClock };
  // A number past the binary face's signed column goes over HTTP only; a negative one, which
  // the unsigned JSON field cannot carry, over TCP only.
  enum Faces { kBoth, kHttp, kTcp };
  struct Row {
    Kind kind;
    std::string value;  // the number the station answers, as JSON writes it
    Faces faces;
    int code;
    std::string text;   // a part of the value on success, the message on failure
  };
  // The message expected when a clock reading decodes but cannot be written as JSON, reported as
  // code 1.
  const std::string past9999 = "Time.MarshalJSON: year outside of range [0,9999]";
  // Clock rows below 10000000000 are read as seconds and the rest as milliseconds: 9999999999
  // gives 2286-11-20T17:46:39Z, but 10000000000 ms is 10^7 s, which gives 1970-04-26T17:46:40Z.
  // Likewise, 9223372037 seconds lands on 2262-04-11T23:47:17Z.
  const Row rows[] = {
      {kDay, "1010101", kBoth, 0, R"("tradingDay":"0101-01-01T00:00:00Z")"},
      {kDay, "10101", kBoth, 0, R"("tradingDay":"0001-01-01T00:00:00Z")"},
      {kDay, "101", kBoth, 7, "station answered an invalid trading day: date 00000101 lies before the year 1"},
      {kDay, "16770921", kBoth, 0, R"("tradingDay":"1677-09-21T00:00:00Z")"},
      {kDay, "16780101", kBoth, 0, R"("tradingDay":"1678-01-01T00:00:00Z")"},
      {kDay, "22620412", kBoth, 0, R"("tradingDay":"2262-04-12T00:00:00Z")"},
      {kDay, "22630101", kBoth, 0, R"("tradingDay":"2263-01-01T00:00:00Z")"},
      {kDay, "99991231", kBoth, 0, R"("tradingDay":"9999-12-31T00:00:00Z")"},
      {kDay, "100000101", kBoth, 7,
       R"(station answered an invalid trading day: parsing time "100000101" as "20060102": invalid date)"},
      {kTime, "1", kBoth, 0, R"("tradingTime":"1970-01-01T00:00:01Z")"},
      {kTime, "9223372037", kBoth, 0, R"("tradingTime":"2262-04-11T23:47:17Z")"},
      {kTime, "10000000000", kBoth, 0, R"("tradingTime":"2286-11-20T17:46:40Z")"},
      {kTime, "100000000000", kBoth, 0, R"("tradingTime":"5138-11-16T09:46:40Z")"},
      {kTime, "253402300799", kBoth, 0, R"("tradingTime":"9999-12-31T23:59:59Z")"},
      {kTime, "253402300800", kBoth, 7, "trading time 253402300800 lies past the year 9999"},
      {kTime, "9223372036854775807", kBoth, 7, "trading time 9223372036854775807 lies past the year 9999"},
      {kTime, "18446744073709551615", kHttp, 7, "trading time 18446744073709551615 lies past the year 9999"},
      {kTime, "-1", kTcp, 7, "trading time -1 lies before 1970"},
      {kClock, "9223372037", kBoth, 0, R"({"Now":"2262-04-11T23:47:17Z",)"},
      {kClock, "9999999999", kBoth, 0, R"({"Now":"2286-11-20T17:46:39Z",)"},
      {kClock, "10000000000", kBoth, 0, R"({"Now":"1970-04-26T17:46:40Z",)"},
      {kClock, "253402300799999", kBoth, 0, R"({"Now":"9999-12-31T23:59:59.999Z",)"},
      {kClock, "253402300800000", kBoth, 1, past9999},
      {kClock, "9223372036854775807", kBoth, 1, past9999},
      {kClock, "9223372036854775808", kBoth, 7, "station timestamp is outside the supported range"},
      {kClock, "18446744073709551615", kBoth, 7, "station timestamp is outside the supported range"},
  };
  using Handler = hostapi::Response (*)(hostapi::Engine&, const hostapi::Request&);
  // Each kind maps to its action and the fixed fields that complete its payload.
  const std::map<Kind, std::pair<Handler, std::string>> actions = {
      {kDay, {datafeedTradingDay, R"("security":"sh600000")"}},
      {kTime, {datafeedTradingTime, R"("security":"sh600000")"}},
      {kClock, {datafeedClock, R"("timeoutMs":0)"}},
  };
  for (const Row& row : rows) {
    const uint64_t number = std::stoull(row.value);  // "-1" gives the pattern of -1
    // The HTTP station picks its reply by path: {"date":[v]} for trading days, {"time":[v]} for
    // trading times, otherwise {"timestamp":v}. The row's text is written unchanged, so numbers
    // above 2^63 reach the client as they are.
    HttpStation http({}, 2, [&](const httplib::Request& req, httplib::Response& res) {
      const std::string key = req.path == "/dh/tradingday" ? "date" : req.path == "/dh/tradingtime" ? "time" : "";
      res.set_content(key.empty() ? R"({"timestamp":)" + row.value + "}" : R"({")" + key + R"(":[)" + row.value + "]}",
                      "application/json");
    });
    // The TCP station answers every request with the row's number as an unsigned field.
    datahost::testing::TcpStation tcp({}, 2, [&](dhproto::testing::StationLink& link,
                                                 const dhproto::testing::StationRequest& req) {
      std::string body;
      dhproto::AppendUint(body, req.function == "/dh/si" ? 2 : 1, number);
      link.Reply(req.sequence, body);
    });
    // Each row runs once per face allowed by its faces value, with a new engine each time.
    for (const std::string& address : {http.Address(), tcp.Address()}) {
      if ((row.faces == kHttp && address == tcp.Address()) || (row.faces == kTcp && address == http.Address())) {
        continue;
      }
      const auto& [handler, fields] = actions.at(row.kind);
      hostapi::Engine engine;
      hostapi::Response r =
          handler(engine, hostapi::Request{.Payload = R"({"stations":[")" + address + R"("],)" + fields + "}"});
      const std::string where = row.value + " over " + address;
      EXPECT_EQ(r.Code, row.code) << where << ": " << r.Message;
      const std::string& text = row.code == 0 ? r.Value : r.Message;
      if (row.code == 0) {
        EXPECT_NE(text.find(row.text), std::string::npos) << where << ": " << text;
      } else {
        // The binary face refuses some in its decoder, which the dispatch reports per station.
        EXPECT_TRUE(text.ends_with(row.text)) << where << ": " << text;
      }
    }
  }
  // TZ is restored if it was set before, otherwise removed, so later tests see the original zone.
  savedTZ ? ::setenv("TZ", savedTZ->c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace datafeedactions
