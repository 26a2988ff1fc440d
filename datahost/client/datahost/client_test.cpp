/*
 * Tests the DataHost client end to end against local test stations: station configuration from
 * arguments and the environment, failover between stations, how each failure is worded and
 * recorded in the station's status, and the TCP transport's rules for keeping, redialling and
 * repeating on sessions. The helpers build a client, run one fetch of 50 bars for "600000" under a
 * deadline, and find a station's status by address. Each test checks both the call's result and
 * the per-station state that Stations() reports afterwards. A failed attempt marks its station,
 * while an attempt cut short by the caller's deadline or cancel leaves every station untouched.
 */
#include "datahost/client/datahost/client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/http/testing/counting_server.h"
#include "datahost/client/datahost/bars.h"
#include "datahost/client/datahost/testing/stations.h"
#include "datahost/protocol/decoding.h"
#include "datahost/protocol/testbytes.h"

namespace datahost {
namespace {

using namespace std::chrono_literals;
using testing::HttpStation;
using testing::TcpStation;

// Generous: only stops a broken test from hanging; nothing measures time.
constexpr auto kLong = 30s;

// On a failed construction this marks the running test failed without aborting it, and returns
// null in that case.
std::shared_ptr<Client> mustClient(const std::vector<std::string>& urls) {
  auto c = Client::NewClient(urls);
  EXPECT_TRUE(c) << (c ? "" : c.error().Message());
  return c ? *c : nullptr;
}

// Each fetch gets its own deadline context. cancel runs once FetchBars has returned, so the
// context is released before the result is handed back.
Result<bars::Snapshot> fetch(Client& client, std::chrono::steady_clock::duration limit = kLong) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), limit);
  auto r = FetchBars(client, ctx, Query{.Security = "600000", .Count = 50});
  cancel();
  return r;
}

// Looks a station up by address rather than by position. When no station has that address, it
// returns a default-constructed status.
StationStatus statusOf(const Client& client, const std::string& address) {
  for (const StationStatus& s : client.Stations()) {
    if (s.Address == address) return s;
  }
  return {};
}

std::string closedPortAddress() {
  // A port that was just bound and released: nothing listens there.
  httplib::Server s;
  const int port = s.bind_to_any_port("127.0.0.1");
  return "http://127.0.0.1:" + std::to_string(port);
}

TEST(ClientConfigTest, Construction) {
  ::setenv("FORMULA_DATAHOST_BASE_URLS", " ;http://a:1;;http://b:2/ , ", 1);
  auto c = Client::NewClientFromEnv();
  ASSERT_TRUE(c) << c.error().Message();
  auto st = (*c)->Stations();
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].Address, "http://a:1");
  EXPECT_EQ(st[1].Address, "http://b:2");
  // The first configured station is the default. A new station starts enabled, in state "standby",
  // not active and not measured.
  EXPECT_TRUE(st[0].Default);
  EXPECT_FALSE(st[1].Default);
  EXPECT_EQ(st[0].State, "standby");
  EXPECT_TRUE(st[0].Enabled);
  EXPECT_FALSE(st[0].Active);
  // Pins the JSON shape of a status: name equals the address when none is given, and the round
  // trip is zero before any call.
  EXPECT_EQ(*common::json::Encode(st[0]),
            R"({"name":"http://a:1","address":"http://a:1","transport":"http","enabled":true,"default":true,"state":"standby","lastRoundTripNs":0,"measured":false,"failures":0,"active":false})");

  ::setenv("FORMULA_DATAHOST_BASE_URLS", "  ", 1);
  ::setenv("FORMULA_DATAHOST_BASE_URL", "tcp://c:3", 1);
  EXPECT_EQ((*Client::NewClientFromEnv())->Stations()[0].Address, "tcp://c:3");
  ::unsetenv("FORMULA_DATAHOST_BASE_URL");
  // With neither variable set, a built-in two-station list is used. Only its .invalid host suffix
  // and port are checked.
  auto builtin = (*Client::NewClientFromEnv())->Stations();
  ASSERT_EQ(builtin.size(), 2u);
  EXPECT_TRUE(builtin[0].Address.ends_with(".invalid:7795"));
  ::unsetenv("FORMULA_DATAHOST_BASE_URLS");

  struct Row {
    std::vector<std::string> urls;
    std::string err;
  };
  // Each invalid configuration paired with its exact message: only blank entries, a duplicate that
  // appears once the trailing slash is trimmed, no scheme, a scheme other than http, https or tcp,
  // and embedded credentials.
  const Row rows[] = {
      {{" / ", "  "}, "at least one DataHost HTTP URL is required"},
      {{"http://a:1", "http://a:1/"}, R"(station address "http://a:1" is configured more than once)"},
      {{"a:1"}, R"(DataHost station must be an http(s):// or tcp:// URL: "a:1")"},
      {{"ftp://a:1"}, R"(DataHost station must use http, https or tcp, got "ftp")"},
      {{"http://user:secret@a:1"}, R"(station "http://a:1": station address must not carry credentials)"},
  };
  for (const Row& row : rows) {
    auto got = Client::NewClient(row.urls);
    ASSERT_FALSE(got) << row.err;
    EXPECT_EQ(got.error().Message(), row.err);
  }
  // A second Close on the same client must also succeed.
  ASSERT_TRUE((*c)->Close());
  ASSERT_TRUE((*c)->Close());
}

TEST(DispatchTest, FailoverOverHTTP) {
  HttpStation good;
  // The unreachable station comes first, so the call has to fail over to the second.
  const std::string down = closedPortAddress();
  auto client = mustClient({down, good.Address()});
  auto snap = fetch(*client);
  ASSERT_TRUE(snap) << snap.error().Message();
  EXPECT_EQ(snap->Source, good.Address());
  EXPECT_EQ(snap->Security, "sh600000");
  EXPECT_EQ(snap->Bars.size(), 60u);
  EXPECT_TRUE(snap->HasMoreBefore);
  EXPECT_EQ(snap->Bars[0].Open, 12.34);
  // The sent body shows the query after expansion: the security normalized to "sh600000" and the
  // 50 asked sent as left_count.
  EXPECT_EQ(good.LastBody(),
            R"({"adjust":0,"adjust_time":0,"freq_multiple":1,"frequency":2,"left_count":50,"left_time":0,"right_count":0,"right_end":10596207065000,"right_time":0,"sec":"sh600000"})");

  auto st = client->Stations();
  // The refused station is unavailable with one failure. The station that answered is active and
  // has a measured round trip.
  EXPECT_EQ(st[0].State, "unavailable");
  EXPECT_EQ(st[0].Failures, 1);
  EXPECT_EQ(st[1].State, "connected");
  EXPECT_TRUE(st[1].Active);
  EXPECT_TRUE(st[1].Measured);
  // The next call starts with the station that answered.
  ASSERT_TRUE(fetch(*client));
  // The failure count is still 1, which shows that the second call did not try the down station
  // again.
  EXPECT_EQ(client->Stations()[0].Failures, 1);
}

TEST(DispatchTest, StationFailureTexts) {
  struct Row {
    std::string name;
    HttpStation::Handler handler;
    std::string state, err;
  };
  // 300 bytes: 199 'a', one three-byte character taking bytes 200 to 202, then 98 'b'. A plain
  // 200-byte cut would end inside the character, so the expected text keeps only the 199 'a' and
  // then the ellipsis.
  const std::string chinese300 = std::string(199, 'a') + "中" + std::string(98, 'b');
  const Row rows[] = {
      {"x-err only",
       [](const httplib::Request&, httplib::Response& res) {
         res.status = 400;
         // X-Err is percent-decoded. The two encoded spaces appear as one in the expected message.
         res.set_header("X-Err", "bad%20%20security");
       },
       "request_error", "status 400: bad security"},
      {"nothing",
       [](const httplib::Request&, httplib::Response& res) { res.status = 400; }, "request_error",
       "status 400（服务器未给出 X-Err，响应体也是空的）"},
      {"both",
       [](const httplib::Request&, httplib::Response& res) {
         res.status = 502;
         // '+' in X-Err decodes to a space, and the body is trimmed before it is appended in
         // parentheses.
         res.set_header("X-Err", "down+now");
         res.set_content(" gateway ", "text/plain");
       },
       "request_error", "status 502: down now（响应体：gateway）"},
      // A long body is cut at 200 bytes, never inside a character.
      {"long body",
       [&](const httplib::Request&, httplib::Response& res) {
         res.status = 500;
         res.set_content(chinese300, "text/plain");
       },
       "request_error", "status 500: " + std::string(199, 'a') + "…"},
      {"redirect",
       [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/elsewhere", 307); }, "request_error",
       "status 307（服务器未给出 X-Err，响应体也是空的）"},
      {"not json",
       [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); },
       "invalid_response", ""},
      {"null integer",
       [](const httplib::Request&, httplib::Response& res) {
         // A null where an integer belongs is an invalid response, not a zero.
         res.set_content(R"({"left_pdp":2,"left_datas":[{"time":null}]})", "application/json");
       },
       "invalid_response", ""},
      {"too long",
       [](const httplib::Request&, httplib::Response& res) {
         // maxReplyBytes characters plus the two quotes and two brackets come to four bytes over
         // the reply limit.
         res.set_content("[\"" + std::string(maxReplyBytes, 'x') + "\"]", "application/json");
       },
       "invalid_response", ""},
  };
  for (const Row& row : rows) {
    // Each row gets its own station and a single-station client, so the error is the aggregate
    // text with only this station's part.
    HttpStation station({}, 2, row.handler);
    auto client = mustClient({station.Address()});
    auto snap = fetch(*client);
    ASSERT_FALSE(snap) << row.name;
    const std::string want = "all DataHost endpoints failed: " + station.Address() + ": ";
    if (!row.err.empty()) {
      EXPECT_EQ(snap.error().Message(), want + row.err) << row.name;
    } else {
      // Decoder texts are not pinned. Only the prefix that names the failure kind is checked.
      EXPECT_TRUE(snap.error().Message().starts_with(want + "invalid response: ")) << snap.error().Message();
    }
    EXPECT_EQ(client->Stations()[0].State, row.state) << row.name;
  }
}

// An X-Err header longer than the HTTP client takes is a failed attempt named for what it is,
// and the next station answers.
TEST(DispatchTest, OverLongHeaderIsAFailedAttempt) {
  HttpStation wordy({}, 2, [](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    // 200 << 10 is 204800 bytes, twice the 102400-byte header limit that the failure message
    // names.
    res.set_header("X-Err", std::string(200 << 10, 'r'));
  });
  HttpStation backup;
  auto client = mustClient({wordy.Address(), backup.Address()});
  auto snap = fetch(*client);
  ASSERT_TRUE(snap) << snap.error().Message();
  EXPECT_EQ(snap->Source, backup.Address());
  EXPECT_EQ(client->Stations()[0].State, "unavailable");

  // With no other station to try, the over-long header becomes the whole call's error, worded as a
  // failed Post.
  auto alone = mustClient({wordy.Address()});
  auto failed = fetch(*alone);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("all DataHost endpoints failed: " + wordy.Address() + ": Post "))
      << failed.error().Message();
  EXPECT_TRUE(failed.error().Message().ends_with(": a reply header is longer than 102400 bytes, the most this client takes"))
      << failed.error().Message();
}

TEST(DispatchTest, ReplyAfterTheFirstValueIsNotRead) {
  HttpStation station({}, 2, [](const httplib::Request&, httplib::Response& res) {
    // Valid kline JSON followed by junk. Decoding stops after the first JSON value, so the junk is
    // never parsed and the 50 bars stand.
    res.set_content(testing::klineJSON(testing::sampleBars(50), 2) + " trailing {", "application/json");
  });
  auto client = mustClient({station.Address()});
  auto snap = fetch(*client);
  ASSERT_TRUE(snap) << snap.error().Message();
  EXPECT_EQ(snap->Bars.size(), 50u);
}

// A station that reads a second request on the kept-alive connection and closes it unanswered
// may have counted it: that is a failed attempt on the station, the request is not sent to it
// again, and the next station answers.
TEST(DispatchTest, RequestOnAConnectionClosedUnansweredIsAFailedAttempt) {
  using common::http::testing::CountingServer;
  // The counting server answers every request except the second, for which the script gives no
  // answer.
  const auto script = [](int n) -> std::optional<CountingServer::Answer> {
    if (n == 2) return std::nullopt;
    return CountingServer::Answer{.body = testing::klineJSON(testing::sampleBars(60), 2)};
  };
  {
    CountingServer dropping(script);
    HttpStation backup;
    auto client = mustClient({dropping.URL(), backup.Address()});
    auto first = fetch(*client);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_EQ(first->Source, dropping.URL());
    auto second = fetch(*client);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(second->Source, backup.Address());
    // Only two requests reached the dropping server, so the dropped one was not sent to it again.
    // It went to the backup instead.
    EXPECT_EQ(dropping.Requests(), 2);
    EXPECT_EQ(dropping.Connections(), 1);  // the first reply, read whole, left its connection to the second
    EXPECT_EQ(backup.Hits(), 1);
    const auto st = client->Stations();
    EXPECT_EQ(st[0].State, "unavailable");
    EXPECT_EQ(st[0].Failures, 1);
    EXPECT_TRUE(st[1].Active);
  }
  {
    // Without a backup, the dropped request fails the call rather than being sent a second time.
    CountingServer dropping(script);
    auto client = mustClient({dropping.URL()});
    ASSERT_TRUE(fetch(*client));
    auto second = fetch(*client);
    ASSERT_FALSE(second) << "answered by a second sending";
    EXPECT_TRUE(second.error().Message().starts_with("all DataHost endpoints failed: " + dropping.URL() +
                                                     ": Post \"" + dropping.URL("/dh/k") + "\": "))
        << second.error().Message();
    EXPECT_EQ(dropping.Requests(), 2);
  }
}

TEST(DispatchTest, DeadlineDuringAttemptRecordsNothing) {
  std::atomic<bool> release{false};
  HttpStation slow({}, 2, [&](const httplib::Request&, httplib::Response& res) {
    // The handler waits up to 3 s in 1 ms steps but returns as soon as release is set, so the
    // station can shut down promptly after the test.
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(1ms);
    res.set_content("{}", "application/json");
  });
  HttpStation other;
  auto client = mustClient({slow.Address(), other.Address()});
  auto snap = fetch(*client, 200ms);
  release = true;
  ASSERT_FALSE(snap);
  EXPECT_TRUE(common::Is(snap.error(), common::ErrDeadlineExceeded)) << snap.error().Message();
  // A deadline reached mid-attempt is the caller's limit, not the station's fault: the station
  // stays standby with no failure, and the second station is never asked.
  EXPECT_EQ(client->Stations()[0].State, "standby");
  EXPECT_EQ(client->Stations()[0].Failures, 0);
  EXPECT_EQ(other.Hits(), 0);
}

// An attempt that failed on the caller's own end ends the call even while the context's clock
// has not yet caught up: a transport reports the deadline it was cut to a moment early.
TEST(DispatchTest, AttemptEndedByTheCallersLimitRecordsNothing) {
  struct Row {
    common::Error cause;
  };
  for (const Row& row : {Row{common::ErrDeadlineExceeded}, Row{common::ErrCanceled}}) {
    // There are two stations, so a wrongful failover would show up as attempts reaching 2.
    auto client = mustClient({"tcp://127.0.0.1:1", "tcp://127.0.0.1:2"});
    int attempts = 0;
    // encode fails with the cause wrapped in a Post message even though the Background context
    // never expires. The dispatcher has to find the cause through the wrap and end the call.
    const tcpCodec codec{.encode = [&]() -> Result<std::string> {
                           ++attempts;
                           return common::Fail(common::Errorf("Post \"x\": %w", row.cause));
                         },
                         .decode = [](std::string_view) -> Result<void> { return {}; }};
    // An empty type with no JSON fields serves as both request and reply, so only the codec's
    // behaviour matters.
    struct none {
      static constexpr auto JsonFields() { return std::tuple{}; }
    } request, reply;
    auto r = client->dispatchCapability(Context::Background(), "/dh/k", request, reply, codec);
    ASSERT_FALSE(r);
    // The error is the bare cause, not the aggregate "all endpoints failed" text, and Is still
    // matches it.
    EXPECT_EQ(r.error().Message(), row.cause.Message());
    EXPECT_TRUE(common::Is(r.error(), row.cause));
    EXPECT_EQ(attempts, 1);
    for (const StationStatus& s : client->Stations()) {
      EXPECT_EQ(s.Failures, 0) << s.Address;
      EXPECT_EQ(s.State, "standby") << s.Address;
    }
  }
}

TEST(DispatchTest, AllDisabled) {
  // The only station is disabled, so no attempt is made and the error is ErrNoStation with its own
  // message.
  auto made = Client::NewClientFromStations({StationSpec{.Address = "http://a:1", .Enabled = false}});
  ASSERT_TRUE(made);
  auto snap = fetch(**made);
  ASSERT_FALSE(snap);
  EXPECT_TRUE(common::Is(snap.error(), station::ErrNoStation));
  EXPECT_EQ(snap.error().Message(), "no enabled station available: every configured DataHost station is disabled");
}

class TcpDispatchTest : public ::testing::Test {
 protected:
  // The key labels the test TcpStation expects are set before any client in the fixture is built.
  void SetUp() override { ::setenv("FORMULA_DATAHOST_KEY_LABELS", TcpStation::labelsEnv().c_str(), 1); }
};

TEST_F(TcpDispatchTest, SameBarsAsHTTP) {
  HttpStation http;
  TcpStation tcp;
  auto overHTTP = fetch(*mustClient({http.Address()}));
  auto tcpClient = mustClient({tcp.Address()});
  auto overTCP = fetch(*tcpClient);
  ASSERT_TRUE(overHTTP) << overHTTP.error().Message();
  ASSERT_TRUE(overTCP) << overTCP.error().Message();
  // Both transports must decode the same sample data to identical bars.
  EXPECT_EQ(overHTTP->Bars, overTCP->Bars);
  EXPECT_EQ(overTCP->Source, tcp.Address());
  // The session is kept: a second call does not dial again.
  ASSERT_TRUE(fetch(*tcpClient));
  // One accepted connection carried both requests.
  EXPECT_EQ(tcp.Accepted(), 1);
  EXPECT_EQ(tcp.Hits(), 2);
}

TEST_F(TcpDispatchTest, PeerClosedBetweenCallsRedials) {
  std::atomic<int> served{0};
  const std::string body = testing::klineProto(testing::sampleBars(50), 2);
  TcpStation tcp({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    link.Reply(req.sequence, body);
    if (++served == 1) link.Close();  // the first connection ends after its first reply
  });
  auto client = mustClient({tcp.Address()});
  ASSERT_TRUE(fetch(*client));
  auto again = fetch(*client);
  ASSERT_TRUE(again) << again.error().Message();
  // The closed session is found out on the next call and a new connection is made, without
  // counting a failure on the station.
  EXPECT_EQ(tcp.Accepted(), 2);
  EXPECT_EQ(client->Stations()[0].Failures, 0);
}

TEST_F(TcpDispatchTest, FailedRequestIsRepeatedOnceOnANewSession) {
  std::atomic<int> seen{0};
  const std::string body = testing::klineProto(testing::sampleBars(50), 2);
  TcpStation tcp({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
    if (++seen == 1) return link.Close();  // drop the first request without a reply
    link.Reply(req.sequence, body);
  });
  auto client = mustClient({tcp.Address()});
  auto snap = fetch(*client);
  ASSERT_TRUE(snap) << snap.error().Message();
  // The dropped request was repeated on a second connection, where it succeeded, so the call as a
  // whole succeeds.
  EXPECT_EQ(tcp.Accepted(), 2);
}

TEST_F(TcpDispatchTest, StationThatDropsEveryRequestIsUnavailable) {
  auto tcp = std::make_unique<TcpStation>(
      std::vector<testing::StationBar>{}, 2,
      [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest&) { link.Close(); });
  auto client = mustClient({tcp->Address()});
  auto snap = fetch(*client);
  ASSERT_FALSE(snap);
  EXPECT_EQ(client->Stations()[0].State, "unavailable");
  EXPECT_EQ(tcp->Accepted(), 2);  // the request was repeated once on a new session
  // With the station gone the redial fails and says where it tried.
  tcp.reset();
  auto after = fetch(*client);
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().Message().find("dial 127.0.0.1:"), std::string::npos) << after.error().Message();
}

// A station that takes a request and then stays silent costs 5 s, as over HTTP, and the call
// goes on to the next station well within its own deadline; the stalled session is closed,
// never used again.
TEST_F(TcpDispatchTest, StalledStationFailsOverAfterItsAttempt) {
  const std::string body = testing::klineProto(testing::sampleBars(50), 2);
  struct Row {
    const char* name;
    bool answerFirst;  // the station answers the first request of each connection, then stalls
  };
  // There are two ways to stall: a frame header that announces a 64 MiB body with nothing after
  // it, or silence after a first good answer on each connection.
  for (const Row row : {Row{"announces 64 MiB and sends none of it", false}, Row{"answers once, then silent", true}}) {
    SCOPED_TRACE(row.name);
    std::atomic<int> requests{0};
    TcpStation stalling({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
      // requests counts across connections, so the odd-numbered ones are answered: request 1 on
      // the first connection, 2 stalls, and 3 is the first on the new connection.
      if (row.answerFirst && ++requests % 2 == 1) return link.Reply(req.sequence, body);
      if (!row.answerFirst) {
        std::string header;
        // 64u << 20 is the body length the header announces. No body bytes ever follow.
        dhproto::encodeFrameHeader(header, dhproto::FlagCrypto, dhproto::TypeInvoke, req.sequence, 0, 64u << 20);
        link.SendRaw(header);
      }
    });
    TcpStation good;
    auto client = mustClient({stalling.Address(), good.Address()});
    if (row.answerFirst) {
      auto first = fetch(*client);
      ASSERT_TRUE(first) << first.error().Message();
      EXPECT_EQ(first->Source, stalling.Address());
    }
    const auto start = std::chrono::steady_clock::now();
    auto snap = fetch(*client, 20s);
    ASSERT_TRUE(snap) << snap.error().Message();
    EXPECT_EQ(snap->Source, good.Address());
    // The stalled attempt ends at its own limit, well under both this 15 s bound and the 20 s
    // deadline of the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    const StationStatus stalled = statusOf(*client, stalling.Address());
    EXPECT_EQ(stalled.State, "unavailable");
    EXPECT_EQ(stalled.Failures, 1);
    // The next call goes to the station that answered.
    auto next = fetch(*client, 20s);
    ASSERT_TRUE(next) << next.error().Message();
    EXPECT_EQ(next->Source, good.Address());
    if (row.answerFirst) {
      // With the good station off, the stalled one is asked again on a new connection.
      ASSERT_TRUE(client->pool().SetEnabled(good.Address(), false));
      auto again = fetch(*client, 20s);
      ASSERT_TRUE(again) << again.error().Message();
      EXPECT_EQ(again->Source, stalling.Address());
      // Two accepted connections: the stalled session was not reused, and the new attempt dialled
      // again.
      EXPECT_EQ(stalling.Accepted(), 2);
    }
  }
}

// A reply that would build more bars than the request asked for fails the station, not the
// process: 50 bars asked, 101 with their times sent. The 100 of a history and a live list of the
// count asked answer.
TEST_F(TcpDispatchTest, ReplyPastItsBudgetFailsTheStation) {
  // Runs once exactly at the bar budget for 50 bars and once one bar past it.
  for (const uint64_t bars : {dhproto::BarsBudget(50).rows, dhproto::BarsBudget(50).rows + 1}) {
    SCOPED_TRACE(bars);
    std::string flood;
    // One fixed fragment is appended per bar, then a fixed tail. The whole reply is sent
    // zstd-compressed with the crypto flag.
    for (uint64_t i = 0; i < bars; ++i) flood += "\x0a\x02\x08\x01";
    flood += "\x10\x02";
    TcpStation flooding({}, 2, [&](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
      link.Send(dhproto::FlagCrypto | dhproto::FlagCompressZstd, dhproto::TypeInvoke, req.sequence,
                dhproto::testing::zstdCompress(flood));
    });
    TcpStation good;
    auto client = mustClient({flooding.Address(), good.Address()});
    auto snap = fetch(*client);
    ASSERT_TRUE(snap) << snap.error().Message();
    // At the budget, the flooding station's reply is accepted and serves the call. One past it,
    // that station is marked invalid_response and the good station answers.
    const bool fits = bars <= dhproto::BarsBudget(50).rows;
    EXPECT_EQ(snap->Source, fits ? flooding.Address() : good.Address());
    EXPECT_EQ(statusOf(*client, flooding.Address()).State, fits ? "connected" : "invalid_response");
  }
}

TEST_F(TcpDispatchTest, MissingPrecisionFailsTheStationOverTCP) {
  // With precision -1, the TCP reply cannot be decoded. That station fails as invalid_response and
  // the HTTP station answers.
  TcpStation noScale(testing::sampleBars(50), -1);
  HttpStation http;
  auto client = mustClient({noScale.Address(), http.Address()});
  auto snap = fetch(*client);
  ASSERT_TRUE(snap) << snap.error().Message();
  EXPECT_EQ(snap->Source, http.Address());
  EXPECT_EQ(client->Stations()[0].State, "invalid_response");
}

}  // namespace
}  // namespace datahost
