/*
 * Tests the six reference actions against a generation named g1, built in a temporary directory
 * for each test. CodesAndAnswers runs a table of payloads and checks the reply code (0 success, 2
 * usage, 7 upstream) plus a substring of the message or value. MissingGenerationCodes points the
 * actions at a root with nothing published, and then at a root whose pointer names an absent
 * generation, and checks that the block actions and the file-store actions report different codes.
 */
#include "datahost/client/actions/reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "reference/blocks/blocks_fixture.h"
#include "reference/testing/fixture.h"

namespace datafeedactions {
namespace {

using Handler = hostapi::Response (*)(hostapi::Engine&, const hostapi::Request&);

const std::string kFilesMissing = "缺少 files（代次根目录；这几路的数据在代次文件里，不走站点）";

class ReferenceActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The calendar list holds non-trading dates: the replies show 2024-01-05 with isTrading false,
    // and the window from 2024-01-03 lists 01-01 and 01-05 as nonTradingDates.
    reftest::Generation g(dir_.Path(), "g1");
    blockstest::Write(g, blockstest::Sample());
    g.Calendar({"20240101", "20240105"});
    reftest::SampleCodeTable(g, {{"sh600000", "浦发银行", "PFYH", "sh", "A"}, {"sh600001", "邯郸钢铁", "HDGT", "sh", "A"}});
    reftest::Db db = reftest::SampleCorporateActions(g);
    // The description is stored with surrounding spaces; the dividends case expects "cash", so the
    // reply carries it trimmed.
    db.Insert("INSERT INTO xrxd VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {{std::string("sh600000"), int64_t{20240301}, int64_t{1}, nullptr, 2.5, nullptr, nullptr,
                std::string(" cash ")}});
    // Effective 2023-01-01. An asOf in 2024 finds this row, while an asOf in 2022 finds none and
    // gets code 7.
    db.Insert("INSERT INTO share_change VALUES (?, ?, ?, ?, ?)",
              {{std::string("sh600000"), int64_t{20230101}, int64_t{2}, int64_t{100}, int64_t{200}}});
    // Publishing makes g1 the current generation that the handlers open through the files root.
    g.Publish();
  }

  hostapi::Response call(Handler handler, const std::string& payload) {
    return handler(engine_, hostapi::Request{.Payload = payload});
  }
  // Yields the "files" key and value without braces, for splicing into a payload at "$F".
  std::string files() const { return R"("files":")" + dir_.Path() + R"(")"; }

  reftest::TempDir dir_{"refactions"};
  hostapi::Engine engine_;
};

struct Case {
  const char* name;
  Handler handler;
  std::string payload;  // "$F" stands for the files key of the fixture root
  int code;
  std::string contains;  // in the message for a failure, in the value for success
};

TEST_F(ReferenceActionsTest, CodesAndAnswers) {
  // Each case isolates one rule: decode rejects unknown keys, names are not trimmed before lookup,
  // a dimension is parsed case- and space-insensitively, and date wins over anchor.
  const Case cases[] = {
      {"members without block", datafeedMembers, R"({"files":""})", 2, "缺少 blockId 或 blockName"},
      {"members without files", datafeedMembers, R"({"files":"","blockId":1})", 2, kFilesMissing},
      {"members by name", datafeedMembers, R"({$F,"blockName":"人工智能"})", 0, R"("generation":"g1","members":["sh600001")"},
      {"members untrimmed name", datafeedMembers, R"({$F,"blockName":" 人工智能"})", 2, "lookup-block-by-name"},
      {"members own empty row", datafeedMembers, R"({$F,"blockName":"指数集"})", 0, R"("members":null)"},
      {"members empty industry", datafeedMembers, R"({$F,"blockName":"空行业"})", 0, R"("members":[])"},
      {"members rule block", datafeedMembers, R"({$F,"blockName":"规则组合"})", 7, "block-members"},
      {"members unknown key", datafeedMembers, R"({$F,"blockId":1,"nope":1})", 2, ""},
      {"classify without dimension", datafeedClassify, R"({$F,"security":"sh600001"})", 2, "unknown dimension"},
      {"classify csrc level 3", datafeedClassify, R"({$F,"security":"sh600001","dimension":"industry:csrc:3"})", 2,
       "two levels"},
      {"classify no security", datafeedClassify, R"({$F,"dimension":"concept"})", 2, "缺少 security"},
      {"classify concept", datafeedClassify, R"({$F,"security":"sh600001","dimension":" Concept "})", 0,
       R"("name":"人工智能","dimension":"concept")"},
      {"classify no match", datafeedClassify, R"({$F,"security":"sh999999","dimension":"concept"})", 0, "null"},
      {"dividends blank from", datafeedDividends, R"({$F,"security":"sh600000","from":"  "})", 2, "缺少 from"},
      {"dividends from after to", datafeedDividends,
       R"({$F,"security":"sh600000","from":"2024-06-01","to":"2024-01-01"})", 2, "from must not be after to"},
      {"dividends", datafeedDividends, R"({$F,"security":"sh600000","from":"2024-01-01T00:00:00+08:00"})", 0,
       R"("cashDividendRatio":2.5,"description":"cash")"},
      {"share change without asOf", datafeedShareChange, R"({"security":"sh600000","files":"/nonexistent"})", 2,
       "缺少 asOf（股本按观测日期问，默认成今天会让回测用上未来的股本）"},
      {"share change", datafeedShareChange, R"({$F,"security":"sh600000","asOf":"2024-01-02T00:00:00+08:00"})", 0,
       R"("asOf":"2024-01-02T00:00:00+08:00","effectiveDate":"2023-01-01T00:00:00Z")"},
      {"share change before any", datafeedShareChange, R"({$F,"security":"sh600000","asOf":"2022-01-02T00:00:00Z"})",
       7, "no such reference record: no share structure for sh600000 as of 2022-01-02"},
      {"search limit 0", datafeedSearch, R"({$F,"query":"sh600","limit":0})", 0, R"("limit":20)"},
      {"search negative offset", datafeedSearch, R"({$F,"query":"sh600","offset":-1})", 2, "invalid reference query"},
      {"calendar neither", datafeedCalendar, R"({$F})", 2, "缺少 date（查单日）或 anchor（查区间）"},
      {"calendar bad date", datafeedCalendar, R"({$F,"date":"2024/03/01"})", 2, "invalid reference query"},
      {"calendar date wins", datafeedCalendar, R"({$F,"date":"2024-01-05","anchor":"2024-01-01"})", 0,
       R"("date":"2024-01-05","isTrading":false)"},
      {"calendar window", datafeedCalendar, R"({$F,"anchor":"2024-01-03","days":5})", 0,
       R"("nonTradingDates":["2024-01-01","2024-01-05"])"},
      {"calendar without files", datafeedCalendar, R"({"files":"  "})", 2, kFilesMissing},
  };
  for (const Case& c : cases) {
    std::string payload = c.payload;
    // Only the first "$F" is replaced, which is enough because each payload uses it at most once.
    if (auto at = payload.find("$F"); at != std::string::npos) payload.replace(at, 2, files());
    hostapi::Response r = call(c.handler, payload);
    EXPECT_EQ(r.Code, c.code) << c.name << ": " << r.Message << r.Value;
    // An empty contains always matches, so "members unknown key" checks only the code.
    const std::string& text = c.code == 0 ? r.Value : r.Message;
    EXPECT_NE(text.find(c.contains), std::string::npos) << c.name << ": " << text;
  }
}

// The block actions keep the missing file as the cause (a caller's wrong root), the file-store
// actions only see "no generation" (an upstream state).
TEST_F(ReferenceActionsTest, MissingGenerationCodes) {
  // Nothing is published here, so there is no current generation to resolve.
  reftest::TempDir empty("refempty");
  const std::string noCurrent = R"("files":")" + empty.Path() + R"(")";
  EXPECT_EQ(call(datafeedMembers, "{" + noCurrent + R"(,"blockId":1})").Code, 2);
  // The members call leaves a generations directory under the empty root.
  EXPECT_TRUE(std::filesystem::is_directory(empty.Path() + "/generations"));
  EXPECT_EQ(call(datafeedClassify, "{" + noCurrent + R"(,"security":"sh600001","dimension":"concept"})").Code, 2);
  EXPECT_EQ(call(datafeedSearch, "{" + noCurrent + R"(,"query":"sh"})").Code, 7);
  EXPECT_EQ(call(datafeedCalendar, "{" + noCurrent + R"(,"date":"2024-01-02"})").Code, 7);

  // The pointer now names generation "gone", which does not exist. Members keeps that cause with
  // code 2, while share change reports the upstream "no market file generation" text with code 7.
  reftest::WritePointer(empty.Path(), "gone\n");
  hostapi::Response members = call(datafeedMembers, "{" + noCurrent + R"(,"blockId":1})");
  EXPECT_EQ(members.Code, 2);
  EXPECT_NE(members.Message.find("blocks: resolve generation: published generation gone is missing"),
            std::string::npos)
      << members.Message;
  hostapi::Response share =
      call(datafeedShareChange, "{" + noCurrent + R"(,"security":"sh600000","asOf":"2024-01-02"})");
  EXPECT_EQ(share.Code, 7);
  // rfind with position 0 checks that the message starts with this text.
  EXPECT_EQ(share.Message.rfind("no market file generation has been published: ", 0), 0u) << share.Message;
}

}  // namespace
}  // namespace datafeedactions
