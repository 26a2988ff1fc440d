/*
 * Runs the station actions against local HTTP stations. The status test checks how a station's
 * market list is trimmed, sorted and filtered and when it is refused. The probe tests check that
 * entries keep station order, that the pool records the outcomes, that all stations are asked at
 * once, and that nothing answering is an upstream failure. Each test builds its own engine, and
 * the stations check reuses the probe's engine so that it sees the same cached client.
 */
#include "datahost/client/actions/status.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "datahost/client/datahost/testing/stations.h"

namespace datafeedactions {
namespace {

using datahost::testing::answer;
using datahost::testing::HttpStation;

int count(const std::string& text, const std::string& word) {
  int n = 0;
  // Searching again from at + 1 counts overlapping occurrences too.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

hostapi::Response call(hostapi::Engine& engine, hostapi::Response (*handler)(hostapi::Engine&, const hostapi::Request&),
                       const std::string& payload) {
  return handler(engine, hostapi::Request{.Payload = payload});
}

TEST(StatusActionTest, MarketsSortedAndChecked) {
  struct Row {
    const char* name;
    std::string reply;
    int code;
    std::string text;  // the value on success, the message on failure
  } rows[] = {
      {"sorted, zero day dropped",
       R"({"datas":[{"market":"sz","tradingday":20240102},{"market":" sh ","tradingday":"20240102"},{"market":"bj","tradingday":0}]})",
       0, R"([{"Market":"sh","TradingDay":20240102},{"Market":"sz","TradingDay":20240102}])"},
      // A trading day is handed on as the station sent it: the value is never read as a date.
      {"trading day as sent", R"({"datas":[{"market":"sh","tradingday":99999999}]})", 0,
       R"([{"Market":"sh","TradingDay":99999999}])"},
      {"blank code", R"({"datas":[{"market":"sh","tradingday":20240102},{"market":"  ","tradingday":20240102}]})", 7,
       "station reported a market with no code"},
      {"no trading day", R"({"datas":[{"market":"sh","tradingday":0}]})", 7,
       "station reported no market with a trading day"},
      {"no markets", R"({"datas":[]})", 7, "station reported no markets"},
  };
  for (const Row& row : rows) {
    // A fresh station and engine per row keep the cached client of one row out of the next.
    HttpStation station({}, 2, answer(row.reply));
    hostapi::Engine engine;
    hostapi::Response r = call(engine, datafeedStatus, R"({"stations":[")" + station.Address() + R"("]})");
    EXPECT_EQ(r.Code, row.code) << row.name << ": " << r.Message;
    EXPECT_EQ(row.code == 0 ? r.Value : r.Message, row.text) << row.name;
    // The status request sends an empty JSON object as its body.
    EXPECT_EQ(station.LastBody(), "{}") << row.name;
  }
}

TEST(ProbeActionTest, EntriesInStationOrderFailuresIncluded) {
  const std::string ok = R"({"datas":[{"market":"sh","tradingday":20240102}]})";
  HttpStation first({}, 2, answer(ok));
  HttpStation third({}, 2, answer(ok));
  hostapi::Engine engine;
  const std::string payload =
      R"({"stations":[")" + first.Address() + R"(","http://127.0.0.1:1",")" + third.Address() + R"("]})";
  hostapi::Response r = call(engine, datafeedProbe, payload);
  ASSERT_TRUE(r.OK) << r.Message;
  const std::string& v = r.Value;
  const size_t a = v.find(first.Address()), b = v.find("127.0.0.1:1\""), c = v.find(third.Address());
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Only the unreachable station carries an error text.
  EXPECT_EQ(count(v, R"("Error":"")"), 2) << v;

  // The pool now shows the outcomes: one failure, and exactly one active station.
  hostapi::Response stations = call(engine, datafeedStations, payload);
  ASSERT_TRUE(stations.OK) << stations.Message;
  // The same payload on the same engine returns the cached client, so its pool holds the probe's
  // results.
  EXPECT_NE(stations.Value.find(R"("failures":1)"), std::string::npos) << stations.Value;
  const size_t active = stations.Value.find(R"("active":true)");
  ASSERT_NE(active, std::string::npos) << stations.Value;
  // A second search, started after the first match, must find nothing.
  EXPECT_EQ(stations.Value.find(R"("active":true)", active + 1), std::string::npos);
}

// Every station holds its answer until all of them have been asked: a probe that went one
// station after another would see the first one give up and fail.
TEST(ProbeActionTest, StationsAreProbedAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  constexpr int kStations = 3;
  // Each station counts itself in and waits up to 20 seconds for the other two. Answering in turn
  // would leave the first one waiting alone, so it would return 503.
  auto gate = [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= kStations; })) {
      res.set_content(R"({"datas":[]})", "application/json");
    } else {
      res.status = 503;
    }
  };
  HttpStation s1({}, 2, gate), s2({}, 2, gate), s3({}, 2, gate);
  hostapi::Engine engine;
  hostapi::Response r =
      call(engine, datafeedProbe,
           R"({"stations":[")" + s1.Address() + R"(",")" + s2.Address() + R"(",")" + s3.Address() + R"("]})");
  ASSERT_TRUE(r.OK) << r.Message;
  // All three answered, so all three entries have an empty error text.
  EXPECT_EQ(count(r.Value, R"("Error":"")"), kStations) << r.Value;
}

TEST(ProbeActionTest, NothingProbedIsAFailure) {
  hostapi::Engine engine;
  hostapi::Response r = call(engine, datafeedProbe, R"({"stations":["tcp://127.0.0.1:1"]})");
  EXPECT_EQ(r.Code, 7);
  EXPECT_EQ(r.Message, "全部 0 个站点都不可达");
}

}  // namespace
}  // namespace datafeedactions
