// toolrelay's bar actions against stand-in stations on 127.0.0.1, over HTTP and TCP.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/testing/text.h"
#include "datahost/client/datahost/testing/stations.h"
#include "datahost/protocol/frame.h"
#include "datahost/protocol/testbytes.h"
#include "datahost/protocol/testing/station.h"
#include "datahost/protocol/wire.h"
#include "tests/datafeed_serve.h"
#include "tests/relay.h"

namespace {

using datahost::testing::HttpStation;
using datahost::testing::TcpStation;
using dhproto::testing::zstdCompress;
using namespace std::chrono_literals;
using namespace std::string_literals;

std::vector<e2e::Reply> serve(std::vector<e2e::Frame> frames) { return e2e::serveDatafeed(std::move(frames)); }
using e2e::stationsJSON;

e2e::Frame bars(const std::vector<std::string>& stations, const std::string& extra = "") {
  return e2e::Frame{.Fn = "datafeed.bars",
                    .Payload = R"({"security":"600000","count":50,"stations":)" + stationsJSON(stations) + extra + "}"};
}

e2e::Frame fetchBars(const std::vector<std::string>& stations, const std::string& extra = "") {
  return e2e::Frame{.Fn = "formula.fetchBars",
                    .Payload = R"({"security":"600000","count":50,"stations":)" + stationsJSON(stations) + extra + "}"};
}

std::string withoutSource(std::string value, const std::string& source) {
  const std::string key = "\"source\":" + *common::json::Encode(source);
  const size_t at = value.find(key);
  if (at != std::string::npos) value.replace(at, key.size(), "\"source\":\"\"");
  return value;
}

TEST(DatafeedBarsTest, SameReplyOverHTTPAndTCP) {
  HttpStation http;
  TcpStation tcp;
  const auto r = serve({bars({http.Address()}), bars({tcp.Address()}), fetchBars({tcp.Address()})});
  ASSERT_TRUE(r[0].OK) << r[0].line;
  ASSERT_TRUE(r[1].OK) << r[1].line;
  ASSERT_TRUE(r[2].OK) << r[2].line;
  EXPECT_EQ(withoutSource(r[0].Value, http.Address()), withoutSource(r[1].Value, tcp.Address()));
  EXPECT_EQ(r[1].Value, r[2].Value);
  EXPECT_TRUE(r[0].Value.starts_with(R"({"status":"connected","source":")" + http.Address() +
                                     R"(","security":"sh600000","period":"day","adjust":"none","bars":[{"time":1704153600,"open":12.34,"high":12.43,"low":12.31,"close":12.39,"volume":1000,"amount":1234})"))
      << r[0].Value;
  EXPECT_NE(r[0].Value.find(R"("hasMoreBefore":true,"firstTime":1704153600,"endTime":)"), std::string::npos);
  EXPECT_FALSE(r[2].Has("handle"));
}

TEST(DatafeedBarsTest, FailoverKeepsTheAnsweringStationFirst) {
  HttpStation failing({}, 2, [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_header("X-Err", "maintenance");
  });
  HttpStation good;
  const std::vector<std::string> both = {failing.Address(), good.Address()};
  const auto r = serve({bars(both), bars(both)});
  ASSERT_TRUE(r[0].OK) << r[0].line;
  ASSERT_TRUE(r[1].OK) << r[1].line;
  EXPECT_NE(r[0].Value.find("\"source\":\"" + good.Address() + "\""), std::string::npos);
  // The second call went straight to the station that answered the first.
  EXPECT_EQ(failing.Hits(), 1);
  EXPECT_EQ(good.Hits(), 2);
}

TEST(DatafeedBarsTest, HangingStations) {
  std::atomic<bool> release{false};
  auto hang = [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 20000 && !release; ++i) std::this_thread::sleep_for(1ms);
    res.status = 500;
  };
  HttpStation hanging({}, 2, hang);
  HttpStation good;
  const auto r = serve({
      // Each exchange is limited to 5 s: the next station answers.
      bars({hanging.Address(), good.Address()}),
      // A fetch for a formula ends at its own deadline.
      fetchBars({hanging.Address()}, R"(,"timeoutSeconds":1)"),
  });
  release = true;
  ASSERT_TRUE(r[0].OK) << r[0].line;
  EXPECT_NE(r[0].Value.find("\"source\":\"" + good.Address() + "\""), std::string::npos);
  EXPECT_EQ(r[1].Code, 4) << r[1].line;
  EXPECT_EQ(r[1].Message, "context deadline exceeded");
}

TEST(DatafeedBarsTest, FailureCodes) {
  HttpStation refusing({}, 2, [](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_header("X-Err", "bad%20security");
  });
  HttpStation noPrecision(datahost::testing::sampleBars(50), -1);
  const std::string secretAddress = "http://user:hunter2@127.0.0.1:1";
  struct Row {
    e2e::Frame frame;
    int code;
    std::string message;
  };
  const std::vector<Row> rows = {
      {e2e::Frame{.Fn = "datafeed.bars"}, 2, "缺少 payload：这个动作的参数是一段 JSON 对象"},
      {e2e::Frame{.Fn = "datafeed.bars", .Payload = R"({"security":"  "})"}, 2, "缺少 security"},
      {e2e::Frame{.Fn = "datafeed.bars", .Payload = R"({"security":"600000","extra":1})"}, 2,
       "payload 不是合法的 JSON 对象：unknown field \"extra\""},
      {e2e::Frame{.Fn = "datafeed.bars", .Payload = R"({"security":"600000"} {})"}, 2,
       "payload 里有多于一个 JSON 值，一次调用只带一个"},
      {bars({refusing.Address()}, R"(,"period":"2m")"), 2, "unsupported bar period \"2m\""},
      {bars({refusing.Address()}, R"(,"count":49)"), 2, "bar count must be between 50 and 1024"},
      {bars({refusing.Address(), refusing.Address()}), 2,
       "station address \"" + refusing.Address() + "\" is configured more than once"},
      {bars({secretAddress}), 2, "station \"http://127.0.0.1:1\": station address must not carry credentials"},
      {bars({refusing.Address()}), 7,
       "all DataHost endpoints failed: " + refusing.Address() + ": status 400: bad security"},
      {bars({noPrecision.Address()}), 7, "DataHost bar response has left data without a price precision"},
      {e2e::Frame{.Fn = "formula.fetchBars"}, 2, "fetch request is not valid JSON: unexpected end of JSON input"},
      {fetchBars({refusing.Address()}, R"(,"adjust":"x")"), 4, "unsupported adjustment \"x\""},
      {fetchBars({secretAddress}), 2, "station \"http://127.0.0.1:1\": station address must not carry credentials"},
      {fetchBars({refusing.Address()}), 4,
       "all DataHost endpoints failed: " + refusing.Address() + ": status 400: bad security"},
  };
  std::vector<e2e::Frame> frames;
  for (const Row& row : rows) frames.push_back(row.frame);
  const auto replies = serve(frames);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_FALSE(replies[i].OK) << replies[i].line;
    EXPECT_EQ(replies[i].Code, rows[i].code) << replies[i].line;
    EXPECT_EQ(replies[i].Message, rows[i].message) << replies[i].line;
    EXPECT_FALSE(replies[i].Has("value")) << replies[i].line;
    EXPECT_EQ(replies[i].line.find("hunter2"), std::string::npos);
  }
}

// Stations that answer with hostile bodies: their texts are cut in the reply, and what the
// client spends follows what they really sent, whatever they declare: under a memory limit
// (where the build allows one), making room for the 200 MiB that a 17-byte body declares does
// not fit.
TEST(DatafeedBarsTest, HostileStationBodies) {
  std::string errorBody;
  dhproto::AppendVarint(errorBody, 1);
  dhproto::AppendVarint(errorBody, 2);
  dhproto::appendRawBytes(errorBody, std::string(8 << 20, 'e'));
  dhproto::appendRawBytes(errorBody, "station-x");
  const std::string packedError = zstdCompress(errorBody);
  TcpStation errors({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    link.Send(dhproto::FlagCrypto | dhproto::FlagCompressZstd, dhproto::TypeError, req.sequence, packedError);
  });

  // A frame header declaring 200 MiB with a 1 MiB window, then one empty block, and no more.
  std::string declares = "\x28\xB5\x2F\xFD\xC0\x50";
  for (int i = 0; i < 8; ++i) declares += static_cast<char>(((uint64_t{200} << 20) >> (8 * i)) & 0xFF);
  declares += std::string(3, '\0');
  TcpStation liar({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    link.Send(dhproto::FlagCrypto | dhproto::FlagCompressZstd, dhproto::TypeInvoke, req.sequence, declares);
  });

  HttpStation longReason({}, 2, [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_header("X-Err", std::string(10000, 'r'));
  });

  std::vector<e2e::Frame> frames = {bars({errors.Address()}), bars({liar.Address()}), bars({longReason.Address()})};
  const auto r = e2e::serveReplies(frames,
                                   {"FORMULA_DATAHOST_KEY_LABELS=" + TcpStation::labelsEnv(),
                                    "FORMULA_DATAHOST_BASE_URLS=", "FORMULA_DATAHOST_BASE_URL="},
                                   e2e::kAddressSanitizer ? 0 : uint64_t{256} << 20);
  ASSERT_EQ(r.size(), 3u);
  for (const e2e::Reply& reply : r) {
    EXPECT_EQ(reply.Code, 7) << reply.line.substr(0, 300);
    EXPECT_LT(reply.line.size(), 8u << 10);
  }
  EXPECT_TRUE(r[0].Message.ends_with("station error type 1 code 2 from station-x: " + std::string(4096, 'e') +
                                     "… (8388608 bytes in all)"))
      << r[0].Message.substr(0, 300);
  EXPECT_TRUE(r[1].Message.ends_with("decompress zstd frame: zstd: compressed data ends inside a frame"))
      << r[1].Message;
  EXPECT_EQ(r[2].Message, "all DataHost endpoints failed: " + longReason.Address() + ": status 503: " +
                              std::string(4096, 'r') + "… (10000 bytes in all)");
}

// Hostile binary stations against one toolrelay under a 1 GiB memory limit (where the build
// allows one): replies of millions of tiny records, an option section of millions of keys, a
// station that announces a reply and stalls, one that answers once and then stalls. Each call
// answers within its timeoutMs and the 5 s on top, and the process goes on serving.
std::string repeatTo(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

e2e::Frame action(const std::string& fn, const std::string& station, const std::string& fields) {
  return e2e::Frame{.Fn = fn,
                    .Payload = "{" + fields + R"(,"timeoutMs":2000,"stations":)" + stationsJSON({station}) + "}"};
}

std::vector<e2e::Reply> serveLimited(std::vector<e2e::Frame> frames) {
  auto r = e2e::serveReplies(frames,
                             {"FORMULA_DATAHOST_KEY_LABELS=" + TcpStation::labelsEnv(), "FORMULA_DATAHOST_BASE_URLS=",
                              "FORMULA_DATAHOST_BASE_URL="},
                             e2e::kAddressSanitizer ? 0 : uint64_t{1} << 30);
  r.resize(frames.size());
  return r;
}

TEST(DatafeedLimitsTest, RepliesOfMillionsOfTinyRecordsAreRefused) {
  // 8 MiB of empty entries, of rows of a one-letter security in the rank layout and in the
  // real-data layout: a few KiB once packed, and millions of records once built.
  const size_t size = 8u << 20;
  const std::string entries = zstdCompress(repeatTo("\x0a\x00"s, size));
  // Bars and real-data bars that carry their time and nothing else.
  const std::string timedBars = zstdCompress(repeatTo("\x0a\x02\x08\x01"s, size) + "\x10\x02"s);
  const std::string timedRealBars = [&] {
    std::string group;
    dhproto::AppendString(group, 1, "a");
    dhproto::AppendUint(group, 3, 2);
    group += repeatTo("\x12\x02\x08\x01"s, size);
    std::string body;
    dhproto::AppendBytes(body, 1, group);
    return zstdCompress(body);
  }();
  const std::string rankRows = zstdCompress(repeatTo("\x0a\x03\x12\x01\x61"s, size));
  const std::string realRows = zstdCompress(repeatTo("\x0a\x03\x0a\x01\x61"s, size));
  // One option map of 1.6 million distinct three-byte keys with empty values.
  std::string pairs;
  for (uint32_t i = 0; pairs.size() < size; ++i) {
    pairs += "\x03"s;
    for (int b = 0; b < 3; ++b) pairs += static_cast<char>((i >> (8 * b)) & 0xFF);
    pairs += "\x00"s;
  }
  std::string options(1, '\0');
  dhproto::appendRawBytes(options, pairs);
  pairs.clear();
  pairs.shrink_to_fit();

  TcpStation flooding({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    const std::string& body = req.function == "/dh/r"    ? rankRows
                              : req.function == "/dh/rd" ? realRows
                                                         : entries;
    link.Send(dhproto::FlagCrypto | dhproto::FlagCompressZstd, dhproto::TypeInvoke, req.sequence, body);
  });
  TcpStation timed({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    const std::string& body = req.function == "/dh/rd" ? timedRealBars : timedBars;
    link.Send(dhproto::FlagCrypto | dhproto::FlagCompressZstd, dhproto::TypeInvoke, req.sequence, body);
  });
  // The frame of millions of options comes on the first connection; the request, repeated on a
  // new one, is answered.
  const std::string bars = datahost::testing::klineProto(datahost::testing::sampleBars(60), 2);
  std::atomic<int> optionRequests{0};
  TcpStation manyOptions({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    if (++optionRequests > 1) return link.Reply(req.sequence, bars);
    std::string header;
    dhproto::encodeFrameHeader(header, 0, dhproto::TypeInvoke, req.sequence, static_cast<uint32_t>(options.size()),
                               options.size());
    link.SendRaw(header);
    link.SendRaw(options);
  });
  TcpStation good;
  const std::string sec = R"("security":"sh600000")";
  struct Row {
    e2e::Frame frame;
    std::string message;
  };
  const std::string budget = "decode protobuf response: reply exceeds what a real reply holds: ";
  const std::vector<Row> rows = {
      {action("datafeed.bars", flooding.Address(), sec + R"(,"count":50)"),
       "decode protobuf response: bar carries no time"},
      {action("datafeed.minute", flooding.Address(), sec), budget + "minute reply holds more than 2 days"},
      {action("datafeed.trades", flooding.Address(), sec + R"(,"count":2)"),
       budget + "trade detail reply holds more than 65536 rows"},
      {action("datafeed.auction", flooding.Address(), sec), budget + "auction reply holds more than 65536 rows"},
      {action("datafeed.priceDistribution", flooding.Address(), sec),
       budget + "price distribution reply holds more than 65536 rows"},
      {action("datafeed.rank", flooding.Address(), R"("blockId":1)"), budget + "rank reply holds more than 65536 rows"},
      {action("datafeed.realData", flooding.Address(), R"("blockId":1,"daily":true)"),
       budget + "real data reply holds more than 20000 securities"},
      {action("datafeed.bars", timed.Address(), sec + R"(,"count":50)"), budget + "bars reply holds more than 100 rows"},
      // 2 million bars of one security over a range of ten minutes.
      {action("datafeed.realData", timed.Address(),
              R"("blockId":1,"begin":"2024-01-02T01:30:00Z","end":"2024-01-02T01:40:00Z")"),
       budget + "real data reply holds more than 11 rows in one of its securities"},
  };
  const e2e::Frame next = action("datafeed.bars", good.Address(), sec + R"(,"count":50)");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame.Fn + " " + row.frame.Payload);
    const auto start = std::chrono::steady_clock::now();
    const auto r = serveLimited({row.frame, next});
    // timeoutMs and the 5 s on top, and time for the process to start and the next call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s + 5s + 3s);
    EXPECT_EQ(r[0].Code, 7) << r[0].line.substr(0, 300);
    EXPECT_TRUE(r[0].Message.ends_with(row.message)) << r[0].Message;
    ASSERT_TRUE(r[1].OK) << r[1].line;
    EXPECT_NE(r[1].Value.find("\"source\":\"" + good.Address() + "\""), std::string::npos);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto r = serveLimited({action("datafeed.bars", manyOptions.Address(), sec + R"(,"count":50)")});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s + 5s + 3s);
  ASSERT_TRUE(r[0].OK) << r[0].line.substr(0, 300);
  EXPECT_EQ(manyOptions.Accepted(), 2);  // the session that read the options was dropped
}

// Replies within the budgets that cost far more than they carry: 5,002 day groups all dated one
// day for "days" 5,000 (merged in time linear in the points: merged quadratically they took
// several times the deadline), and 12,000 securities of a day's time-only bars (a value past what
// a reply may carry, refused before it is built, or at the deadline on a machine too busy to get
// that far). Each call ends by its deadline, and the next call answers.
TEST(DatafeedLimitsTest, FloodsWithinTheBudgetsEndByTheDeadline) {
  const std::string oneDay = [] {
    std::string day;
    for (uint64_t j = 0; j < 100; ++j) {
      std::string entry;
      dhproto::AppendUint(entry, 1, 1704245400 + j * 60);
      dhproto::AppendBytes(day, 1, entry);
    }
    dhproto::AppendUint(day, 2, 20240103);
    std::string body;
    for (int g = 0; g < 5002; ++g) dhproto::AppendBytes(body, 1, day);
    dhproto::AppendUint(body, 2, 2);
    return zstdCompress(body);
  }();
  const std::string blockDay = [] {
    std::string group;
    dhproto::AppendString(group, 1, "a");
    dhproto::AppendUint(group, 3, 2);
    for (uint64_t j = 0; j < 1441; ++j) {
      std::string bar;
      dhproto::AppendUint(bar, 1, 1704159000000 + j * 60000);
      dhproto::AppendBytes(group, 2, bar);
    }
    std::string body;
    for (int g = 0; g < 12000; ++g) dhproto::AppendBytes(body, 1, group);
    return zstdCompress(body);
  }();
  TcpStation flooding({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    link.Send(dhproto::FlagCrypto | dhproto::FlagCompressZstd, dhproto::TypeInvoke, req.sequence,
              req.function == "/dh/m" ? oneDay : blockDay);
  });
  TcpStation good;
  // The shortest deadline: 1 ms and the 5 s on top.
  auto frame = [&](const std::string& fn, const std::string& fields) {
    return e2e::Frame{.Fn = fn, .Payload = "{" + fields + R"(,"timeoutMs":1,"stations":)" +
                                           stationsJSON({flooding.Address()}) + "}"};
  };
  const e2e::Frame next = action("datafeed.bars", good.Address(), R"("security":"sh600000","count":50)");
  {
    const auto start = std::chrono::steady_clock::now();
    const auto r = serveLimited({frame("datafeed.minute", R"("security":"sh600000","days":5000)"), next});
    // The deadline, and time for the process to start, the next call and the reply's reading.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s + 8s);
    if (r[0].OK) {
      EXPECT_EQ(common::testing::Occurrences(r[0].Value, "\"tradingDay\":"), 1u);
      EXPECT_EQ(common::testing::Occurrences(r[0].Value, "\"last\":"), 5002u * 100);
    } else {
      EXPECT_EQ(r[0].Code, 7) << r[0].line.substr(0, 300);
      EXPECT_EQ(r[0].Message, "context deadline exceeded");
    }
    ASSERT_TRUE(r[1].OK) << r[1].line;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto r = serveLimited({frame("datafeed.realData", R"("blockId":1,"daily":true)"), next});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s + 8s);
  EXPECT_EQ(r[0].Code, 7) << r[0].line.substr(0, 300);
  if (r[0].Message != "context deadline exceeded") {
    EXPECT_EQ(r[0].Message, "all DataHost endpoints failed: " + flooding.Address() +
                                ": decode protobuf response: the answer is too large to send: its JSON text would "
                                "pass 1073741824 bytes, the most a reply carries; a smaller block or range answers");
  }
  ASSERT_TRUE(r[1].OK) << r[1].line;
}

TEST(DatafeedLimitsTest, AStalledStationFailsOverToTheNext) {
  const std::string body = datahost::testing::klineProto(datahost::testing::sampleBars(60), 2);
  // Announces a reply of 64 MiB and sends none of it.
  TcpStation announcing({}, 2, [](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    std::string header;
    dhproto::encodeFrameHeader(header, dhproto::FlagCrypto, dhproto::TypeInvoke, req.sequence, 0, 64u << 20);
    link.SendRaw(header);
  });
  // Drips its reply, three bytes a second, for twelve seconds.
  TcpStation dripping({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    const std::string frame = link.Encode(dhproto::FlagCrypto, dhproto::TypeInvoke, req.sequence, body);
    for (size_t at = 0; at < 36; at += 3) {
      link.SendRaw(frame.substr(at, 3));
      std::this_thread::sleep_for(1s);
    }
  });
  // Answers the first request of a connection, then nothing.
  std::atomic<int> requests{0};
  TcpStation onceThenSilent({}, 2,
                            [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
                              if (++requests == 1) link.Reply(req.sequence, body);
                            });
  TcpStation good;
  auto both = [&](const TcpStation& first, int timeoutMs = 2000) {
    return e2e::Frame{.Fn = "datafeed.bars",
                      .Payload = R"({"security":"600000","count":50,"timeoutMs":)" + std::to_string(timeoutMs) +
                                 R"(,"stations":)" + stationsJSON({first.Address(), good.Address()}) + "}"};
  };
  const auto start = std::chrono::steady_clock::now();
  const auto r = serveLimited({both(announcing), both(announcing), both(onceThenSilent), both(onceThenSilent),
                               both(onceThenSilent), both(dripping, 20000)});
  // Two attempts of 5 s and one of 10 s (the drip's second window) run out; everything else
  // answers at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s + 5s + 10s + 5s);
  const std::string fromGood = "\"source\":\"" + good.Address() + "\"";
  for (size_t i : {0, 1, 3, 4, 5}) {
    ASSERT_TRUE(r[i].OK) << i << ": " << r[i].line;
    EXPECT_NE(r[i].Value.find(fromGood), std::string::npos) << i;
  }
  ASSERT_TRUE(r[2].OK) << r[2].line;
  EXPECT_NE(r[2].Value.find("\"source\":\"" + onceThenSilent.Address() + "\""), std::string::npos);
}

// Replies as large as real ones are read whole, however long they take to arrive while they
// keep arriving: a block of 1,100 securities' minute bars for a day, four and a half years of
// minute data, and bars sent in six pieces a second apart.
namespace legit {

// One trading day of minute bars in the binary real-data layout, for `members` securities.
std::string realDataDay(size_t members, size_t minutes) {
  std::string body;
  for (size_t m = 0; m < members; ++m) {
    std::string group;
    dhproto::AppendString(group, 1, common::Sprintf("sh6%05d", m));
    for (size_t j = 0; j < minutes; ++j) {
      std::string bar;
      const uint64_t price = 1200 + (m + j) % 100;
      dhproto::AppendUint(bar, 1, 1704159000000 + j * 60000);
      dhproto::AppendUint(bar, 2, price);
      dhproto::AppendUint(bar, 3, price + 3);
      dhproto::AppendUint(bar, 4, price - 2);
      dhproto::AppendUint(bar, 5, price + 1);
      dhproto::AppendUint(bar, 6, 10000 + j);
      dhproto::AppendUint(bar, 7, (10000 + j) * price);
      dhproto::AppendBytes(group, 2, bar);
    }
    dhproto::AppendUint(group, 3, 2);
    dhproto::AppendBytes(body, 1, group);
  }
  return body;
}

// `days` history days and one live day of minute entries.
std::string minuteDays(size_t days, size_t minutes) {
  auto day = [&](size_t d) {
    std::string out;
    for (size_t j = 0; j < minutes; ++j) {
      std::string entry;
      dhproto::AppendUint(entry, 1, 1704159000 + d * 86400 + j * 60);
      dhproto::AppendUint(entry, 2, 1200 + j % 100);
      dhproto::AppendUint(entry, 3, 10000 + j);
      dhproto::AppendUint(entry, 4, (10000 + j) * 1200);
      dhproto::AppendBytes(out, 1, entry);
    }
    dhproto::AppendUint(out, 2, d + 1);
    dhproto::AppendUint(out, 4, 1200);
    return out;
  };
  std::string body;
  for (size_t d = 0; d < days; ++d) dhproto::AppendBytes(body, 1, day(d));
  dhproto::AppendUint(body, 2, 2);
  dhproto::AppendBytes(body, 3, day(days));
  dhproto::AppendUint(body, 4, 2);
  return body;
}

}  // namespace legit

TEST(DatafeedLimitsTest, RealRepliesAnswerInFull) {
  const std::string realData = zstdCompress(legit::realDataDay(1100, 241));
  const std::string minutes = zstdCompress(legit::minuteDays(1099, 241));
  const std::string bars = datahost::testing::klineProto(datahost::testing::sampleBars(60), 2);
  TcpStation station({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    if (req.function == "/dh/k") {
      // Six pieces a second apart: longer in all than one silence may last (or than the 5 s one
      // attempt used to get), and done 4 s before the second window closes, room enough for a
      // loaded machine.
      const std::string frame = link.Encode(dhproto::FlagCrypto, dhproto::TypeInvoke, req.sequence, bars);
      const size_t piece = (frame.size() + 5) / 6;
      for (size_t at = 0; at < frame.size(); at += piece) {
        std::this_thread::sleep_for(1s);
        link.SendRaw(frame.substr(at, piece));
      }
      return;
    }
    link.Send(dhproto::FlagCrypto | dhproto::FlagCompressZstd, dhproto::TypeInvoke, req.sequence,
              req.function == "/dh/rd" ? realData : minutes);
  });
  auto frame = [&](const std::string& fn, const std::string& fields) {
    return e2e::Frame{.Fn = fn, .Payload = "{" + fields + R"(,"timeoutMs":60000,"stations":)" +
                                           stationsJSON({station.Address()}) + "}"};
  };
  const auto r = serveLimited({
      frame("datafeed.realData", R"("blockId":1,"begin":"2024-01-02T01:30:00Z","end":"2024-01-02T07:01:00Z")"),
      frame("datafeed.minute", R"("security":"sh600000","days":1099)"),
      frame("datafeed.bars", R"("security":"sh600000","count":50)"),
  });
  ASSERT_TRUE(r[0].OK) << r[0].line.substr(0, 300);
  EXPECT_EQ(common::testing::Occurrences(r[0].Value, "\"security\":"), 1100u);
  EXPECT_EQ(common::testing::Occurrences(r[0].Value, "\"timeUnix\":"), 1100u * 241);
  ASSERT_TRUE(r[1].OK) << r[1].line.substr(0, 300);
  EXPECT_EQ(common::testing::Occurrences(r[1].Value, "\"tradingDay\":"), 1100u);
  EXPECT_EQ(common::testing::Occurrences(r[1].Value, "\"last\":"), 1100u * 241);
  ASSERT_TRUE(r[2].OK) << r[2].line.substr(0, 300);
  EXPECT_EQ(common::testing::Occurrences(r[2].Value, "\"time\":"), 60u);
}

}  // namespace
