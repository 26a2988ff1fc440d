// toolrelay's datafeed actions over a generation of reference files written by the test, and
// its station status, probe and calendar actions against stand-in stations on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "datahost/client/datahost/testing/stations.h"
#include "reference/blocks/blocks_fixture.h"
#include "reference/testing/fixture.h"
#include "tests/process.h"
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

// A published generation of the sample files under its own root.
void publishSample(const reftest::Generation& g) {
  blockstest::Write(g, blockstest::Sample());
  g.Calendar({"20240101"});
  reftest::SampleCodeTable(g, {{"sh600000", "浦发银行", "PFYH", "sh", "A"}});
  reftest::SampleCorporateActions(g);
  g.Publish();
}

// Files of a reference root that are no files to read: a FIFO, a device, a symbolic link that
// loops, or nothing at all. Each is refused at once with code 7 and the file's path, and the
// next frame is served; opening a FIFO used to wait for a writer forever, with every later
// frame behind it.
TEST(DatafeedReferenceTest, FilesThatAreNoFilesAreRefusedAtOnce) {
  reftest::TempDir tmp("e2ehostile");
  struct Action {
    std::string file;
    std::string fn;
    std::string args;
  };
  const Action actions[] = {
      {"CURRENT", "datafeed.calendar", R"("date":"2024-01-02")"},
      {"notrade_day.txt", "datafeed.calendar", R"("date":"2024-01-02")"},
      {"xrxd.db3", "datafeed.dividends", R"("security":"sh600000")"},
      {"CodeTable.db3", "datafeed.search", R"("query":"PFYH")"},
      {"latest_blocks.db3", "datafeed.members", R"("blockName":"人工智能")"},
      {"SysBlocks.xml", "datafeed.classify", R"("security":"sh600001","dimension":"concept")"},
  };
  struct Kind {
    std::string name;
    std::string reason;
    std::function<void(const std::string&)> make;
  };
  const Kind kinds[] = {
      {"fifo", "not a regular file", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"device", "not a regular file", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
      {"loop", "Too many levels of symbolic links",
       [](const std::string& path) {
         ASSERT_EQ(::symlink((path + ".b").c_str(), path.c_str()), 0);
         ASSERT_EQ(::symlink(path.c_str(), (path + ".b").c_str()), 0);
       }},
      {"missing", "No such file or directory", [](const std::string&) {}},
  };
  e2e::Child relay(TOOLRELAY_PATH, {});
  uint64_t id = 0;
  for (const Kind& kind : kinds) {
    for (const Action& action : actions) {
      // A missing pointer, calendar, code table or SysBlocks.xml has messages of its own.
      if (kind.name == "missing" && action.file != "xrxd.db3" && action.file != "latest_blocks.db3") continue;
      const std::string what = kind.name + " " + action.file;
      const std::string root = tmp.Path() + "/" + kind.name + "-" + action.file;
      reftest::Generation g(root, "g1");
      publishSample(g);
      const std::string path = action.file == "CURRENT" ? root + "/generations/CURRENT" : g.File(action.file);
      reftest::RemoveAll(path);
      kind.make(path);

      e2e::Frame frame{.ID = ++id,
                       .Fn = action.fn,
                       .Payload = R"({"files":")" + root + R"(","timeoutMs":1000,)" + action.args + "}"};
      relay.Write(*common::json::Encode(frame) + "\n");
      // Within the call's deadline (1 s and the 5 s added to every call) and a margin.
      const std::optional<std::string> line = relay.ReadLine(std::chrono::seconds(11));
      ASSERT_TRUE(line.has_value()) << what << ": no answer";
      e2e::Reply reply;
      ASSERT_TRUE(common::json::Decode(*line, reply, common::json::Policy::kStrict)) << *line;
      EXPECT_EQ(reply.Code, 7) << what << ": " << *line;
      EXPECT_NE(reply.Message.find(path + ": " + kind.reason), std::string::npos) << what << ": " << *line;
    }
  }
  EXPECT_EQ(relay.CloseAndWait(), 0);
}

// A row holding more than a cell may hold is refused at once, before it is copied into a reply;
// read whole, a 90 MB text took tens of seconds and half a gigabyte.
TEST(DatafeedReferenceTest, ARowPastTheCellBoundIsRefused) {
  reftest::TempDir root("e2erow");
  reftest::Generation g(root.Path(), "g1");
  reftest::Db db = reftest::SampleCorporateActions(g);
  db.Insert("INSERT INTO xrxd VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
            {{"sh600000", int64_t{20230719}, int64_t{1}, nullptr, 3.2, nullptr, nullptr, std::string(2 << 20, 'd')}});
  g.Publish();
  const auto r = e2e::Serve({
      {.Fn = "datafeed.dividends", .Payload = R"({"files":")" + root.Path() + R"(","security":"sh600000","timeoutMs":1})"},
  });
  EXPECT_EQ(r[0].Code, 7) << r[0].line.substr(0, 300);
  EXPECT_EQ(r[0].Message, "read xrxd.db3: string or blob too big: a cell holds at most 1048576 bytes");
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
