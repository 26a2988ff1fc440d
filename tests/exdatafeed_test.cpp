// The exdatafeed actions through toolrelay: its second names reach the same handlers as the
// market-data and research actions, and its probe reports on every route, against stand-in
// stations and research services on 127.0.0.1 and a vault directory of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "datahost/client/datahost/testing/stations.h"
#include "research/common/fake_service.h"
#include "tests/datafeed_serve.h"
#include "tests/relay.h"
#include "tests/vault_dir.h"

namespace {

using datahost::testing::HttpStation;
using e2e::Frame;
using e2e::kAssetKey;
using e2e::kSearchKey;
using e2e::Reply;
using research::testing::FakeService;

// The exact message that exdatafeed.quantresearch fails with under code 5, whatever its payload,
// and that the probe repeats as the quantresearch route's report; replies are compared with it
// word for word, so a change to the relay's text must be made here too.
const std::string kQuantResearch =
    "量化研究（quantresearch）这一路尚未落地：它依赖的 OSS 与 ORM 数据服务尚未就绪，排期在四路的最后。"
    "本动作显式失败，绝不返回伪零——调用方分不清「没有数据」和「这一路还不存在」";

// A station answering each path with its text, bars from the default list elsewhere.
HttpStation stationByPath(std::map<std::string, std::string> replies) {
  // The handler captures the reply map by value and renders the 60 default bars once, so the
  // station outlives the caller's map and every request costs only a lookup.
  return HttpStation(datahost::testing::sampleBars(60), 2,
                     [replies, bars = datahost::testing::klineJSON(datahost::testing::sampleBars(60), 2)](
                         const httplib::Request& req, httplib::Response& res) {
                       // Matching is on the exact request path: in the market test "/dh/s" gets
                       // the quote text and "/dh/m" the minute text, while any other path gets the
                       // default bars.
                       auto it = replies.find(req.path);
                       res.set_content(it == replies.end() ? bars : it->second, "application/json");
                     });
}

// A station that fails every request with 503 and holds no bars; it gives the datafeed route
// something unreachable and, through Hits(), shows whether a refused call ever tried the network.
HttpStation downStation() {
  return HttpStation({}, 2, [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_header("X-Err", "maintenance");
  });
}

// Served at "/dh/status" by the probe test's working station, so that station answers the datafeed
// probe even when a failing station is listed before it.
constexpr char kStatus[] = R"({"datas":[{"market":"sh","tradingday":20240304}]})";

class ExdatafeedTest : public e2e::VaultDirTest {
 protected:
  // The name given to VaultDirTest labels the test's own vault directory, whose variables
  // vaultEnv() returns.
  ExdatafeedTest() : VaultDirTest("exdatafeed-e2e") {}

  // The environment of a toolrelay whose default stations and data-asset service are the given
  // ones; the web-search service has no endpoint setting, so its route is always kept off the
  // network here by a missing key or user id.
  std::vector<std::string> env(const std::string& stations, const FakeService& asset, bool assetKey,
                               bool searchKey) const {
    // Starting from the vault variables keeps the relay's credentials inside the test's own
    // directory.
    std::vector<std::string> e = vaultEnv();
    // The data-asset service is the fake with prefix "/t", so its calls land at paths such as
    // "/t/search-tables". Each key, and the search user id, is set only when its flag asks for it;
    // otherwise the variable is present but empty, which the probe reports with code 6. The
    // station list is given in the plural variable and the singular one is blanked.
    e.insert(e.end(), {"VEXO_ASSET_ENDPOINT=" + asset.URL(),
                      "VEXO_ASSET_PREFIX=/t",
                      "VEXO_ASSET_EMBED_ENDPOINT=",
                      std::string("VEXO_ASSET_API_KEY=") + (assetKey ? kAssetKey : ""),
                      std::string("VEXO_SEARCH_API_KEY=") + (searchKey ? kSearchKey : ""),
                      std::string("VEXO_SEARCH_USER_ID=") + (searchKey ? "user-9" : ""),
                      "FORMULA_DATAHOST_BASE_URLS=" + stations,
                      "FORMULA_DATAHOST_BASE_URL=",
                      "FORMULA_DATAHOST_KEY_LABELS=" + datahost::testing::TcpStation::labelsEnv()});
    return e;
  }

  // Builds one probe entry in the relay's own field order, adding "message" only when there is
  // one; for example, report("datafeed", true, 0, "") gives
  // {"route":"datafeed","reachable":true,"code":0}. The message is JSON-encoded so that quotes and
  // Chinese text compare equal to the relay's output under plain string equality.
  static std::string report(const std::string& route, bool reachable, int code, const std::string& message) {
    std::string out = R"({"route":")" + route + R"(","reachable":)" + (reachable ? "true" : "false") +
                      R"(,"code":)" + std::to_string(code);
    if (!message.empty()) out += R"(,"message":)" + *common::json::Encode(message);
    return out + "}";
  }
};

// Every pair of frames must give the same reply, success or failure, word for word.
void expectPairsAlike(const std::vector<Reply>& replies) {
  // pairs() puts each original next to its alias, so an odd count means a frame or a reply went
  // missing.
  ASSERT_EQ(replies.size() % 2, 0u);
  for (size_t i = 0; i < replies.size(); i += 2) {
    const Reply& original = replies[i];
    const Reply& alias = replies[i + 1];
    EXPECT_EQ(alias.OK, original.OK) << original.line << "\n" << alias.line;
    EXPECT_EQ(alias.Code, original.Code) << original.line << "\n" << alias.line;
    EXPECT_EQ(alias.Message, original.Message) << original.line << "\n" << alias.line;
    EXPECT_EQ(alias.Value, original.Value) << original.line << "\n" << alias.line;
    // Value alone cannot show whether the field was present, so presence is compared separately.
    EXPECT_EQ(alias.Has("value"), original.Has("value")) << alias.line;
  }
}

// For each call it pushes the original and then its alias with the same payload, so reply 2k
// answers the original and reply 2k+1 the alias; aliases.at throws when a call's name is not in
// the map.
std::vector<Frame> pairs(const std::vector<std::pair<std::string, std::string>>& calls,
                         const std::map<std::string, std::string>& aliases) {
  std::vector<Frame> frames;
  for (const auto& [fn, payload] : calls) {
    frames.push_back(Frame{.Fn = fn, .Payload = payload});
    frames.push_back(Frame{.Fn = aliases.at(fn), .Payload = payload});
  }
  return frames;
}

TEST_F(ExdatafeedTest, MarketAliasesAnswerLikeTheirOriginals) {
  // The quote and minute paths get their own replies; the bars action gets the default 60 bars.
  HttpStation station = stationByPath(
      {{"/dh/s", R"({"time":1700000000,"pdp":2,"now":1234,"volume":123456})"},
       {"/dh/m", R"({"left_datas":[{"tradingday":20240105,"datas":[{"time":1704418200,"now":1234,"volume":5}]}],"left_pdp":2})"}});
  // A payload fragment that each call closes itself, pointing the action at the one working
  // station.
  const std::string stations = R"("stations":)" + e2e::stationsJSON({station.Address()});
  const std::map<std::string, std::string> aliases = {
      {"datafeed.bars", "exdatafeed.bars"}, {"datafeed.quote", "exdatafeed.quote"},
      {"datafeed.minute", "exdatafeed.minute"}};
  // Never called: it exists only so that env() has an asset endpoint to write.
  FakeService unused;
  // After pairing, replies 0 to 5 are the three calls that name the station, and replies 6 to 15
  // are five refusals: an empty payload, an unknown field with no stations, an unsupported period,
  // a blank security and two JSON values in one payload.
  const auto replies = e2e::Serve(
      pairs(
          {
              {"datafeed.bars", R"({"security":"600000","count":50,)" + stations + "}"},
              {"datafeed.quote", R"({"security":"600000",)" + stations + "}"},
              {"datafeed.minute", R"({"security":"600000",)" + stations + "}"},
              {"datafeed.bars", ""},
              {"datafeed.bars", R"({"security":"600000","extra":1})"},
              {"datafeed.bars", R"({"security":"600000","period":"2m",)" + stations + "}"},
              {"datafeed.quote", R"({"security":"  "})"},
              {"datafeed.minute", R"({"security":"600000"} {})"},
          },
          aliases),
      env(station.Address(), unused, false, false));
  expectPairsAlike(replies);
  for (size_t i = 0; i < 6; ++i) ASSERT_TRUE(replies[i].OK) << replies[i].line;
  // replies[1] is the alias of the bars call: the bare code "600000" comes back with the market
  // prefix as "sh600000".
  EXPECT_TRUE(replies[1].Value.starts_with(R"({"status":"connected","source":")" + station.Address() +
                                           R"(","security":"sh600000")"))
      << replies[1].Value;
  // The station's quote has now 1234 with pdp 2, which the relay reports as last 12.34.
  EXPECT_NE(replies[3].Value.find(R"("last":12.34)"), std::string::npos) << replies[3].Value;
  EXPECT_NE(replies[5].Value.find(R"("status":"ok")"), std::string::npos) << replies[5].Value;
  // Every refusal, on either name, is code 2.
  for (size_t i = 6; i < replies.size(); ++i) EXPECT_EQ(replies[i].Code, 2) << replies[i].line;
  EXPECT_EQ(replies[7].Message, "缺少 payload：这个动作的参数是一段 JSON 对象");
  EXPECT_EQ(replies[11].Message, "unsupported bar period \"2m\"");
  // Six hits are one request for each of the three successful calls on both names; none of the
  // refusals reaches the station.
  EXPECT_EQ(station.Hits(), 6);
}

TEST_F(ExdatafeedTest, ResearchAliasesAnswerLikeTheirOriginals) {
  FakeService svc;
  // Each research route gets a fixed reply at its own path, so a call that reaches the wrong path
  // shows up as a wrong reply.
  svc.AnswerAt("/t/search-tables", 200,
               R"({"success":true,"data":{"matches":[{"displayName":"利润表","tableName":"t1","score":1.5}]}})");
  svc.AnswerAt("/t/execute-sql", 200,
               R"({"success":true,"data":{"columns":["a"],"rows":[{"a": 1.0}],"executedSql":"select a"}})");
  svc.AnswerAt("/s", 200, R"({"results":[{"title":"T","url":"U","confidence":0.5}],"meta":{"provider":"p"}})");
  // Both fragments put the endpoint in the payload; each call finishes the JSON object with its
  // own fields.
  const std::string asset = R"({"endpoint":")" + svc.URL() + R"(","prefix":"/t",)";
  const std::string search = R"({"endpoint":")" + svc.URL("/s") + R"(",)";
  const std::map<std::string, std::string> aliases = {{"aiquery.tables", "exdatafeed.aiqueryTables"},
                                                      {"aiquery.sql", "exdatafeed.aiquerySql"},
                                                      {"aiquery.embed", "exdatafeed.aiqueryEmbed"},
                                                      {"websearch.search", "exdatafeed.websearch"}};
  // Both keys are set, and the empty station list keeps the market routes out of this test.
  const auto replies = e2e::Serve(pairs(
                                      {
                                          {"aiquery.tables", asset + R"("query":"利润","limit":3})"},
                                          {"aiquery.sql", asset + R"("statement":"select a from t"})"},
                                          {"websearch.search", search + R"("text":"新能源","maxResults":2})"},
                                          {"aiquery.sql", asset + R"("statement":"update t set a=1"})"},
                                          {"aiquery.embed", asset + R"("inputs":["a"]})"},
                                          {"aiquery.embed", asset + R"("inputs":[]})"},
                                          {"websearch.search", search + R"("text":"  "})"},
                                      },
                                      aliases),
                                  env("", svc, true, true));
  expectPairsAlike(replies);
  // The service's fields are renamed (tableName becomes TableKey), and the fields it did not send
  // come back as empty strings.
  EXPECT_EQ(replies[1].Value,
            R"([{"DisplayName":"利润表","TableKey":"t1","EntityType":"","Context":"","Score":1.5}])");
  // Rows become Records and executedSql becomes ExecutedSQL; Warnings is null when the service
  // sent none.
  EXPECT_EQ(replies[3].Value, R"({"Columns":["a"],"Records":[{"a":1.0}],"ExecutedSQL":"select a","Warnings":null})");
  EXPECT_TRUE(replies[5].Value.starts_with(R"({"Evidence":[{"Title":"T")")) << replies[5].Value;
  // replies[7] is the alias of the update statement: only one SELECT is accepted, and the message
  // quotes the verb it found.
  EXPECT_EQ(replies[7].Code, 2);
  EXPECT_EQ(replies[7].Message, "aiquery: invalid request: only a single SELECT statement is allowed, got \"update\"");
  // The embed call that has an input fails with code 5, while the one with an empty input list is
  // refused with code 2.
  EXPECT_EQ(replies[9].Code, 5);
  EXPECT_EQ(replies[11].Code, 2);
  EXPECT_EQ(replies[13].Message, "缺少 text");
  // Six requests are the tables, SQL and search calls on both names; the refused update, the two
  // embed calls and the blank search text reach no service.
  EXPECT_EQ(svc.Last().count, 6);
  // The user id set by env() travels as a header on the search request.
  EXPECT_EQ(svc.Header("X-Vexo-User-Id"), "user-9");
}

TEST_F(ExdatafeedTest, ProbeReportsEveryRoute) {
  HttpStation up = stationByPath({{"/dh/status", kStatus}});
  HttpStation down = downStation();
  FakeService svc;
  svc.Answer(200, R"({"success":true,"data":{"matches":[]}})");

  // Stations and the data-asset service answer; web search has no key.
  auto replies = e2e::Serve({Frame{.Fn = "exdatafeed.probe"}, Frame{.Fn = "exdatafeed.probe", .Payload = " null "},
                             Frame{.Fn = "exdatafeed.probe", .Payload = "{}"}},
                            env(down.Address() + "," + up.Address(), svc, true, false));
  // The report for a route whose key is absent; it is code 6 in both runs.
  const std::string searchMissing =
      "凭据 search-api-key 未配置：用 credkeep 录入，或配它在支持清单里登记的环境变量";
  // Routes come in a fixed order: datafeed, quantresearch, websearch, aiquery. Datafeed counts as
  // reachable because the second listed station answers, even though the first fails.
  const std::string firstUp = "[" + report("datafeed", true, 0, "") + "," +
                              report("quantresearch", false, 5, kQuantResearch) + "," +
                              report("websearch", false, 6, searchMissing) + "," + report("aiquery", true, 0, "") + "]";
  for (const Reply& r : replies) {
    ASSERT_TRUE(r.OK) << r.line;
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Value, firstUp);
  }
  // Each of the three probes reaches the working station at least once.
  EXPECT_GE(up.Hits(), 3);
  // The asset key from the environment is sent as a header on the aiquery check.
  EXPECT_EQ(svc.Header("X-MCP-API-KEY"), kAssetKey);

  // Nothing reachable: the action still answers, each route with its own failure.
  const int seen = svc.Last().count;
  replies = e2e::Serve({Frame{.Fn = "exdatafeed.probe"}}, env(down.Address(), svc, false, false));
  ASSERT_TRUE(replies[0].OK) << replies[0].line;
  // Datafeed is code 7, and its message counts the listed stations, here one; aiquery is code 6
  // because its key is missing.
  EXPECT_EQ(replies[0].Value,
            "[" + report("datafeed", false, 7, "全部 1 个站点都不可达") + "," +
                report("quantresearch", false, 5, kQuantResearch) + "," +
                report("websearch", false, 6, searchMissing) + "," +
                report("aiquery", false, 6,
                       "凭据 wrendb-mcp-key 未配置：用 credkeep 录入，或配它在支持清单里登记的环境变量") +
                "]");
  // With no asset key, the aiquery check sends no request at all.
  EXPECT_EQ(svc.Last().count, seen);
}

TEST_F(ExdatafeedTest, Refusals) {
  HttpStation down = downStation();
  FakeService svc;
  struct Row {
    Frame frame;
    int code;
    std::string message;  // the whole message, or its start when it ends with "*"
  };
  // A probe payload must be exactly one JSON object: an array, a number and "{"stations":[]}" are
  // all refused with the same message prefix. Quantresearch fails with code 5 even on malformed
  // JSON, so its payload is never parsed.
  const std::vector<Row> rows = {
      {{.Fn = "exdatafeed.probe", .Payload = R"({"stations":[]})"}, 2, "payload 不是合法的 JSON 对象：*"},
      {{.Fn = "exdatafeed.probe", .Payload = "[]"}, 2, "payload 不是合法的 JSON 对象：*"},
      {{.Fn = "exdatafeed.probe", .Payload = "5"}, 2, "payload 不是合法的 JSON 对象：*"},
      {{.Fn = "exdatafeed.probe", .Payload = "{} {}"}, 2, "payload 里有多于一个 JSON 值，一次调用只带一个"},
      {{.Fn = "exdatafeed.quantresearch"}, 5, kQuantResearch},
      {{.Fn = "exdatafeed.quantresearch", .Payload = "{not json"}, 5, kQuantResearch},
      {{.Fn = "exdatafeed.quantresearch", .Payload = R"({"security":"600000"})"}, 5, kQuantResearch},
  };
  std::vector<Frame> frames;
  for (const Row& row : rows) frames.push_back(row.frame);
  // Both keys are set and a station is listed, so any refusal that tried a route would show in the
  // counts below.
  const auto replies = e2e::Serve(frames, env(down.Address(), svc, true, true));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_FALSE(replies[i].OK) << replies[i].line;
    EXPECT_EQ(replies[i].Code, rows[i].code) << replies[i].line;
    // A trailing "*" in a row means the prefix before it is enough; the rest of the message is the
    // parser's detail.
    if (rows[i].message.ends_with("*")) {
      EXPECT_TRUE(replies[i].Message.starts_with(rows[i].message.substr(0, rows[i].message.size() - 1)))
          << replies[i].Message;
    } else {
      EXPECT_EQ(replies[i].Message, rows[i].message);
    }
    // A refusal carries no value field at all, not even an empty one.
    EXPECT_FALSE(replies[i].Has("value")) << replies[i].line;
  }
  // A refused probe touches no route.
  EXPECT_EQ(down.Hits(), 0);
  // Zero counts every request to the service in this test, not only the last one.
  EXPECT_EQ(svc.Last().count, 0);
}

}  // namespace
