// The data-capability adapters against stand-in stations: the checks of each query, the checks
// of each answer, and that every failure is a capability error.
#include "datahost/client/datahost/adapters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "datahost/client/datahost/calendar.h"
#include "datahost/client/datahost/testing/stations.h"
#include "model/datacapability/error.h"

namespace datahost {
namespace {

namespace dc = datacapability;
using namespace std::chrono_literals;
using testing::HttpStation;
using testing::TcpStation;

// Every request to this station gets the same JSON body, whatever its path, so one fixture serves
// each row of a table.
std::unique_ptr<HttpStation> replyStation(std::string reply) {
  return std::make_unique<HttpStation>(testing::sampleBars(1), 2,
                                       [reply](const httplib::Request&, httplib::Response& res) {
                                         res.set_content(reply, "application/json");
                                       });
}

// Members are destroyed in reverse order, so the adapter and the client go before the station they
// talk to.
struct Fixture {
  std::unique_ptr<HttpStation> station;
  std::shared_ptr<Client> client;
  std::shared_ptr<CapabilityAdapter> adapter;
};

Fixture over(std::string reply) {
  Fixture f;
  f.station = replyStation(std::move(reply));
  // The client is made straight from the station's address. A failure to create it would stop the
  // test at this dereference.
  f.client = *Client::NewClient({f.station->Address()});
  f.adapter = std::make_shared<CapabilityAdapter>(f.client);
  return f;
}

dc::Instant at(int64_t seconds) { return dc::Instant::Unix(seconds); }

// expectCapability checks the error's rule-built text, its fields and its cause.
void expectCapability(const Error& err, std::string_view capability, std::string_view operation,
                      std::string_view reason) {
  EXPECT_TRUE(common::Is(err, dc::ErrUnavailable)) << err.Message();
  const dc::Error* detail = common::As<dc::Error>(err);
  ASSERT_NE(detail, nullptr) << err.Message();
  EXPECT_EQ(detail->Capability, capability);
  EXPECT_EQ(detail->Operation, operation);
  EXPECT_EQ(detail->Reason, reason);
  // The full message is built by the rule capability, "capability unavailable for", operation,
  // then reason, so the text is checked along with the fields.
  EXPECT_EQ(err.Message(), std::string(capability) + " capability unavailable for " + std::string(operation) + ": " +
                               std::string(reason));
}

// A bar window of one minute around 1700000000 with the formula times leading up to it.
constexpr int64_t kTarget = 1700000000;
// The market is padded and upper case to exercise normalization. The window runs from kTarget-60
// to kTarget, and the formula times end at kTarget as the adapter requires.
dc::BreadthQuery breadthQuery() {
  return dc::BreadthQuery{.Market = " SSE ",
                          .Times = {at(kTarget - 120), at(kTarget - 60), at(kTarget)},
                          .TargetTime = at(kTarget),
                          .ObservationFrom = at(kTarget - 60),
                          .ObservationThrough = at(kTarget)};
}

TEST(BreadthTest, AsksTheRepresentativeAndReportsOnePoint) {
  // The time is in milliseconds and given as a string, and down_all is a string too, so the
  // flexible numbers are checked on both forms.
  auto f = over(R"({"time":"1699999990500","up_all":1200,"down_all":"800"})");
  auto got = f.adapter->Breadth(Context::Background(), breadthQuery());
  ASSERT_TRUE(got) << got.error().Message();
  // SSE is sent as its representative index and nothing else.
  EXPECT_EQ(f.station->LastBody(), R"({"sec":"sh000001"})");
  ASSERT_EQ(got->size(), 1u);
  const dc::BreadthPoint& p = (*got)[0];
  EXPECT_EQ(p.Time, at(kTarget));
  // The observation keeps its millisecond stamp and is shown in the machine's zone.
  EXPECT_EQ(p.ObservedAt, dc::Instant::UnixMilli(1699999990500).Local());
  EXPECT_EQ(p.AdvanceCount, 1200);
  EXPECT_EQ(p.DeclineCount, 800);
}

TEST(BreadthTest, QueryChecksFailBeforeAnyRequest) {
  struct Row {
    std::function<void(dc::BreadthQuery&)> change;
    std::string reason;
  };
  const std::string rep = "DC snapshot requires a supported exchange representative; board breadth is not available";
  const std::string window = "target time and observation window are required for a realtime snapshot";
  const std::string final = "target time must be the final requested formula time";
  const std::string order = "requested formula times must be non-zero and strictly increasing";
  // Each row breaks exactly one rule on top of a valid query.
  const Row rows[] = {
      {[](auto& q) { q.Market = "hk"; }, rep},
      {[](auto& q) { q.Board = " 880001 "; }, rep},
      {[](auto& q) { q.ObservationFrom = {}; }, window},
      {[](auto& q) { q.TargetTime = {}; }, window},
      {[](auto& q) { q.ObservationThrough = at(kTarget - 61); }, "observation window is invalid"},
      {[](auto& q) { q.Times.clear(); }, final},
      {[](auto& q) { q.Times.back() = *q.Times.back().Add(1ns); }, final},
      {[](auto& q) { q.Times[1] = q.Times[0]; }, order},
      {[](auto& q) { q.Times[0] = {}; }, order},
  };
  // The station's answer never matters here, because every row fails before a request is made.
  auto f = over("{}");
  for (const Row& row : rows) {
    dc::BreadthQuery q = breadthQuery();
    row.change(q);
    auto got = f.adapter->Breadth(Context::Background(), q);
    ASSERT_FALSE(got) << row.reason;
    expectCapability(got.error(), "DC-MARKET-BREADTH", "Breadth", row.reason);
  }
  // Proves that no row reached the station.
  EXPECT_EQ(f.station->Hits(), 0);
}

TEST(BreadthTest, AnswerChecks) {
  struct Row {
    std::string reply;
    int64_t asOf;
    std::string reason;
  };
  // With a window of 1699999940 to 1700000000: the rows at 1700000001 and 1699999939 fall just
  // outside it. The asOf of 1699999980 is before the in-window stamp 1699999990.
  const Row rows[] = {
      {R"({"time":1699999990,"down_all":1})", 0, "snapshot is missing time, up_all, or down_all"},
      {R"({"up_all":1,"down_all":1})", 0, "snapshot is missing time, up_all, or down_all"},
      {R"({"time":0,"up_all":1,"down_all":1})", 0, "snapshot time is zero or outside the supported range"},
      {R"({"time":9223372036854775808,"up_all":1,"down_all":1})", 0,
       "snapshot time is zero or outside the supported range"},
      {R"({"time":1700000001,"up_all":1,"down_all":1})", 0, "snapshot observation is outside the target bar window"},
      {R"({"time":1699999939,"up_all":1,"down_all":1})", 0, "snapshot observation is outside the target bar window"},
      {R"({"time":1699999990,"up_all":1,"down_all":1})", kTarget - 20,
       "snapshot observation is after the requested asOf upper bound"},
  };
  for (const Row& row : rows) {
    auto f = over(row.reply);
    dc::BreadthQuery q = breadthQuery();
    if (row.asOf != 0) q.AsOf = at(row.asOf);
    auto got = f.adapter->Breadth(Context::Background(), q);
    ASSERT_FALSE(got) << row.reply;
    expectCapability(got.error(), "DC-MARKET-BREADTH", "Breadth", row.reason);
    // A malformed answer is the station's data, not the station's failure.
    EXPECT_EQ(f.client->Stations()[0].Failures, 0) << row.reply;
  }
}

// Station stamps at the ends of the years: each is read where it lies, never wrapped into
// another date, whatever a 64-bit count of nanoseconds could hold.
TEST(BreadthTest, ExtremeStamps) {
  struct Row {
    uint64_t stamp;
    int64_t target;  // the bar time the window ends at
    int64_t observed;  // seconds of ObservedAt; 0: refused with `reason`
    std::string reason;
  };
  // 9223372036854775807 is read as milliseconds, which is about 9223372036854775 seconds and far
  // past the window at 1700000000. One more is past kTimeLimit and is refused before it is read.
  const Row rows[] = {
      {9246182400, 9246182400, 9246182400, ""},                   // 2263-01-01, in seconds
      {9999999999, 9999999999, 9999999999, ""},                   // the last stamp read as seconds
      {10000000000000, 10000000000, 10000000000, ""},             // 2286, in milliseconds
      {253402300799000, common::kLastInstantSecond, common::kLastInstantSecond, ""},
      {9223372036854775807, 1700000000, 0, "snapshot observation is outside the target bar window"},
      {9223372036854775808u, 1700000000, 0, "snapshot time is zero or outside the supported range"},
  };
  for (const Row& row : rows) {
    auto f = over(R"({"time":)" + std::to_string(row.stamp) + R"(,"up_all":1,"down_all":2})");
    dc::BreadthQuery q = breadthQuery();
    // The window is rebuilt to end at the row's target, so each accepted stamp lands on the
    // window's last second.
    q.Times = {at(row.target)};
    q.TargetTime = at(row.target);
    q.ObservationFrom = at(row.target - 60);
    q.ObservationThrough = at(row.target);
    auto got = f.adapter->Breadth(Context::Background(), q);
    // An observed value of zero marks a row that must be refused, so that row skips the success
    // checks.
    if (row.observed == 0) {
      ASSERT_FALSE(got) << row.stamp;
      expectCapability(got.error(), "DC-MARKET-BREADTH", "Breadth", row.reason);
      continue;
    }
    ASSERT_TRUE(got) << row.stamp << ": " << got.error().Message();
    EXPECT_EQ((*got)[0].ObservedAt.Seconds, row.observed) << row.stamp;
  }
}

TEST(BreadthTest, DispatchFailureBecomesTheReason) {
  // Every request fails at the transport level, so the reason comes from dispatch rather than from
  // the adapter's own checks.
  HttpStation down(testing::sampleBars(1), 2,
                   [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  CapabilityAdapter adapter(*Client::NewClient({down.Address()}));
  auto got = adapter.Breadth(Context::Background(), breadthQuery());
  ASSERT_FALSE(got);
  const dc::Error* detail = common::As<dc::Error>(got.error());
  ASSERT_NE(detail, nullptr);
  // Only the wrapping is checked, because the dispatch text is not fixed by the adapter.
  EXPECT_FALSE(detail->Reason.empty());
  EXPECT_TRUE(common::Is(got.error(), dc::ErrUnavailable));
}

TEST(BreadthTest, TcpFaceReadsTheCountsOfTheSnapshot) {
  ::setenv("FORMULA_DATAHOST_KEY_LABELS", TcpStation::labelsEnv().c_str(), 1);
  std::string body;
  dhproto::AppendUint(body, 1, 1699999990);
  dhproto::AppendUint(body, 66, 7);
  dhproto::AppendUint(body, 67, 9);
  // Only "/dh/s" gets the body. Any other function gets an empty reply.
  TcpStation station(testing::sampleBars(1), 2,
                     [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
                       link.Reply(req.sequence, req.function == "/dh/s" ? body : std::string());
                     });
  CapabilityAdapter adapter(*Client::NewClient({station.Address()}));
  auto got = adapter.Breadth(Context::Background(), breadthQuery());
  ASSERT_TRUE(got) << got.error().Message();
  // The counts come out of the binary body as 7 and 9, so the binary decode reaches the same reply
  // fields as JSON.
  EXPECT_EQ((*got)[0].AdvanceCount, 7);
  EXPECT_EQ((*got)[0].DeclineCount, 9);

  // Without the counts the snapshot is refused rather than read as zero.
  body.clear();
  dhproto::AppendUint(body, 1, 1699999990);
  got = adapter.Breadth(Context::Background(), breadthQuery());
  ASSERT_FALSE(got);
  expectCapability(got.error(), "DC-MARKET-BREADTH", "Breadth", "snapshot is missing time, up_all, or down_all");
}

TEST(ReadinessTest, MatchesTheTrimmedMarket) {
  // The matching code is " sh " with a string trading day, and the query asks for "SH", so
  // trimming, case and flexible numbers are all exercised.
  auto f = over(R"({"timestamp":1700000000123,"markets":[{"code":"sz","tradingday":20231114},)"
                R"({"code":" sh ","tradingday":"20231115"}]})");
  auto got = f.adapter->Readiness(Context::Background(), dc::ReadinessQuery{.Market = "SH"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(f.station->LastBody(), R"({"reserved":0})");
  EXPECT_EQ(got->ObservedAt, dc::Instant::UnixMilli(1700000000123).Local());
  EXPECT_EQ(got->TradingDay, std::optional<uint32_t>(20231115));
  EXPECT_TRUE(got->Initialized);
  // Readiness never sets the last successful bar time.
  EXPECT_FALSE(got->LastSuccessfulBarTime);

  // A zero trading day is reported as zero, not refused, and it only clears Initialized.
  auto zero = over(R"({"timestamp":1700000000,"markets":[{"code":"sh","tradingday":0}]})");
  got = zero.adapter->Readiness(Context::Background(), dc::ReadinessQuery{.Market = "sh"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->TradingDay, std::optional<uint32_t>(0));
  EXPECT_FALSE(got->Initialized);
}

TEST(ReadinessTest, Failures) {
  struct Row {
    std::string market;
    std::string reply;
    int64_t asOf;
    std::string reason;
  };
  const std::string ok = R"("markets":[{"code":"sh","tradingday":1}])";
  // Each row passes every check before the one it targets, so the reason shows the order of the
  // checks.
  const Row rows[] = {
      {"  ", "{}", 0, "market is required"},
      {"sh", "{" + ok + "}", 0, "server timestamp is missing or zero"},
      {"sh", R"({"timestamp":0,)" + ok + "}", 0, "server timestamp is missing or zero"},
      {"sh", R"({"timestamp":9223372036854775808,)" + ok + "}", 0, "server timestamp is outside the supported range"},
      {"sh", R"({"timestamp":1700000000,)" + ok + "}", 1699999999,
       "server observation is after the requested asOf upper bound"},
      {"sh", R"({"timestamp":1700000000,"markets":[]})", 0, "server markets are missing or empty"},
      {"sh", R"({"timestamp":1700000000,"markets":[{"code":" ","tradingday":1}]})", 0, "server market code is missing"},
      // Entries after the match are still checked.
      {"sh", R"({"timestamp":1700000000,"markets":[{"code":"sh","tradingday":1},{"code":"SZ"}]})", 0,
       "server market tradingday is missing for sz"},
      {"sh", R"({"timestamp":1700000000,"markets":[{"code":"sh","tradingday":1},{"code":" sh","tradingday":2}]})", 0,
       "server returned duplicate market sh"},
      {"bj", R"({"timestamp":1700000000,)" + ok + "}", 0, "market is absent from the server response"},
  };
  for (const Row& row : rows) {
    auto f = over(row.reply);
    dc::ReadinessQuery q{.Market = row.market};
    if (row.asOf != 0) q.AsOf = at(row.asOf);
    auto got = f.adapter->Readiness(Context::Background(), q);
    ASSERT_FALSE(got) << row.reply;
    expectCapability(got.error(), "DC-PROVIDER-READINESS", "Readiness", row.reason);
  }
}

TEST(ReadinessTest, ExtremeStamps) {
  struct Row {
    std::string stamp;
    int64_t asOf;      // 0: none
    int64_t observed;  // seconds of ObservedAt; 0: refused with `reason`
    std::string reason;
  };
  const Row rows[] = {
      {"9223372037", 0, 9223372037, ""},  // past 2262 in seconds
      {"9999999999", 0, 9999999999, ""},
      {"253402300799000", common::kLastInstantSecond, common::kLastInstantSecond, ""},
      {"9223372036854775807", 0, 9223372036854775, ""},
      {"9223372036854775807", common::kLastInstantSecond, 0, "server observation is after the requested asOf upper bound"},
      {"9223372036854775808", 0, 0, "server timestamp is outside the supported range"},
      {"18446744073709551615", 0, 0, "server timestamp is outside the supported range"},
  };
  for (const Row& row : rows) {
    auto f = over(R"({"timestamp":)" + row.stamp + R"(,"markets":[{"code":"sh","tradingday":20240102}]})");
    dc::ReadinessQuery q{.Market = "sh"};
    if (row.asOf != 0) q.AsOf = at(row.asOf);
    auto got = f.adapter->Readiness(Context::Background(), q);
    if (row.observed == 0) {
      ASSERT_FALSE(got) << row.stamp;
      expectCapability(got.error(), "DC-PROVIDER-READINESS", "Readiness", row.reason);
      continue;
    }
    ASSERT_TRUE(got) << row.stamp << ": " << got.error().Message();
    EXPECT_EQ(got->ObservedAt.Seconds, row.observed) << row.stamp;
  }
}

// The request tests show security "600000" sent as "sh600000".
dc::DerivativeBarQuery derivativeQuery(std::string field, std::vector<dc::Instant> times) {
  return dc::DerivativeBarQuery{.Security = "600000", .Period = "day", .Field = std::move(field),
                                .Times = std::move(times)};
}

TEST(DerivativeFieldTest, QueryChecksFailBeforeAnyRequest) {
  auto f = over("{}");
  struct Row {
    dc::DerivativeBarQuery query;
    std::string reason;
  };
  std::vector<dc::Instant> many;
  // 1025 daily times is one more than the limit.
  for (int i = 0; i < 1025; ++i) many.push_back(at(1700000000 + i * 86400LL));
  Row rows[] = {
      {derivativeQuery("short-sale-volume", {}), "the audited DC protocol has no Hong Kong short-sale field"},
      {derivativeQuery("Open-Interest", {at(1)}), "unsupported derivative field"},
      {derivativeQuery("open-interest", many), "requested time count exceeds the DataHost bar limit of 1024"},
      {derivativeQuery("open-interest", {at(100), at(200), {}}), "requested time 2 is outside the supported range"},
      {derivativeQuery("open-interest", {at(-5)}), "requested time 0 is outside the supported range"},
      {derivativeQuery("settlement-price", {at(100), at(100)}), "requested times must be strictly increasing"},
  };
  // Two instants within one second are one bar to the station.
  dc::Instant sameSecond = at(100);
  sameSecond.Nanos = 500'000'000;
  rows[5].query.Times[1] = sameSecond;
  rows[0].query.Security = "";  // the field is refused before the security is looked at
  for (const Row& row : rows) {
    auto got = f.adapter->DerivativeField(Context::Background(), row.query);
    ASSERT_FALSE(got) << row.reason;
    expectCapability(got.error(), "DC-DERIVATIVE-BAR", row.query.Field, row.reason);
  }
  auto badPeriod = derivativeQuery("open-interest", {at(1)});
  badPeriod.Period = "2m";
  auto got = f.adapter->DerivativeField(Context::Background(), badPeriod);
  ASSERT_FALSE(got);
  // The reason is taken unchanged from the period normalization.
  EXPECT_EQ(common::As<dc::Error>(got.error())->Reason, R"(unsupported bar period "2m")");

  // Even a valid empty query makes no request.
  auto none = f.adapter->DerivativeField(Context::Background(), derivativeQuery("open-interest", {}));
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(f.station->Hits(), 0);
}

// Requested times are sent as milliseconds: those past the year 9999 are refused, every other
// one reaches the station as it is.
TEST(DerivativeFieldTest, ExtremeRequestedTimes) {
  struct Row {
    int64_t seconds;
    std::string leftTime;  // empty: refused before any request
  };
  // Only values below zero or past kLastInstantSecond are refused, and each is the only time, so
  // the reason always names index 0.
  const Row rows[] = {
      {common::kFirstInstantSecond, ""},
      {-9214560000, ""},                      // 1678-01-01
      {9246182400, "9246182400000"},          // 2263-01-01
      {common::kLastInstantSecond, "253402300799000"},
      {common::kLastInstantSecond + 1, ""},   // 10000-01-01
      {INT64_MAX / 1000 + 1, ""},             // whose milliseconds leave 64 bits
  };
  for (const Row& row : rows) {
    auto f = over("{}");
    // The "{}" reply has no bars, so every accepted time ends with the all-missing error after its
    // request has been sent.
    auto got = f.adapter->DerivativeField(Context::Background(), derivativeQuery("open-interest", {at(row.seconds)}));
    ASSERT_FALSE(got);
    if (row.leftTime.empty()) {
      expectCapability(got.error(), "DC-DERIVATIVE-BAR", "open-interest", "requested time 0 is outside the supported range");
      EXPECT_EQ(f.station->Hits(), 0) << row.seconds;
    } else {
      expectCapability(got.error(), "DC-DERIVATIVE-BAR", "open-interest", "open_interest is missing for all requested times");
      EXPECT_NE(f.station->LastBody().find(R"("left_time":)" + row.leftTime + ","), std::string::npos)
          << f.station->LastBody();
    }
  }
}

TEST(DerivativeFieldTest, ReadsBothZonesInRequestOrder) {
  // Day bars as dates on the left at precision 2, one live bar in milliseconds on the right at
  // precision 3; the second day has no settlement price.
  auto f = over(R"({"left_pdp":2,"right_pdp":3,)"
                R"("left_datas":[{"time":20240102,"open_interest":10,"settle_price":123456},)"
                R"({"time":20240103,"open_interest":"11"}],)"
                R"("right_datas":[{"time":1704326400000,"open_interest":12,"settle_price":"7000"}]})");
  // The first two times match the two dates, the third matches no bar in either zone, and the
  // fourth matches the live bar's milliseconds.
  const std::vector<dc::Instant> times = {at(1704153600), at(1704240000), at(1704283200), at(1704326400)};
  auto settle = f.adapter->DerivativeField(Context::Background(), derivativeQuery("settlement-price", times));
  ASSERT_TRUE(settle) << settle.error().Message();
  // left_time is the last time in milliseconds. left_count is the minimum 50 although only four
  // times were asked for.
  EXPECT_EQ(f.station->LastBody(),
            R"({"adjust":0,"adjust_time":0,"freq_multiple":1,"frequency":2,"left_count":50,"left_time":1704326400000,)"
            R"("right_count":0,"right_end":10596207065000,"right_time":0,"sec":"sh600000"})");
  ASSERT_EQ(settle->size(), 2u);
  EXPECT_EQ((*settle)[0].Time, times[0]);
  // 123456 / 10^2 with the left precision of 2.
  EXPECT_DOUBLE_EQ((*settle)[0].Value, 1234.56);
  EXPECT_EQ((*settle)[1].Time, times[3]);
  // 7000 / 10^3 with the right precision of 3.
  EXPECT_DOUBLE_EQ((*settle)[1].Value, 7.0);

  auto oi = f.adapter->DerivativeField(Context::Background(), derivativeQuery("open-interest", times));
  ASSERT_TRUE(oi) << oi.error().Message();
  // The second day has open interest though it has no settle price, so only the third time is
  // missing. The string "11" is read as 11.
  ASSERT_EQ(oi->size(), 3u);
  EXPECT_EQ((*oi)[1].Value, 11);
  EXPECT_EQ((*oi)[2].Value, 12);
}

TEST(DerivativeFieldTest, RequestCarriesTheMinutePeriodAndCount) {
  auto f = over(R"({"left_datas":[{"time":1704153600,"open_interest":1}]})");
  std::vector<dc::Instant> times;
  // Sixty quarter-hour times ending at 1704153600. Their count is above the minimum, so left_count
  // is 60.
  for (int i = 0; i < 60; ++i) times.push_back(at(1704153600 - (59 - i) * 900LL));
  auto query = derivativeQuery("open-interest", times);
  query.Period = " 15M ";
  // " 15M " is trimmed and case-folded into frequency 1 with multiple 15.
  auto got = f.adapter->DerivativeField(Context::Background(), query);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(f.station->LastBody(),
            R"({"adjust":0,"adjust_time":0,"freq_multiple":15,"frequency":1,"left_count":60,"left_time":1704153600000,)"
            R"("right_count":0,"right_end":10596207065000,"right_time":0,"sec":"sh600000"})");
}

TEST(DerivativeFieldTest, AnswerChecks) {
  struct Row {
    std::string reply;
    std::string reason;
  };
  // The rows test a left precision of 9, a non-empty right zone at 12, order and repeats, a date
  // that does not exist, a settle price that is absent, and a bar on another day.
  const Row rows[] = {
      {R"({"left_pdp":9,"left_datas":[{"time":20240102,"settle_price":1}]})", "invalid price precision"},
      {R"({"right_pdp":12,"left_pdp":2,"left_datas":[{"time":20240102,"settle_price":1}],"right_datas":[{"time":20240103}]})",
       "invalid price precision"},
      {R"({"left_datas":[{"time":20240103,"settle_price":1},{"time":20240102,"settle_price":1}]})",
       "DataHost returned duplicate or unordered derivative bar times within a data zone"},
      // The same day once as a date and once in seconds.
      {R"({"left_datas":[{"time":20240102,"settle_price":1},{"time":1704153600,"settle_price":1}]})",
       "DataHost returned duplicate or unordered derivative bar times within a data zone"},
      {R"({"left_datas":[{"time":20240102,"settle_price":1}],"right_datas":[{"time":1704153600000,"settle_price":1}]})",
       "DataHost returned duplicate derivative bar times across data zones"},
      // An unordered live zone is named as such even though it also repeats a historical time.
      {R"({"left_datas":[{"time":20240102}],"right_datas":[{"time":20240103},{"time":20240102}]})",
       "DataHost returned duplicate or unordered derivative bar times within a data zone"},
      {R"({"left_datas":[{"time":20240231,"settle_price":1}]})", "invalid DataHost bar date 20240231"},
      {R"({"left_datas":[{"time":20240102,"open_interest":5}]})", "settle_price is missing for all requested times"},
      {R"({"left_datas":[{"time":20240103,"settle_price":5}]})", "settle_price is missing for all requested times"},
  };
  for (const Row& row : rows) {
    auto f = over(row.reply);
    auto got = f.adapter->DerivativeField(Context::Background(), derivativeQuery("settlement-price", {at(1704153600)}));
    ASSERT_FALSE(got) << row.reply;
    expectCapability(got.error(), "DC-DERIVATIVE-BAR", "settlement-price", row.reason);
  }
  // A zone without points may carry any precision.
  auto f = over(R"({"left_pdp":9,"right_pdp":1,"right_datas":[{"time":20240102,"settle_price":15}]})");
  auto got = f.adapter->DerivativeField(Context::Background(), derivativeQuery("settlement-price", {at(1704153600)}));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_DOUBLE_EQ((*got)[0].Value, 1.5);
  // The bar has a settle price only, so asking for open interest finds nothing.
  auto oi = over(R"({"left_datas":[{"time":20240102,"settle_price":5}]})");
  got = oi.adapter->DerivativeField(Context::Background(), derivativeQuery("open-interest", {at(1704153600)}));
  ASSERT_FALSE(got);
  EXPECT_EQ(common::As<dc::Error>(got.error())->Reason, "open_interest is missing for all requested times");
}

TEST(DerivativeFieldTest, KlineOfTheTcpFace) {
  dhproto::KlineResponse in;
  // The Has flags decide which optional fields appear in the output. The live bar carries neither,
  // so it keeps only its time.
  in.Historical = {dhproto::Bar{.Time = 20240102, .OpenInterest = 3, .HasOpenInterest = true},
                   dhproto::Bar{.Time = 20240103, .SettlePrice = 250, .HasSettlePrice = true}};
  in.HistoricalScale = 2;
  in.HasHistoricalScale = true;
  in.Live = {dhproto::Bar{.Time = 1704326400000}};
  in.LiveScale = 4;
  const dhKlineDerivative out = klineDerivativeFromDH(in);
  EXPECT_EQ(out.LeftPDP.Value, 2u);
  EXPECT_EQ(out.RightPDP.Value, 4u);
  ASSERT_EQ(out.LeftDatas.size(), 2u);
  EXPECT_EQ(out.LeftDatas[0].Time.Value, 20240102u);
  ASSERT_TRUE(out.LeftDatas[0].OpenInterest);
  EXPECT_EQ(out.LeftDatas[0].OpenInterest->Value, 3u);
  EXPECT_FALSE(out.LeftDatas[0].SettlePrice);
  EXPECT_FALSE(out.LeftDatas[1].OpenInterest);
  ASSERT_TRUE(out.LeftDatas[1].SettlePrice);
  EXPECT_EQ(out.LeftDatas[1].SettlePrice->Value, 250);
  ASSERT_EQ(out.RightDatas.size(), 1u);
  EXPECT_EQ(out.RightDatas[0].Time.Value, 1704326400000u);
  EXPECT_FALSE(out.RightDatas[0].OpenInterest || out.RightDatas[0].SettlePrice);
}

}  // namespace
}  // namespace datahost
