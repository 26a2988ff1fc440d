// toolrelay's datafeed actions over a generation of reference files written by the test, and
// its station status, probe and calendar actions against stand-in stations on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "datahost/client/datahost/testing/stations.h"
#include "reference/blocks/blocks_fixture.h"
#include "reference/testing/fixture.h"
#include "tests/relay.h"

namespace {

using datahost::testing::HttpStation;

TEST(DatafeedReferenceTest, ActionsOverAPublishedGeneration) {
  reftest::TempDir root("e2eref");
  reftest::Generation g(root.Path(), "g7");
  blockstest::Write(g, blockstest::Sample());
  g.Calendar({"20240101", "20240105"});
  reftest::SampleCodeTable(g, {{"sh600000", "浦发银行", "PFYH", "sh", "A"}});
  reftest::SampleCorporateActions(g);
  g.Publish();
  const std::string files = R"({"files":")" + root.Path() + R"(",)";
  const auto r = e2e::Serve({
      {.Fn = "datafeed.members", .Payload = files + R"("blockName":"人工智能"})"},
      {.Fn = "datafeed.classify", .Payload = files + R"("security":"sh600001","dimension":"industry:csrc:3"})"},
      {.Fn = "datafeed.search", .Payload = files + R"("query":"PFYH"})"},
      {.Fn = "datafeed.calendar", .Payload = files + R"("date":"2024-01-05"})"},
      {.Fn = "datafeed.shareChange", .Payload = files + R"("security":"sh600000","asOf":"2024-01-02"})"},
      {.Fn = "datafeed.dividends", .Payload = files + R"("security":"sh600000"})"},
  });
  ASSERT_TRUE(r[0].OK) << r[0].line;
  EXPECT_NE(r[0].Value.find(R"("generation":"g7","members":["sh600001","sh600001","sz000001"]})"), std::string::npos) << r[0].Value;
  EXPECT_EQ(r[1].Code, 2) << r[1].line;
  ASSERT_TRUE(r[2].OK) << r[2].line;
  EXPECT_NE(r[2].Value.find(R"("code":"sh600000")"), std::string::npos) << r[2].Value;
  ASSERT_TRUE(r[3].OK) << r[3].line;
  EXPECT_NE(r[3].Value.find(R"("isTrading":false)"), std::string::npos) << r[3].Value;
  EXPECT_EQ(r[4].Code, 7) << r[4].line;
  EXPECT_NE(r[4].Message.find("no share structure for sh600000 as of 2024-01-02"), std::string::npos) << r[4].line;
  ASSERT_TRUE(r[5].OK) << r[5].line;
  EXPECT_NE(r[5].Value.find(R"("sourceFile":"xrxd.db3","actions":[])"), std::string::npos) << r[5].Value;
}

TEST(DatafeedReferenceTest, StationActions) {
  HttpStation station({}, 2, [](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/dh/tradingday") return res.set_content(R"({"date":[20240304]})", "application/json");
    res.set_content(R"({"datas":[{"market":"sz","tradingday":20240304},{"market":"sh","tradingday":20240304}]})",
                    "application/json");
  });
  const std::string stations = R"({"stations":[")" + station.Address() + R"("])";
  const auto r = e2e::Serve({
      {.Fn = "datafeed.status", .Payload = stations + "}"},
      {.Fn = "datafeed.probe", .Payload = stations + "}"},
      {.Fn = "datafeed.stations", .Payload = stations + "}"},
      {.Fn = "datafeed.tradingDay", .Payload = stations + R"(,"security":"sh600000","offset":1})"},
      {.Fn = "datafeed.probe", .Payload = R"({"stations":["tcp://127.0.0.1:1"]})"},
  });
  ASSERT_TRUE(r[0].OK) << r[0].line;
  EXPECT_EQ(r[0].Value, R"([{"Market":"sh","TradingDay":20240304},{"Market":"sz","TradingDay":20240304}])");
  ASSERT_TRUE(r[1].OK) << r[1].line;
  EXPECT_NE(r[1].Value.find(R"("Error":""}])"), std::string::npos) << r[1].Value;
  ASSERT_TRUE(r[2].OK) << r[2].line;
  EXPECT_NE(r[2].Value.find(R"("measured":true)"), std::string::npos) << r[2].Value;
  ASSERT_TRUE(r[3].OK) << r[3].line;
  EXPECT_EQ(r[3].Value, R"({"offset":1,"security":"sh600000","tradingDay":"2024-03-04T00:00:00Z"})");
  EXPECT_EQ(r[4].Code, 7) << r[4].line;
  EXPECT_EQ(r[4].Message, "全部 0 个站点都不可达");
}

}  // namespace
