/*
 * Tests the credential lookup, the masking and cutting of host messages, and the exdatafeed façade
 * over the research actions. The StubbedVault fixture swaps the process-wide credential source for
 * stubObtain and a counting install, then restores it after each test. stubObtain answers with
 * whatever nextObtain holds. The façade tests build a Registry, register the research actions and
 * the façade over the local stub handlers, and drive everything through Engine::Call. FakeService
 * stands in for the HTTP services.
 */
#include "research/actions/actions.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/format.h"
#include "common/text.h"
#include "research/actions/credential.h"
#include "research/common/fake_service.h"
#include "vault/vault/errors.h"
#include "vault/vault/ledger.h"

namespace researchactions {
namespace {

using hostapi::Request;
using hostapi::Response;

// The lookup the tests choose, in place of the vault.
common::Result<vault::Credential> nextObtain = common::Fail(common::Error("unset"));
// Counts calls to stubObtain; SetUp sets it back to zero for each test.
int obtains = 0;
// Never reset: the exchange set-up runs once per process, so this reaches 1 at the first lookup
// made by any stubbed test and stays there.
int installs = 0;
bool searchUnset = false;  // the web-search identity has nothing configured

// The instance argument is ignored; credential always passes the default one.
common::Result<vault::Credential> stubObtain(std::string_view identity, std::string_view) {
  ++obtains;
  // Only the search identity fails, and only when a test asks for it; every other identity gets
  // nextObtain.
  if (searchUnset && identity == vault::kSearchAPIKey) return common::Fail(vault::ErrNotConfigured);
  return nextObtain;
}

class StubbedVault : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = hostapi::credentialSource();
    // credentialSource() returns a reference, so this assignment replaces the lookup that every
    // credential call uses.
    hostapi::credentialSource() = {stubObtain, [] { ++installs; }};
    obtains = 0;
    searchUnset = false;
  }
  // Puts the vault lookup back so no stub leaks into later tests.
  void TearDown() override { hostapi::credentialSource() = saved_; }
  hostapi::CredentialSource saved_;
};

// Checks how each kind of lookup result maps onto the Failure that credential returns.
TEST_F(StubbedVault, CredentialFailuresAreAuth) {
  struct Row {
    common::Result<vault::Credential> got;
    int code;
    std::string message;
  };
  // Not-configured and not-in-ledger give the same message. An undecryptable error passes on its
  // own text. A value made only of white space counts as empty, and an expired but non-empty
  // credential still comes back OK.
  const std::vector<Row> rows = {
      {common::Fail(common::Errorf("%w：x", vault::ErrNotConfigured)), hostapi::CodeAuth,
       "凭据 search-api-key 未配置：用 credkeep 录入，或配它在支持清单里登记的环境变量"},
      {common::Fail(common::Errorf("%w：x", vault::ErrNotInLedger)), hostapi::CodeAuth,
       "凭据 search-api-key 未配置：用 credkeep 录入，或配它在支持清单里登记的环境变量"},
      {common::Fail(common::Errorf("%w：坏了", vault::ErrUndecryptable)), hostapi::CodeAuth,
       vault::ErrUndecryptable.Message() + "：坏了"},
      {vault::Credential{.Value = " \t"}, hostapi::CodeAuth, "凭据 search-api-key 取到的是空值"},
      {vault::Credential{.Value = "tok", .Expired = true}, hostapi::CodeOK, ""},
  };
  for (const Row& row : rows) {
    nextObtain = row.got;
    auto [cred, failure] = hostapi::credential("search-api-key");
    EXPECT_EQ(failure.Code, row.code) << row.message;
    EXPECT_EQ(failure.Message, row.message);
    if (failure.OK()) {
      EXPECT_EQ(cred.Value, "tok");
      EXPECT_TRUE(cred.Expired);
    } else {
      // Every failed lookup also hands back an empty credential.
      EXPECT_EQ(cred.Value, "");
    }
  }
  // The exchange set-up ran once, at the first lookup, whatever that lookup gave.
  EXPECT_EQ(installs, 1);
  // One obtain per row, so credential keeps no cache between calls.
  EXPECT_EQ(obtains, static_cast<int>(rows.size()));
}

TEST(RedactTest, MasksEveryOccurrenceAndCaps) {
  // The material is trimmed before matching, so both copies of "abc1234" are found.
  EXPECT_EQ(hostapi::redact("k=abc1234 and abc1234", {"  abc1234 \n"}), "k=*** and ***");
  // Even a two-byte material is masked; there is no minimum length.
  EXPECT_EQ(hostapi::redact("short ab", {"ab"}), "short ***");
  // Materials that are blank after trimming are skipped, so the text comes back unchanged.
  EXPECT_EQ(hostapi::redact("nothing", {" ", ""}), "nothing");
  // "aa" matches twice: "aaaa" becomes "***" plus "***". The "*a" material then finds no "a" and
  // changes nothing.
  EXPECT_EQ(hostapi::redact("aaaa", {"aa", "*a"}), "******");  // each material in turn, over the last's result
  const std::string secret = "secret-value-42";
  // 4094 + 3 (the UTF-8 bytes of 字) + 15 = 4112 bytes. The character would end past the 4 KiB cap,
  // so the cut falls before it and the secret is never reached.
  std::string longText = std::string(4094, 'x') + "字" + secret;
  const std::string out = hostapi::hostMessage(longText, {secret});
  // Cut before the character that would straddle the cap, naming the text's length.
  EXPECT_EQ(out, std::string(4094, 'x') + "… (4112 bytes in all)");
  // 4090 + 15 = 4105 bytes, masked down to 4090 + 3 = 4093. That fits under the cap, so no length
  // note is added.
  EXPECT_EQ(hostapi::hostMessage(std::string(4090, 'y') + secret, {secret}), std::string(4090, 'y') + "***");
}

// hostMessage masks only the head of a long text: whatever the text, it must give what masking
// the whole text and then cutting it gives.
TEST(RedactTest, HeadMaskingEqualsWholeMasking) {
  const std::string key = "k3y-0123456789";
  auto repeat = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string what;
    std::string text;
    std::vector<std::string_view> materials;
  };
  const std::vector<Case> cases = {
      {"keys only", repeat(key, 20000), {key}},
      {"keys and text", repeat(key + " x ", 5000), {key}},
      {"a key across the cap", std::string(4090, 'a') + key + std::string(9000, 'b'), {key}},
      {"a key across the head's end", repeat(key, 2000) + std::string(3, 'c') + repeat(key, 2000), {key}},
      {"short materials grow the text", repeat("ab", 10000), {"ab"}},
      {"two materials", repeat(key + "zz" + "other-secret", 3000), {key, "other-secret"}},
      {"a later material over the first's masks", repeat(key + "*", 4000), {key, "****"}},
      {"nothing to mask", std::string(100000, 'q'), {key}},
      {"short text", key + " and " + key, {key}},
  };
  for (const Case& c : cases) {
    const std::string whole = hostapi::redact(c.text, c.materials);
    // The length passed to CutPeerText is that of the unmasked text, as hostMessage names it.
    EXPECT_EQ(hostapi::hostMessage(c.text, c.materials), common::CutPeerText(whole, c.text.size())) << c.what;
  }
}

// A service that echoes the key all over a long error body: the answer is masked, cut and
// quick. Masking one occurrence at a time made this take minutes.
TEST_F(StubbedVault, KeyEchoedThroughALongBodyIsMaskedQuickly) {
  // A body of 500000 × 8 = 4,000,000 bytes that is nothing but the key.
  research::testing::FakeService svc;
  const std::string key = "echoed-k";
  std::string body;
  for (int i = 0; i < 500000; ++i) body += key;
  svc.Answer(500, body);
  nextObtain = vault::Credential{.Value = key};
  hostapi::Registry registry;
  registerResearchActions(registry);
  hostapi::Engine engine(registry);

  const auto start = std::chrono::steady_clock::now();
  Response r = engine.Call(
      Request{.Fn = "aiquery.tables", .Payload = R"({"query":"q","timeoutMs":2000,"endpoint":")" + svc.URL() + "\"}"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.Code, hostapi::CodeUpstream);
  EXPECT_EQ(r.Message.find(key), std::string::npos);
  EXPECT_TRUE(r.Message.starts_with("aiquery: upstream failure: search-tables status 500: ***")) << r.Message.substr(0, 80);
  // 4,000,000 body bytes plus the 53 bytes of "aiquery: upstream failure: search-tables status
  // 500: ". The named length is that of the unmasked message.
  EXPECT_TRUE(r.Message.ends_with("… (4000053 bytes in all)")) << r.Message.substr(r.Message.size() - 40);
  // The call's deadline (2 s and the 5 added to every call) with a generous margin.
  EXPECT_LT(took, std::chrono::seconds(12));
}

// Echoes its payload inside a JSON string, so a test can tell the call reached this handler and
// with which payload.
Response okHandler(hostapi::Engine&, const Request& r) {
  return Response{.OK = true, .Code = 0, .Value = "\"df:" + r.Payload + "\""};
}
// Stands for an unreachable market-data probe, giving CodeUpstream with its own message.
Response downHandler(hostapi::Engine&, const Request&) {
  return Response{.OK = false, .Code = hostapi::CodeUpstream, .Message = "全部 2 个站点都不可达"};
}

TEST_F(StubbedVault, FacadeProbeAndStub) {
  // Every identity is unconfigured, so both credentialed probes fail with CodeAuth.
  nextObtain = common::Fail(common::Errorf("%w：x", vault::ErrNotConfigured));
  hostapi::Registry registry;
  registerResearchActions(registry);
  registerExdatafeedActions(registry, {okHandler, okHandler, okHandler, downHandler});
  hostapi::Engine engine(registry);

  // A null payload, with white space around it, is taken as absent. The reports come in a fixed
  // order: datafeed, quantresearch, websearch, aiquery.
  Response probe = engine.Call(Request{.Fn = "exdatafeed.probe", .Payload = " null "});
  ASSERT_TRUE(probe.OK) << probe.Message;
  const std::string noCred = "未配置：用 credkeep 录入，或配它在支持清单里登记的环境变量";
  EXPECT_EQ(probe.Value,
            R"([{"route":"datafeed","reachable":false,"code":7,"message":"全部 2 个站点都不可达"},)"
            R"({"route":"quantresearch","reachable":false,"code":5,"message":"量化研究（quantresearch）这一路尚未落地：)"
            R"(它依赖的 OSS 与 ORM 数据服务尚未就绪，排期在四路的最后。本动作显式失败，绝不返回伪零——调用方分不清「没有数据」和「这一路还不存在」"},)"
            R"({"route":"websearch","reachable":false,"code":6,"message":"凭据 search-api-key )" + noCred + R"("},)"
            R"({"route":"aiquery","reachable":false,"code":6,"message":"凭据 wrendb-mcp-key )" + noCred + R"("}])");

  // The probe's payload type takes no keys, so an object with a key, an array or a number is a
  // usage error.
  for (const char* bad : {R"({"stations":[]})", "[]", "1"}) {
    Response r = engine.Call(Request{.Fn = "exdatafeed.probe", .Payload = bad});
    EXPECT_EQ(r.Code, hostapi::CodeUsage) << bad;
  }

  // The quantresearch stub never reads its payload, so even an empty or broken one gets the same
  // failure and no value.
  for (const char* payload : {"", "{not json"}) {
    Response r = engine.Call(Request{.Fn = "exdatafeed.quantresearch", .Payload = payload});
    EXPECT_EQ(r.Code, hostapi::CodeUnsupported);
    EXPECT_TRUE(r.Message.starts_with("量化研究（quantresearch）这一路尚未落地"));
    EXPECT_TRUE(r.Value.empty());
  }

  // The façade's bars action is the datafeed handler passed in, so it returns that handler's echo
  // of the payload.
  EXPECT_EQ(engine.Call(Request{.Fn = "exdatafeed.bars", .Payload = "{}"}).Value, "\"df:{}\"");
}

TEST_F(StubbedVault, FacadeReachableRoutesAndSharedClients) {
  research::testing::FakeService svc;
  svc.Answer(200, R"({"success":true,"data":{"matches":[]}})");
  // One credential serves every identity that is not the search one.
  nextObtain = vault::Credential{.Account = "u", .Value = "asset-key-long"};
  searchUnset = true;  // its probe would otherwise reach for the built-in address
  // Set before any call and unset after the probe, so the aiquery route's requests reach the fake
  // service while this test runs.
  setenv("VEXO_ASSET_ENDPOINT", svc.URL().c_str(), 1);
  hostapi::Registry registry;
  registerResearchActions(registry);
  registerExdatafeedActions(registry, {okHandler, okHandler, okHandler, okHandler});
  hostapi::Engine engine(registry);

  const std::string sql = R"({"statement":"select 1"})";
  // Set before both calls, so the façade action and the aiquery action read the same reply and
  // must give the same value.
  svc.Answer(200, R"({"success":true,"data":{"columns":["a"]}})");
  Response a = engine.Call(Request{.Fn = "exdatafeed.aiquerySql", .Payload = sql});
  Response b = engine.Call(Request{.Fn = "aiquery.sql", .Payload = sql});
  EXPECT_TRUE(a.OK) << a.Message;
  EXPECT_EQ(a.Value, b.Value);
  // Asked by the frame loop, the value comes in its string's form; else as plain JSON.
  Response c = engine.Call(Request{.Fn = "aiquery.sql", .Payload = sql, .ValueInString = true});
  // The reply has no rows, executedSql or warnings. Records and Warnings are therefore null and
  // ExecutedSQL is empty.
  EXPECT_EQ(b.Value, R"({"Columns":["a"],"Records":null,"ExecutedSQL":"","Warnings":null})");
  EXPECT_FALSE(b.ValueInString);
  EXPECT_TRUE(c.ValueInString);
  EXPECT_EQ(c.Value, R"({\"Columns\":[\"a\"],\"Records\":null,\"ExecutedSQL\":\"\",\"Warnings\":null})");

  // The aiquery probe only checks the envelope, so an empty data object counts as reachable.
  svc.Answer(200, R"({"success":true,"data":{}})");
  Response probe = engine.Call(Request{.Fn = "exdatafeed.probe"});
  unsetenv("VEXO_ASSET_ENDPOINT");
  ASSERT_TRUE(probe.OK);
  // A reachable route has its empty message left out of the report.
  EXPECT_TRUE(probe.Value.starts_with(R"([{"route":"datafeed","reachable":true,"code":0},)")) << probe.Value;
  EXPECT_TRUE(probe.Value.ends_with(R"(,"code":6,"message":"凭据 search-api-key 未配置：用 credkeep 录入，)"
                                    R"(或配它在支持清单里登记的环境变量"},{"route":"aiquery","reachable":true,"code":0}])"))
      << probe.Value;
}

}  // namespace
}  // namespace researchactions
