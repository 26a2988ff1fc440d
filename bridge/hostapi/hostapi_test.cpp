/*
 * Tests the registry's start-up faults and byte ordering, exact-name dispatch, strict payload
 * decoding, the text check, marshalling, call deadlines and the remote-client cache. okHandler
 * echoes the payload back, so a reply shows which request reached the handler.
 */
#include "bridge/hostapi/hostapi.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hostapi {
namespace {

Response okHandler(Engine&, const Request& r) { return Response{.OK = true, .Code = CodeOK, .Value = r.Payload}; }

TEST(RegistryTest, StartupFaults) {
  // EXPECT_EXIT runs the block in a child process, so startupFault's exit(2) ends only the child;
  // stderr is matched against the given pattern.
  EXPECT_EXIT(
      {
        Registry r;
        r.registerAction("formula.compile", okHandler);
        r.registerAction("formula.compile", okHandler);
      },
      testing::ExitedWithCode(2), "hostapi: 动作重名：formula.compile");
  EXPECT_EXIT(
      {
        Registry r;
        r.registerAction("nodot", okHandler);
      },
      testing::ExitedWithCode(2), "hostapi: 动作名要带域，形如 formula.compile：nodot");
  // The duplicate test comes first.
  EXPECT_EXIT(
      {
        Registry r;
        r.registerAction("a.b", okHandler);
        r.registerAction("a.b", okHandler);
      },
      testing::ExitedWithCode(2), "动作重名");
}

TEST(RegistryTest, NamesInByteOrder) {
  Registry r;
  // ".lead" and "trail." are accepted because registration only checks that a dot is present, not
  // where it is.
  for (const char* name : {"datafeed.blockData", "datafeed.bars", ".lead", "trail.", "Zeta.x"}) r.registerAction(name, okHandler);
  // Byte order: '.' (0x2E) < 'Z' (0x5A) < 'd' (0x64) < 't'. "datafeed.bars" precedes
  // "datafeed.blockData" because 'a' < 'l'.
  EXPECT_EQ(r.Names(), (std::vector<std::string>{".lead", "Zeta.x", "datafeed.bars", "datafeed.blockData", "trail."}));
}

TEST(EngineTest, CallMatchesNamesExactly) {
  Registry r;
  r.registerAction("formula.compile", okHandler);
  Engine engine(r);
  const Response hit = engine.Call(Request{.Fn = "formula.compile", .Payload = "p"});
  EXPECT_TRUE(hit.OK);
  EXPECT_EQ(hit.Value, "p");
  struct Row {
    std::string fn, message;
  };
  // The rows cover an empty name, a case change, a trailing space, and a tab with an invalid byte.
  // The message quotes each name with %q escapes.
  const Row rows[] = {
      {"", R"(不认识的动作 ""；可用的见 hostapi.Actions())"},
      {"Formula.compile", R"(不认识的动作 "Formula.compile"；可用的见 hostapi.Actions())"},
      {"formula.compile ", R"(不认识的动作 "formula.compile "；可用的见 hostapi.Actions())"},
      {"a\tb\xff", R"(不认识的动作 "a\tb\xff"；可用的见 hostapi.Actions())"},
  };
  for (const Row& row : rows) {
    const Response miss = engine.Call(Request{.Fn = row.fn});
    EXPECT_FALSE(miss.OK);
    EXPECT_EQ(miss.Code, CodeUsage);
    EXPECT_EQ(miss.Message, row.message);
    EXPECT_TRUE(miss.Value.empty());
    // A miss leaves Length unset, so the reply writes no "length" key.
    EXPECT_FALSE(miss.Length);
  }
}

struct Payload {
  std::string Name;
  int64_t TimeoutMs = 0;
  static constexpr auto JsonFields() {
    return std::tuple{common::json::Field("name", &Payload::Name), common::json::Field("timeoutMs", &Payload::TimeoutMs)};
  }
};

TEST(DecodeTest, Table) {
  constexpr std::string_view kMissing = "缺少 payload：这个动作的参数是一段 JSON 对象";
  constexpr std::string_view kMulti = "payload 里有多于一个 JSON 值，一次调用只带一个";
  constexpr std::string_view kBad = "payload 不是合法的 JSON 对象：";
  struct Row {
    std::string payload;
    bool required;
    int code;
    std::string message;  // a prefix for undecodable payloads
    std::string name;
  };
  // "null" decodes fine and leaves Name empty. Keys match regardless of case ("NAME",
  // "timeoutms"). An unknown key is refused. Two objects give the multiple-values message. A stray
  // closing brace after the object is tolerated by Trailing::kClosingBracket. Truncated JSON gives
  // the generic message.
  const std::vector<Row> rows = {
      {"  \n", true, CodeUsage, std::string(kMissing), ""},
      {"  \n", false, CodeOK, "", ""},
      {"null", true, CodeOK, "", ""},
      {R"({"NAME":"x","timeoutms":5})", true, CodeOK, "", "x"},
      {"[1]", true, CodeUsage, std::string(kBad), ""},
      {R"("text")", true, CodeUsage, std::string(kBad), ""},
      {R"({"name":"x","extra":1})", true, CodeUsage, std::string(kBad) + R"(unknown field "extra")", ""},
      {R"({"name":"a"}{"name":"b"})", true, CodeUsage, std::string(kMulti), ""},
      {R"({"name":"a"}})", true, CodeOK, "", "a"},
      {R"({"name":)", true, CodeUsage, std::string(kBad), ""},
  };
  for (const Row& row : rows) {
    Payload p;
    const Failure f = row.required ? decode(row.payload, p) : decodeOptional(row.payload, p);
    EXPECT_EQ(f.Code, row.code) << row.payload;
    // The check is a prefix match because the generic message ends with the decoder's own error
    // text.
    EXPECT_TRUE(f.Message.starts_with(row.message)) << row.payload << ": " << f.Message;
    if (row.code == CodeOK) {
      EXPECT_EQ(p.Name, row.name);
    }
  }
}

TEST(HelpersTest, RequireTextAndMarshal) {
  EXPECT_TRUE(requireText(" x ", "code").OK());
  const Failure f = requireText(" \t", "code（证券代码）");
  EXPECT_EQ(f.Code, CodeUsage);
  EXPECT_EQ(f.Message, "缺少 code（证券代码）");

  const Response good = marshal(Payload{.Name = "<a>"});
  EXPECT_TRUE(good.OK);
  EXPECT_EQ(good.Value, R"({"name":"\u003ca\u003e","timeoutMs":0})");
  // NaN has no JSON form, so encoding fails and marshal answers CodeInternal.
  const Response bad = marshal(std::vector<double>{std::nan("")});
  EXPECT_FALSE(bad.OK);
  EXPECT_EQ(bad.Code, CodeInternal);
  EXPECT_FALSE(bad.Message.empty());
}

TEST(HelpersTest, CallContextDeadline) {
  struct Row {
    int64_t timeoutMS;
    std::chrono::milliseconds want;
  };
  // A timeout of 0 or below takes the 30 s fallback plus 5 s, which is 35 s; 1500 ms plus 5 s is
  // 6.5 s.
  const Row rows[] = {{0, std::chrono::milliseconds(35000)},
                      {-5, std::chrono::milliseconds(35000)},
                      {1500, std::chrono::milliseconds(6500)}};
  for (const Row& row : rows) {
    const auto before = common::Context::Clock::now();
    auto [ctx, cancel] = callContext(row.timeoutMS, std::chrono::seconds(30));
    const auto after = common::Context::Clock::now();
    // The deadline is bounded by clock readings taken before and after the call, since its exact
    // creation time is unknown.
    ASSERT_TRUE(ctx.Deadline());
    EXPECT_GE(*ctx.Deadline(), before + row.want);
    EXPECT_LE(*ctx.Deadline(), after + row.want);
    EXPECT_FALSE(ctx.Done());
    // Cancelling ends the context well before its deadline.
    cancel();
    EXPECT_TRUE(ctx.Done());
  }
}

TEST(HelpersTest, OpenRemoteCachesSuccessOnly) {
  Registry r;
  Engine engine(r);
  const remoteKey key{"datafeed", "http://127.0.0.1:1"};
  int opens = 0;
  // The failed open is counted but not cached, so the next call with the same key opens again.
  auto failing = [&] {
    ++opens;
    return std::pair<std::shared_ptr<int>, Failure>{nullptr, Failure{CodeUpstream, "down"}};
  };
  auto [c1, f1] = openRemote<int>(engine, key, failing);
  EXPECT_EQ(f1.Code, CodeUpstream);
  EXPECT_EQ(c1, nullptr);
  auto working = [&] {
    ++opens;
    return std::pair<std::shared_ptr<int>, Failure>{std::make_shared<int>(opens), Failure{}};
  };
  auto [c2, f2] = openRemote<int>(engine, key, working);
  ASSERT_TRUE(f2.OK());
  auto [c3, f3] = openRemote<int>(engine, key, working);
  EXPECT_EQ(c2, c3);
  // The third call reuses the cached client, so only the failed open and the second call's open
  // were counted.
  EXPECT_EQ(opens, 2);
  // The same endpoint under another domain is a different key, so a new client is opened.
  auto [c4, f4] = openRemote<int>(engine, remoteKey{"aiquery", "http://127.0.0.1:1"}, working);
  EXPECT_NE(c4, c2);
}

}  // namespace
}  // namespace hostapi
