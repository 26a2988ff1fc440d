#include "datahost/client/actions/calendar.h"

#include <gtest/gtest.h>

#include <string>

#include "datahost/client/datahost/testing/stations.h"

namespace datafeedactions {
namespace {

using datahost::testing::answer;
using datahost::testing::HttpStation;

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
    HttpStation station({}, 2, answer(row.reply));
    hostapi::Engine engine;
    const std::string payload = R"({"stations":[")" + station.Address() + R"("],)" + row.payload + "}";
    hostapi::Response r = row.handler(engine, hostapi::Request{.Payload = payload});
    EXPECT_EQ(r.Code, row.code) << row.name << ": " << r.Message;
    const std::string& text = row.code == 0 ? r.Value : r.Message;
    EXPECT_NE(text.find(row.text), std::string::npos) << row.name << ": " << text;
    if (row.sent.empty()) {
      EXPECT_EQ(station.Hits(), 0) << row.name;
    } else if (row.sent != "?") {
      EXPECT_EQ(station.LastBody(), row.sent) << row.name;
    }
  }
}

}  // namespace
}  // namespace datafeedactions
