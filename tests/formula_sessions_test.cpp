// Incremental formula sessions through toolrelay's standard streams: open, push, replace, length
// and close, their reply shapes, and ids shared with programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/relay.h"

namespace {

using e2e::Frame;
using e2e::Reply;

// Fixed prices around a chosen time and close; std::to_string writes the close with six decimals,
// for example 10 as "10.000000".
std::string bar(int64_t time, double close) {
  return R"({"time":)" + std::to_string(time) + R"(,"open":10,"high":20,"low":9,"close":)" + std::to_string(close) +
         R"(,"volume":100,"amount":1050})";
}

// A session is opened on a program handle, with options passed through unchanged; the empty
// default adds no options.
Frame open(int64_t program, std::string options = "") {
  return Frame{.Fn = "formula.sessionOpen", .Handle = program, .Options = std::move(options)};
}
Frame push(int64_t session, std::string payload) {
  return Frame{.Fn = "formula.sessionPush", .Session = session, .Payload = std::move(payload)};
}
Frame replace(int64_t session, std::string payload) {
  return Frame{.Fn = "formula.sessionReplace", .Session = session, .Payload = std::move(payload)};
}
Frame length(int64_t session) { return Frame{.Fn = "formula.sessionLen", .Session = session}; }
Frame close(int64_t session) { return Frame{.Fn = "formula.sessionClose", .Session = session}; }

TEST(FormulaSessionsTest, ActionsAreRegistered) {
  const e2e::Outcome actions = e2e::Run(TOOLRELAY_PATH, {"--actions"}, "");
  for (const char* name : {"formula.sessionClose\n", "formula.sessionLen\n", "formula.sessionOpen\n",
                           "formula.sessionPush\n", "formula.sessionReplace\n"}) {
    EXPECT_NE(actions.out.find(name), std::string::npos) << name;
  }
}

TEST(FormulaSessionsTest, ReplyShapes) {
  // MA(C, 2) over one bar has no value yet: 0 with valid false. Over closes 10 and 12, the second
  // bar is (10 + 12) / 2 = 11 and valid.
  const std::string one = R"({"dialect":"tdx","plots":[{"id":"X","name":"X","kind":"line","pane":"main","time":[100],)"
                          R"("series":{"values":[0],"valid":[false]},"style":{"lineWidth":1}}],"values":{"X":{"values":[0],)"
                          R"("valid":[false]}}})";
  const std::string two = R"({"dialect":"tdx","plots":[{"id":"X","name":"X","kind":"line","pane":"main",)"
                          R"("time":[100,200],"series":{"values":[0,11],"valid":[false,true]},"style":{"lineWidth":1}}],)"
                          R"("values":{"X":{"values":[0,11],"valid":[false,true]}}})";
  const std::vector<Reply> r = e2e::Serve({
      e2e::Compile("tdx", "X: MA(C, 2);"),                     // 1: program 1
      open(1),                                                 // 2: session 2
      length(2),                                               // 3
      push(2, bar(100, 10)),                                   // 4
      push(2, bar(100, 12)),                                   // 5: the same time
      push(2, bar(50, 12)),                                    // 6: an earlier time
      replace(2, R"({"bars":[)" + bar(100, 10) + "," + bar(200, 12) + "]}"),  // 7
      length(2),                                               // 8
      e2e::Execute(2, "[]"),                                   // 9: a session id is no program
      push(1, bar(300, 12)),                                   // 10: a program id is no session
      Frame{.Fn = "formula.free", .Handle = 1},                // 11
      push(2, bar(300, 14)),                                   // 12: the session keeps its program
      close(2),                                                // 13
      close(2),                                                // 14: closed already
      close(99),                                               // 15: never issued
      length(2),                                               // 16
      e2e::Compile("tdx", "X: MA(C, 2);"),                     // 17: program 3
      e2e::Execute(3, "[" + bar(100, 10) + "," + bar(200, 12) + "," + bar(300, 14) + "]"),  // 18
      open(0),                                                 // 19: no handle
      open(3, R"({"mode":"Chart"})"),                          // 20
      open(3, R"({"mode":"backtest"})"),                       // 21: session 4
  });
  EXPECT_EQ(r[0].Handle, 1);
  // The session takes id 2 from the same counter as programs.
  EXPECT_EQ(r[1].line, R"({"id":2,"ok":true,"code":0,"handle":2})");
  EXPECT_EQ(r[2].line, R"({"id":3,"ok":true,"code":0,"length":0})");
  EXPECT_TRUE(r[3].OK) << r[3].line;
  EXPECT_EQ(r[3].Value, one);
  // A successful push replies with the value only.
  EXPECT_FALSE(r[3].Has("handle") || r[3].Has("length") || r[3].Has("diagnostics")) << r[3].line;
  // A push must be strictly later than the last bar: both a time equal to it and an earlier time
  // are refused with code 4.
  const std::string refused = "pushed bar time must be greater than 100; use Replace for corrections or time rollback";
  EXPECT_EQ(r[4].line, R"({"id":5,"ok":false,"code":4,"message":")" + refused + R"("})");
  EXPECT_EQ(r[5].line, R"({"id":6,"ok":false,"code":4,"message":")" + refused + R"("})");
  EXPECT_TRUE(r[6].OK) << r[6].line;
  // Replace swaps in the whole bar list and returns the result over it.
  EXPECT_EQ(r[6].Value, two);
  EXPECT_EQ(r[7].line, R"({"id":8,"ok":true,"code":0,"length":2})");
  EXPECT_EQ(r[8].line, R"({"id":9,"ok":false,"code":2,"message":"unknown handle"})");
  EXPECT_EQ(r[9].line, R"({"id":10,"ok":false,"code":2,"message":"unknown session handle"})");
  // After its program is freed, the session still accepts a later bar.
  EXPECT_TRUE(r[11].OK) << r[11].line;
  // Closing the session, closing it again and closing id 99 all succeed.
  for (size_t i : {12, 13, 14}) EXPECT_EQ(r[i].line, R"({"id":)" + std::to_string(i + 1) + R"(,"ok":true,"code":0})");
  // The length of a closed session fails with code 2 and reports -1.
  EXPECT_EQ(r[15].line, R"({"id":16,"ok":false,"code":2,"message":"unknown session handle","length":-1})");
  EXPECT_EQ(r[16].Handle, 3);  // ids are shared: 1 and 2 were used, 3 is next
  EXPECT_EQ(r[17].Value, r[11].Value);  // the session's result is the execution's over the same bars
  // Handle 0 names no program.
  EXPECT_EQ(r[18].line, R"({"id":19,"ok":false,"code":2,"message":"unknown handle"})");
  EXPECT_EQ(r[19].line, R"({"id":20,"ok":false,"code":5,"message":"unsupported execution mode Chart"})");
  // Program 3 took id 3, so the backtest session gets 4.
  EXPECT_EQ(r[20].line, R"({"id":21,"ok":true,"code":0,"handle":4})");
}

TEST(FormulaSessionsTest, RefusedPayloadsLeaveTheSessionAsItWas) {
  const std::vector<Reply> r = e2e::Serve({
      e2e::Compile("tdx", "X: C;"),
      open(1),
      push(2, bar(100, 10)),
      push(2, "null"),                                                // 4
      push(2, ""),                                                    // 5
      Frame{.Fn = "formula.sessionPush", .Session = 2, .Options = bar(200, 10)},  // 6: the bar in options
      replace(2, "{}"),                                               // 7
      replace(2, "null"),                                             // 8
      replace(2, R"({"count":0})"),                                   // 9
      length(2),                                                      // 10
      replace(2, "[]"),                                               // 11: an empty list asked for
      length(2),                                                      // 12
  });
  // A push with a payload of null, an empty payload, or a bar sent in options instead of the
  // payload is refused with code 2 as not a bar object.
  for (size_t i : {3, 4, 5}) {
    EXPECT_EQ(r[i].Code, 2) << r[i].line;
    EXPECT_TRUE(r[i].Message.starts_with("bar is not a JSON object: ")) << r[i].line;
  }
  // Replace needs a bar list: "{}", null, and an object with only a count are all refused with
  // code 2.
  for (size_t i : {6, 7, 8}) {
    EXPECT_EQ(r[i].line, R"({"id":)" + std::to_string(i + 1) +
                             R"(,"ok":false,"code":2,"message":"market data is neither a bar array nor an object with `bars`: no bar list"})");
  }
  // None of the refusals changed the session, so it still holds its single bar.
  EXPECT_EQ(r[9].line, R"({"id":10,"ok":true,"code":0,"length":1})");
  EXPECT_TRUE(r[10].OK) << r[10].line;
  // An empty array is a bar list, so replace accepts it and empties the session.
  EXPECT_EQ(r[11].line, R"({"id":12,"ok":true,"code":0,"length":0})");
}

}  // namespace
