// Quotes, minute data, intraday detail and column answers against stand-in stations over both
// faces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/json_writer.h"
#include "common/testing/text.h"
#include "datahost/client/datahost/columns.h"
#include "datahost/client/datahost/detail.h"
#include "datahost/client/datahost/minute.h"
#include "datahost/client/datahost/query.h"
#include "datahost/client/datahost/quote.h"
#include "datahost/client/datahost/testing/stations.h"

namespace datahost {
namespace {

using testing::HttpStation;
using testing::TcpStation;

// jsonStation answers every path with the text given for it.
std::unique_ptr<HttpStation> jsonStation(std::map<std::string, std::string> replies) {
  // A path with no reply given answers "{}", so a function the test does not set up sees an empty
  // JSON object.
  return std::make_unique<HttpStation>(testing::sampleBars(1), 2,
                                       [replies](const httplib::Request& req, httplib::Response& res) {
                                         auto it = replies.find(req.path);
                                         res.set_content(it == replies.end() ? "{}" : it->second, "application/json");
                                       });
}

// protoStation answers every function with the body given for it.
std::unique_ptr<TcpStation> protoStation(std::map<std::string, std::string> replies) {
  ::setenv("FORMULA_DATAHOST_KEY_LABELS", TcpStation::labelsEnv().c_str(), 1);
  return std::make_unique<TcpStation>(
      testing::sampleBars(1), 2,
      [replies](dhproto::testing::StationLink& link, const dhproto::testing::StationRequest& req) {
        // A function with no reply given answers with an empty body.
        auto it = replies.find(req.function);
        link.Reply(req.sequence, it == replies.end() ? std::string() : it->second);
      });
}

// Builds a client with this one station as its only address.
std::shared_ptr<Client> clientFor(const std::string& address) { return *Client::NewClient({address}); }

// An encode failure becomes text rather than an abort, so a mismatch shows up in the EXPECT
// output.
std::string json(const auto& v) {
  auto text = common::json::Encode(v);
  return text ? *text : "encode failed: " + text.error().Message();
}

// The instant of a station time, in the machine's zone, as the result writes it.
std::string local(int64_t seconds, int32_t nanos = 0) { return *common::FormatRFC3339(Instant::Unix(seconds, nanos).Local()); }

// Below 10^10 the value is seconds; from 10^10 on it is milliseconds. So 9999999999 stays as
// seconds, 10000000000 becomes 10000000 seconds, and the 123 left over in 1700000000123 becomes
// 123000000 nanoseconds.
TEST(SnapshotTimeTest, SecondsMillisAndRange) {
  EXPECT_EQ(*snapshotTime(1700000000), Instant::Unix(1700000000).Local());
  EXPECT_EQ(*snapshotTime(1700000000000), Instant::Unix(1700000000).Local());
  EXPECT_EQ(snapshotTime(9999999999)->Seconds, 9999999999);
  EXPECT_EQ(snapshotTime(10000000000)->Seconds, 10000000);
  EXPECT_EQ(snapshotTime(1700000000123)->Nanos, 123000000);
  // Zero and 2^63 are both refused with the same message.
  for (uint64_t bad : {uint64_t{0}, uint64_t{1} << 63}) {
    EXPECT_EQ(snapshotTime(bad).error().Message(), "DataHost snapshot time is zero or outside the supported range");
  }
  // A millisecond stamp near the top of the range is held without overflow and refused when written.
  auto far = snapshotTime(9223372036854775807ULL);
  ASSERT_TRUE(far);
  EXPECT_FALSE(common::FormatRFC3339(*far));
}

// A snapshot without a time or precision is refused, and so is precision 9; precision 8 passes.
// With pdp 2, now 1234 becomes last 12.34.
TEST(QuoteTest, ConversionRules) {
  dhSnapshot s;
  EXPECT_EQ(quoteFrom(s).error().Message(), "DataHost snapshot is missing time or price precision");
  s.Time = flexibleUint64{1700000000};
  EXPECT_FALSE(quoteFrom(s));  // no precision even without prices
  s.PDP = flexibleUint32{9};
  EXPECT_EQ(quoteFrom(s).error().Message(), "invalid DataHost price precision 9");
  s.PDP = flexibleUint32{8};
  EXPECT_TRUE(quoteFrom(s));
  s.PDP = flexibleUint32{2};
  s.Now = flexibleInt64{1234};
  s.Volume = flexibleUint64{123456};
  s.UpLimit = flexibleInt64{0};
  quote::Snapshot q = *quoteFrom(s);
  EXPECT_EQ(q.Last, 12.34);
  EXPECT_EQ(q.Open, 0);
  EXPECT_EQ(q.Volume, 123456);
  // On the JSON face an uplimit of 0 that is sent stays present. An uplimit that is not sent, as
  // for DownLimit, stays absent.
  EXPECT_EQ(q.UpLimit, 0.0);  // present though zero
  EXPECT_FALSE(q.DownLimit);

  dhproto::Snapshot proto{.Time = 1700000000, .Now = 1234, .Scale = 2, .HasScale = true};
  // The binary snapshot has no way to mark a zero as sent, so zero there means no limit.
  EXPECT_FALSE(snapshotFromDH(proto).UpLimit);  // zero over the binary face means none
}

// The JSON reply and the binary body carry the same values, and both faces must write the same
// result apart from the source. For example, money 99900 at pdp 2 becomes amount 999.
TEST(QuoteTest, BothFaces) {
  auto http = jsonStation({{"/dh/s", R"({"time":1700000000000,"pdp":2,"open":"1200","now":1234,"high":1250,"low":1190,
                                        "preclose":1210,"volume":123456,"money":99900,"uplimit":1331,"downlimit":1089})"}});
  std::string body;
  dhproto::AppendUint(body, 1, 1700000000);
  dhproto::AppendUint(body, 2, 1200);
  dhproto::AppendUint(body, 3, 1234);
  dhproto::AppendUint(body, 4, 1250);
  dhproto::AppendUint(body, 5, 1190);
  dhproto::AppendUint(body, 6, 123456);
  dhproto::AppendUint(body, 7, 99900);
  dhproto::AppendUint(body, 14, 2);
  dhproto::AppendUint(body, 32, 1331);
  dhproto::AppendUint(body, 33, 1089);
  dhproto::AppendUint(body, 34, 1210);
  auto tcp = protoStation({{"/dh/s", body}});
  for (const std::string& address : {http->Address(), tcp->Address()}) {
    auto client = clientFor(address);
    auto source = QuoteSource::New(client.get());
    // Each face is queried under a ten-second deadline, and the context is cancelled once the
    // answer is in.
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(10));
    auto q = source->Quote(ctx, quote::Query{" 600000.SH "});
    cancel();
    ASSERT_TRUE(q) << q.error().Message();
    EXPECT_EQ(json(*q), R"({"status":"ok","source":")" + address + R"(","security":"sh600000","observedAt":")" +
                            local(1700000000) +
                            R"(","open":12,"high":12.5,"low":11.9,"last":12.34,"prevClose":12.1,"volume":123456,)"
                            R"("amount":999,"upLimit":13.31,"downLimit":10.89})");
    client->Close();
  }
  // Only the HTTP station records a body. It shows " 600000.SH " normalised to sh600000.
  EXPECT_EQ(http->LastBody(), R"({"sec":"sh600000"})");
  EXPECT_EQ(QuoteSource::New(nullptr).error().Message(), "datahost quote source requires a client");
}

// "100000" gives no exchange, so the error is both a QueryError and a quote::ErrBadQuery, and the
// station is never asked.
TEST(QuoteTest, BadSecurityAsksNoStation) {
  auto http = jsonStation({});
  auto client = clientFor(http->Address());
  auto q = QuoteSource::New(client.get())->Quote(Context::Background(), quote::Query{"100000"});
  ASSERT_FALSE(q);
  EXPECT_TRUE(common::Is(q.error(), quote::ErrBadQuery));
  EXPECT_NE(common::As<QueryError>(q.error()), nullptr);
  EXPECT_EQ(q.error().Message(), "invalid quote query: cannot infer exchange for security 100000");
  EXPECT_EQ(http->Hits(), 0);
}

// The live part's session at precision 3 merges into the history's day 5. Its prev_close of 9999
// is ignored in favour of the history's 1200 at precision 2, which gives 12. The five points come
// out sorted, with the duplicate time 1704445260 kept. Sessions are ordered by trading day: 3,
// then 4, then 5.
TEST(MinuteTest, MergeOfSessions) {
  dhMinuteResponse r;
  auto point = [](uint64_t t, int64_t now) { return dhMinutePoint{.Time = flexibleUint64{t}, .Now = flexibleInt64{now}}; };
  r.LeftPDP = flexibleUint32{2};
  r.RightPDP = flexibleUint32{3};
  r.RightDatas.push_back(dhMinuteSession{
      .Datas = {point(1704445800, 1234), point(1704445260, 1000)}, .TradingDay = flexibleUint64{5},
      .PrevClose = flexibleInt64{9999}});
  r.LeftDatas.push_back(dhMinuteSession{.Datas = {point(1704445260, 1234), point(1704445200, 1), point(1704445320, 2)},
                                        .TradingDay = flexibleUint64{5},
                                        .PrevClose = flexibleInt64{1200}});
  r.LeftDatas.push_back(dhMinuteSession{.TradingDay = flexibleUint64{3}});
  r.LeftDatas.push_back(dhMinuteSession{.Datas = {point(1704186000, 7)}, .TradingDay = flexibleUint64{4}});
  auto sessions = minuteSessions(r);
  ASSERT_TRUE(sessions) << sessions.error().Message();
  ASSERT_EQ(sessions->size(), 3u);
  EXPECT_EQ((*sessions)[0].TradingDay, 3u);
  EXPECT_FALSE((*sessions)[0].Points);  // null, not empty
  EXPECT_EQ((*sessions)[1].TradingDay, 4u);
  const minute::Session& day = (*sessions)[2];
  EXPECT_EQ(day.PrevClose, 12.0);  // from the history part at its own precision
  ASSERT_EQ(day.Points->size(), 5u);
  std::vector<int64_t> times;
  for (const minute::Point& p : *day.Points) times.push_back(p.Time.Seconds);
  EXPECT_EQ(times, (std::vector<int64_t>{1704445200, 1704445260, 1704445260, 1704445320, 1704445800}));
  EXPECT_EQ(day.Points->back().Last, 1.234);
  EXPECT_EQ(json(minute::Session{.TradingDay = 3}), R"({"tradingDay":3,"prevClose":0,"points":null})");

  // Live data without its own precision is refused.
  dhMinuteResponse noLive;
  noLive.RightDatas.push_back(dhMinuteSession{.TradingDay = flexibleUint64{1}});
  EXPECT_EQ(minuteSessions(noLive).error().Message(), "DataHost minute response has right data without a price precision");
  // A session without a trading day is refused.
  dhMinuteResponse noDay;
  noDay.LeftPDP = flexibleUint32{2};
  noDay.LeftDatas.push_back(dhMinuteSession{});
  EXPECT_EQ(minuteSessions(noDay).error().Message(), "DataHost minute session has no trading day");
  EXPECT_EQ(minutePoint(dhMinutePoint{}, 1).error().Message(), "DataHost minute point has no timestamp");
  // The average price is handed on as sent, even with a scale of 100.
  EXPECT_EQ(minutePoint(dhMinutePoint{.Time = flexibleUint64{1}, .AvgPrice = 12.5}, 100)->AveragePrice, 12.5);
  // An empty response gives no sessions and no error.
  EXPECT_TRUE(minuteSessions(dhMinuteResponse{})->empty());
}

// The same day reaches both faces. At pdp 2, now 1234 becomes last 12.34, money 12340 becomes
// amount 123.4 and prev_close 1200 becomes 12.
TEST(MinuteTest, BothFaces) {
  auto http = jsonStation({{"/dh/m", R"({"left_datas":[{"tradingday":20240105,"prev_close":1200,"datas":[
      {"time":1704418200,"now":1234,"volume":10,"money":12340,"avg_price":12.3,"num_trades":3,"buyv":6,"sellv":4,"iopv":0,"open_interest":0}]}],
      "left_pdp":2,"right_datas":[],"right_pdp":2})"}});
  std::string entry, day, body;
  dhproto::AppendUint(entry, 1, 1704418200);
  dhproto::AppendUint(entry, 2, 1234);
  dhproto::AppendUint(entry, 3, 10);
  dhproto::AppendUint(entry, 4, 12340);
  dhproto::AppendUint(entry, 6, 3);
  dhproto::AppendUint(entry, 7, 6);
  dhproto::AppendUint(entry, 8, 4);
  dhproto::AppendBytes(day, 1, entry);
  dhproto::AppendUint(day, 2, 20240105);
  dhproto::AppendUint(day, 4, 1200);
  dhproto::AppendBytes(body, 1, day);
  dhproto::AppendUint(body, 2, 2);
  auto tcp = protoStation({{"/dh/m", body}});
  for (const std::string& address : {http->Address(), tcp->Address()}) {
    auto client = clientFor(address);
    ValueText out(false);
    auto m = MinuteSource::New(client.get())->Minute(Context::Background(), minute::Query{"600000", 2}, out);
    ASSERT_TRUE(m) << m.error().Message();
    std::string got = out.TakeText();
    // The binary face carries the average price as a 32-bit float.
    if (address == tcp->Address()) {
      EXPECT_NE(got.find(R"("averagePrice":0,)"), std::string::npos) << got;
    }
    // Only the head of the text is compared, because the average price differs between the faces.
    EXPECT_TRUE(got.starts_with(R"({"status":"ok","source":")" + address +
                                R"(","security":"sh600000","sessions":[{"tradingDay":20240105,"prevClose":12,"points":[{"time":")" +
                                local(1704418200) + R"(","last":12.34,"volume":10,"amount":123.4,)"))
        << got;
    client->Close();
  }
  // Days 2 becomes left_day_count 2, and every other range key is sent as 0, with the keys in byte
  // order.
  EXPECT_EQ(http->LastBody(),
            R"({"left_begin":0,"left_day_count":2,"left_end":0,"right_begin":0,"right_end":0,"sec":"sh600000"})");
}

// minuteDay: a binary day group of `entries` entries that carry their time alone, the shortest
// points there are, from `first` on, a second apart.
std::string minuteDay(uint64_t tradingDay, uint64_t entries, uint64_t first = 1) {
  // Each entry is nested as its own bytes field of the day group, and the trading day follows the
  // entries.
  std::string day;
  for (uint64_t i = 0; i < entries; ++i) {
    std::string entry;
    dhproto::AppendUint(entry, 1, first + i);
    dhproto::AppendBytes(day, 1, entry);
  }
  dhproto::AppendUint(day, 2, tradingDay);
  return day;
}

// minuteReply: the day groups of the history part and of the live part, each with its precision.
std::string minuteReply(const std::vector<std::string>& history, const std::vector<std::string>& live = {}) {
  // Both parts use precision 2.
  std::string body;
  for (const std::string& day : history) dhproto::AppendBytes(body, 1, day);
  dhproto::AppendUint(body, 2, 2);
  for (const std::string& day : live) dhproto::AppendBytes(body, 3, day);
  dhproto::AppendUint(body, 4, 2);
  return body;
}

// minuteText: the value Minute writes for "days" `days` from a station that answers `body`, or its
// error.
Result<std::string> minuteText(const std::string& body, uint32_t days, uint64_t limit = maxValueBytes) {
  // Each call gets a fresh station and client, so the stations' failure counts never carry over
  // between rows.
  auto station = protoStation({{"/dh/m", body}});
  auto client = clientFor(station->Address());
  ValueText out(false, limit);
  auto m = MinuteSource::New(client.get())->Minute(Context::Background(), minute::Query{"600000", days}, out);
  (void)client->Close();
  if (!m) return common::Fail(m.error());
  return out.TakeText();
}

// A reply holds the days asked for and two more (the live day, and a day sent in both parts), each
// of at most a whole day's minutes and its opening point: all of that answers, one more day group
// or one more entry in a day is refused.
TEST(MinuteTest, TheDaysAskedBoundTheReply) {
  // Each day holds 1441 entries. The second day's times start at 100000 and the live day's at
  // 200000, so no times collide.
  const std::string full = minuteDay(20240102, 1441), second = minuteDay(20240103, 1441, 100000);
  const std::string budget = "decode protobuf response: reply exceeds what a real reply holds: minute reply holds ";
  struct Row {
    const char* name;
    std::string body;
    std::string err;  // empty: answers with every point
  };
  // With days 1, three day groups of 1441 entries each are allowed. A fourth group is refused with
  // "more than 3 days", and a day of 1442 entries is refused per day.
  const std::vector<Row> rows = {
      {"the budget", minuteReply({full, second}, {minuteDay(20240103, 1441, 200000)}), ""},
      {"a day group more", minuteReply({full, second, full}, {second}), budget + "more than 3 days"},
      {"an entry more", minuteReply({full, minuteDay(20240103, 1442)}), budget + "more than 1441 rows in one of its days"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = minuteText(row.body, 1);
    if (!row.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Message().ends_with(row.err)) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    // The live day 20240103 merges with the history's 20240103, so two sessions are written. Their
    // points total 1441 + 1441 + 1441, which is 3 × 1441.
    EXPECT_EQ(common::testing::Occurrences(*got, "\"tradingDay\":"), 2u);
    EXPECT_EQ(common::testing::Occurrences(*got, "\"last\":"), 3u * 1441);
  }
}

// A value past the limit fails its station: before anything of the reply is read when its points
// alone would take more than the least a point takes (145 bytes), else once the text written
// passes it; a value of exactly the limit answers, and the next station answers for one refused.
TEST(MinuteTest, AValuePastTheLimitFailsTheStation) {
  // One day of 1000 time-only points is the shortest reply that still gives a sizeable text. Its
  // size under the default limit becomes the exact limit in the rows below.
  const std::string shortest = minuteReply({minuteDay(20240102, 1000)});
  const uint64_t size = minuteText(shortest, 1)->size();
  const std::string tooLarge =
      "the answer is too large to send: its JSON text would pass %d bytes, the most a reply carries; a smaller block "
      "or range answers";
  // A day whose entry has no time comes first: only a refusal that counts the entries before
  // reading them is not that entry's error.
  std::string noTime;
  dhproto::AppendBytes(noTime, 1, "");
  dhproto::AppendUint(noTime, 2, 20240101);
  const std::string flawed = minuteReply({noTime, minuteDay(20240102, 1000)});
  // Under the default limit the empty entry fails for having no time, which shows the entry really
  // is faulty.
  EXPECT_TRUE(minuteText(flawed, 1).error().Message().ends_with("minute entry carries no time"));
  struct Row {
    const char* name;
    std::string body;
    uint64_t limit;
    bool answers;
  };
  // A limit of exactly size answers. A limit of size - 1 fails while writing. The flawed reply
  // holds 1001 entries, and 1001 × 145 exceeds 1000 × 145, so it is refused before reading,
  // instead of with the empty entry's error.
  for (const Row& row : {Row{"exactly the limit", shortest, size, true}, Row{"a byte past it", shortest, size - 1, false},
                         Row{"points counted first", flawed, 1000 * 145, false}}) {
    SCOPED_TRACE(row.name);
    auto got = minuteText(row.body, 1, row.limit);
    if (row.answers) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->size(), size);
      continue;
    }
    ASSERT_FALSE(got);
    // The refusal names the limit in force.
    EXPECT_TRUE(got.error().Message().ends_with(common::Sprintf(tooLarge, row.limit))) << got.error().Message();
  }
  // The station that sent it is marked failed, and the next one answers.
  auto refusing = protoStation({{"/dh/m", shortest}});
  auto good = jsonStation({{"/dh/m", R"({"left_datas":[],"left_pdp":2,"right_datas":[],"right_pdp":2})"}});
  auto both = *Client::NewClient({refusing->Address(), good->Address()});
  ValueText out(false, size - 100);
  ASSERT_TRUE(MinuteSource::New(both.get())->Minute(Context::Background(), minute::Query{"600000", 1}, out));
  EXPECT_NE(out.TakeText().find(good->Address()), std::string::npos);
  // The refusing station is listed first, and its one failure is counted against it.
  EXPECT_EQ(both->Stations()[0].Failures, 1);
  (void)both->Close();
}

// Counts of 0 and 2049 are refused before the station is asked, so Hits stays 0.
TEST(TradesTest, LimitsAndRequest) {
  auto http = jsonStation({{"/dh/t", R"({"datas":[],"prev_close":1000})"}});
  auto client = clientFor(http->Address());
  for (uint32_t count : {0u, 2049u}) {
    auto t = Trades(*client, Context::Background(), trades::Query{"600000", {}, count});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), "invalid trades query: count must be 1..2048, got " + std::to_string(count));
    EXPECT_TRUE(common::Is(t.error(), trades::ErrBadQuery));
  }
  EXPECT_EQ(http->Hits(), 0);
  // 2048 is the highest count allowed, and the end time is sent unchanged.
  auto t = Trades(*client, Context::Background(), trades::Query{"600000", 1704438000000, 2048});
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(http->LastBody(), R"({"count":2048,"end_time":1704438000000,"fillSS":0,"left_time":0,"sec":"sh600000"})");
  // No rows: no precision needed, and the previous close is dropped.
  EXPECT_EQ(json(*t), R"({"status":"empty","source":")" + http->Address() + R"(","security":"sh600000","trades":[]})");
  // An absent end time is sent as end_time 0.
  t = Trades(*client, Context::Background(), trades::Query{"600000", {}, 1});
  EXPECT_NE(http->LastBody().find(R"("end_time":0)"), std::string::npos);

  auto cf = CapitalFlow(*client, Context::Background(), capitalflow::Query{"600000", 128});
  EXPECT_EQ(cf.error().Message(), "invalid capital flow query: days must be at most 127, got 128");
  EXPECT_TRUE(common::Is(cf.error(), capitalflow::ErrBadQuery));
  // "x" fails normalisation. Each check only asserts the prefix, using rfind at position 0.
  EXPECT_EQ(Auction(*client, Context::Background(), auction::Query{"x"}).error().Message().rfind("invalid auction query: ", 0), 0u);
  EXPECT_EQ(
      PriceDistribution(*client, Context::Background(), pricedist::Query{"x"}).error().Message().rfind("invalid price distribution query: ", 0),
      0u);
}

// The JSON reply sends volume as the text "7" to exercise the flexible reader. The binary body
// carries the same two trades.
TEST(TradesTest, BothFaces) {
  auto http = jsonStation({{"/dh/t", R"({"datas":[{"time":1704438000000,"price":12345,"volume":"7","num_trades":2,"money":86415,"ntype":1},
      {"time":1704438003000,"price":12346,"volume":1,"num_trades":1,"money":12346,"ntype":2,"interest_diff":-3,"iopv":1000}],
      "pdp":3,"prev_close":12000})"}});
  std::string body;
  // A zero difference or iopv is left out, matching the trade that lacks those keys in the JSON
  // reply.
  auto entry = [](uint64_t t, uint64_t price, uint64_t vol, uint64_t n, uint64_t money, uint64_t dir, int64_t diff,
                  uint64_t iopv) {
    std::string e;
    dhproto::AppendUint(e, 1, t);
    dhproto::AppendUint(e, 2, price);
    dhproto::AppendUint(e, 3, vol);
    dhproto::AppendUint(e, 4, n);
    dhproto::AppendUint(e, 5, money);
    dhproto::AppendUint(e, 6, dir);
    // A negative difference is sent as its 64-bit two's-complement pattern. The result expects it
    // back as -3.
    if (diff != 0) dhproto::AppendUint(e, 7, static_cast<uint64_t>(diff));
    if (iopv != 0) dhproto::AppendUint(e, 8, iopv);
    return e;
  };
  dhproto::AppendBytes(body, 1, entry(1704438000000, 12345, 7, 2, 86415, 1, 0, 0));
  dhproto::AppendBytes(body, 1, entry(1704438003000, 12346, 1, 1, 12346, 2, -3, 1000));
  dhproto::AppendUint(body, 2, 3);
  dhproto::AppendUint(body, 3, 12000);
  auto tcp = protoStation({{"/dh/t", body}});
  std::string want;
  for (const std::string& address : {http->Address(), tcp->Address()}) {
    auto client = clientFor(address);
    auto t = Trades(*client, Context::Background(), trades::Query{"600000", {}, 10});
    ASSERT_TRUE(t) << t.error().Message();
    std::string got = json(*t);
    // The source differs between the faces, so it is cut off before the rest is compared.
    const std::string head = R"({"status":"connected","source":")" + address + "\"";
    ASSERT_TRUE(got.starts_with(head)) << got;
    got = got.substr(head.size());
    // The first face sets the expected text, and the second face must match it byte for byte.
    if (want.empty()) want = got;
    EXPECT_EQ(got, want);
    client->Close();
  }
  // At pdp 3, 12345 becomes 12.345, money 86415 becomes 86.415, iopv 1000 becomes 1 and prev_close
  // 12000 becomes 12.
  EXPECT_EQ(want, R"(,"security":"sh600000","trades":[{"time":")" + local(1704438000) +
                      R"(","price":12.345,"volume":7,"numTrades":2,"money":86.415,"direction":1},{"time":")" +
                      local(1704438003) +
                      R"(","price":12.346,"volume":1,"numTrades":1,"money":12.346,"direction":2,"interestDiff":-3,"iopv":1}],"prevClose":12})");
}

// No rows need no precision and give scale 1. Rows without a precision, or with precision 9, are
// refused. Precision 8 gives 1e8.
TEST(DetailTest, ScaleRule) {
  EXPECT_EQ(*scaleFrom(std::nullopt, 0), 1.0);
  EXPECT_EQ(*scaleFrom(9, 0), 1.0);
  EXPECT_EQ(scaleFrom(std::nullopt, 1).error().Message(),
            "station returned data without a price precision (pdp); scaling cannot be guessed");
  EXPECT_EQ(scaleFrom(9, 1).error().Message(), "invalid price precision 9");
  EXPECT_EQ(*scaleFrom(8, 1), 1e8);

  // The auction reply has a row but no pdp, so scaling fails.
  auto http = jsonStation({{"/dh/a", R"({"datas":[{"time":1704438000000,"price":1234}]})"}});
  auto client = clientFor(http->Address());
  EXPECT_EQ(Auction(*client, Context::Background(), auction::Query{"600000"}).error().Message(),
            "station returned data without a price precision (pdp); scaling cannot be guessed");
}

// At pdp 2 the price 1234 becomes 12.34 and the money 4000 becomes 40 on both faces. The volumes
// are unchanged.
TEST(DetailTest, AuctionAndPriceLevelsBothFaces) {
  auto http = jsonStation({{"/dh/a", R"({"datas":[{"time":1704438000000,"price":1234,"volume":100,"buyv":5,"sellv":6}],"pdp":2})"},
                           {"/dh/p", R"({"datas":[{"price":1234,"nbuy":1,"nsell":2,"nunk":3,"money":4000}],"pdp":2})"}});
  std::string a, ae, p, pe;
  dhproto::AppendUint(ae, 1, 1704438000000);
  dhproto::AppendUint(ae, 2, 1234);
  dhproto::AppendUint(ae, 3, 100);
  dhproto::AppendUint(ae, 4, 5);
  dhproto::AppendUint(ae, 5, 6);
  dhproto::AppendBytes(a, 1, ae);
  dhproto::AppendUint(a, 2, 2);
  dhproto::AppendUint(pe, 1, 1234);
  dhproto::AppendUint(pe, 2, 1);
  dhproto::AppendUint(pe, 3, 2);
  dhproto::AppendUint(pe, 4, 3);
  dhproto::AppendUint(pe, 5, 4000);
  dhproto::AppendBytes(p, 1, pe);
  dhproto::AppendUint(p, 2, 2);
  auto tcp = protoStation({{"/dh/a", a}, {"/dh/p", p}});
  for (const std::string& address : {http->Address(), tcp->Address()}) {
    auto client = clientFor(address);
    auto got = Auction(*client, Context::Background(), auction::Query{"600000"});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(json(got->Entries), R"([{"time":")" + local(1704438000) +
                                      R"(","price":12.34,"volume":100,"buyRemain":5,"sellRemain":6}])");
    auto levels = PriceDistribution(*client, Context::Background(), pricedist::Query{"600000"});
    ASSERT_TRUE(levels) << levels.error().Message();
    EXPECT_EQ(json(levels->Levels), R"([{"price":12.34,"buyVolume":1,"sellVolume":2,"unknownVolume":3,"money":40}])");
    client->Close();
  }
}

// The YYYYMMDD value, the seconds value and the milliseconds value all give the same midnight in
// the market zone. 99991231 is the top of the date range, and 9999999 falls below it, so it is
// read as seconds.
TEST(CapitalFlowTest, Dates) {
  const std::string day = "2024-01-05T00:00:00+08:00";
  EXPECT_EQ(*common::FormatRFC3339(*capitalFlowDate(20240105)), day);
  EXPECT_EQ(*common::FormatRFC3339(*capitalFlowDate(1704384000)), day);
  EXPECT_EQ(*common::FormatRFC3339(*capitalFlowDate(1704384000123)), day);
  EXPECT_EQ(*common::FormatRFC3339(*capitalFlowDate(99991231)), "9999-12-31T00:00:00+08:00");
  EXPECT_EQ(capitalFlowDate(9999999)->Seconds, 9999999);
  EXPECT_EQ(capitalFlowDate(20241301).error().Message(), R"(parsing time "20241301": month out of range)");
  EXPECT_EQ(capitalFlowDate(20240230).error().Message(), R"(parsing time "20240230": day out of range)");
  EXPECT_EQ(capitalFlowDate(0).error().Message(), "date must be positive, got 0");
}

// Days 0 is accepted and sent as range 0. The order sizes the station omits are written as 0, and
// ask and bid become buy and sell.
TEST(CapitalFlowTest, HttpFace) {
  auto http = jsonStation({{"/dh/scf", R"({"realcol":[{"bs_super_order":{"ask":1.5,"bid":2},"real_amount":9}],"hisdatas":[]})"}});
  auto client = clientFor(http->Address());
  auto got = CapitalFlow(*client, Context::Background(), capitalflow::Query{"600000", 0});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(http->LastBody(), R"({"range":0,"sec":"sh600000"})");
  EXPECT_EQ(json(*got), R"({"status":"connected","source":")" + http->Address() +
                            R"(","security":"sh600000","realtime":[{"super":{"buy":1.5,"sell":2},"large":{"buy":0,"sell":0},)"
                            R"("medium":{"buy":0,"sell":0},"small":{"buy":0,"sell":0},"totalAmount":9}],"history":[]})");

  // One history date with month 13 fails the whole call.
  auto bad = jsonStation({{"/dh/scf", R"({"hisdatas":[{"date":20241301}]})"}});
  auto badClient = clientFor(bad->Address());
  EXPECT_EQ(CapitalFlow(*badClient, Context::Background(), capitalflow::Query{"600000", 127}).error().Message(),
            R"(station answered an invalid capital flow date 20241301: parsing time "20241301": month out of range)");
}

TEST(ColumnsTest, SnapshotRowsAndRejected) {
  auto http = jsonStation({{"/dh/scm", R"({"sec":[" sh600000 "],"time":[1700000000],"open":[1],"now":[2],"high":[3],"low":[0.5],
      "volume":[10],"money":[20],"up_limit":[2.2],"down_limit":[1.8],"prev_close":[1.9]})"}});
  auto client = clientFor(http->Address());
  // The station answers only sh600000, with spaces around it, which still counts as that security.
  // sz399001 has no row, so it is listed as rejected.
  auto got = SnapshotCM(*client, Context::Background(), {"sh600000", "sz399001"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(http->LastBody(), R"({"data":[{"sec":"sh600000"},{"sec":"sz399001"}]})");
  EXPECT_EQ(json(got->Rows), R"([{"security":"sh600000","timeUnix":1700000000,"open":1,"last":2,"high":3,"low":0.5,)"
                             R"("volume":10,"money":20,"upLimit":2.2,"downLimit":1.8,"prevClose":1.9}])");
  EXPECT_EQ(got->Rejected, (std::vector<std::string>{"sz399001"}));
  got = SnapshotCM(*client, Context::Background(), {"sh600000"});
  // When every security is answered, Rejected is left unset.
  EXPECT_FALSE(got->Rejected);

  auto empty = jsonStation({{"/dh/scm", "{}"}});
  auto emptyClient = clientFor(empty->Address());
  // Both copies are normalised to sh600000, and since the answer is empty, both are rejected.
  got = SnapshotCM(*emptyClient, Context::Background(), {"600000", "600000"});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Rows.empty());
  EXPECT_EQ(got->Rejected, (std::vector<std::string>{"sh600000", "sh600000"}));
  EXPECT_EQ(SnapshotCM(*emptyClient, Context::Background(), {}).error().Message(), "at least one security is required");
  EXPECT_EQ(SnapshotCM(*emptyClient, Context::Background(), {" "}).error().Message(),
            NormalizeSecurity(" ").error().Message());

  // The prev_close column has two rows against sec's three, so the answer is refused as
  // misaligned.
  auto skew = jsonStation({{"/dh/scm", R"({"sec":["a","b","c"],"time":[1,2,3],"open":[1,2,3],"now":[1,2,3],"high":[1,2,3],
      "low":[1,2,3],"volume":[1,2,3],"money":[1,2,3],"up_limit":[1,2,3],"down_limit":[1,2,3],"prev_close":[1,2]})"}});
  auto skewClient = clientFor(skew->Address());
  EXPECT_EQ(SnapshotCM(*skewClient, Context::Background(), {"600000"}).error().Message(),
            "column prev_close has 2 rows but sec has 3; the columnar answer is misaligned");
  // An absent column counts as 0 rows.
  auto missing = jsonStation({{"/dh/scm", R"({"sec":["a"]})"}});
  auto missingClient = clientFor(missing->Address());
  EXPECT_EQ(SnapshotCM(*missingClient, Context::Background(), {"600000"}).error().Message(),
            "column time has 0 rows but sec has 1; the columnar answer is misaligned");
}

// packedFloats: one column of 32-bit floats in a packed run.
std::string& packedFloats(std::string& out, uint64_t number, std::initializer_list<float> values) {
  // Each float's bits are appended low byte first, and the whole run is written as one bytes
  // field.
  std::string run;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) run.push_back(static_cast<char>(bits >> (8 * i)));
  }
  return dhproto::AppendBytes(out, number, run);
}

TEST(ColumnsTest, RankColumnsBothFaces) {
  // Every column holds its own value, exact in 32 bits, so a column read into the wrong field shows.
  auto http = jsonStation({{"/dh/rcm", R"({"sec":["sh600000"],"time":[1700000000],"zsj":[10],"price":[11],"sf":[12.5],"accer":[0.5],"lb":[1.25],"zf":[3]})"}});
  std::string rcm;
  dhproto::AppendString(rcm, 10001, " sh600000 ");
  dhproto::AppendUint(rcm, 1001, 1700000000);
  packedFloats(rcm, 999, {10});
  packedFloats(rcm, 1, {11});
  packedFloats(rcm, 20, {12.5f});
  packedFloats(rcm, 22, {0.5f});
  packedFloats(rcm, 23, {1.25f});
  packedFloats(rcm, 24, {3});
  auto tcp = protoStation({{"/dh/rcm", rcm}});
  for (const std::string& address : {http->Address(), tcp->Address()}) {
    SCOPED_TRACE(address);
    auto client = clientFor(address);
    // This request asks by block, so no security is sent.
    auto rows = RankCM(*client, Context::Background(), RankCMQuery{.BlockID = 7});
    ASSERT_TRUE(rows) << rows.error().Message();
    EXPECT_EQ(json(*rows), R"([{"security":"sh600000","timeUnix":1700000000,"prevBase":10,"price":11,"changePercent":12.5,)"
                           R"("speed":0.5,"volumeRatio":1.25,"amplitude":3}])");
    client->Close();
  }

  // An unset ZSMinutes is sent as zsmin 0.
  EXPECT_EQ(http->LastBody(), R"({"data":[{"block_id":7,"zsmin":0}]})");
  auto client = clientFor(http->Address());
  // The exclusivity check comes first: a blank security with a block id gives the exclusivity
  // error, not the normalisation error.
  EXPECT_EQ(RankCM(*client, Context::Background(), RankCMQuery{.Security = " ", .BlockID = 1}).error().Message(),
            "security and block id are mutually exclusive");
  EXPECT_EQ(RankCM(*client, Context::Background(), RankCMQuery{.Security = " "}).error().Message(),
            NormalizeSecurity(" ").error().Message());
  EXPECT_EQ(RankCM(*client, Context::Background(), RankCMQuery{}).error().Message(), "a security or a block id is required");
  (void)RankCM(*client, Context::Background(), RankCMQuery{.Security = "600000", .ZSMinutes = 5});
  // With a security and 5 minutes, the body carries sec and zsmin 5.
  EXPECT_EQ(http->LastBody(), R"({"data":[{"sec":"sh600000","zsmin":5}]})");
}

// Every value is exact in 32 bits, so the floats read back unchanged.
TEST(ColumnsTest, TcpFace) {
  std::string scm;
  dhproto::AppendString(scm, 10000, "sh600000");
  dhproto::AppendUint(scm, 1, 1700000000);
  const struct {
    uint64_t field;
    float value;
  } columns[] = {{2, 1.5f}, {3, 2.5f}, {4, 3.5f}, {5, 0.75f}, {6, 10}, {7, 20}, {32, 2.75f}, {33, 1.25f}, {34, 2.25f}};
  for (const auto& c : columns) packedFloats(scm, c.field, {c.value});
  std::string rcm;
  dhproto::AppendString(rcm, 10001, "sh600000");
  dhproto::AppendUint(rcm, 1001, 1700000000);
  for (uint64_t n : {1, 20, 22, 23, 24}) packedFloats(rcm, n, {0.25f});
  auto tcp = protoStation({{"/dh/scm", scm}, {"/dh/rcm", rcm}});
  auto client = clientFor(tcp->Address());
  auto got = SnapshotCM(*client, Context::Background(), {"600000"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(json(got->Rows), R"([{"security":"sh600000","timeUnix":1700000000,"open":1.5,"last":2.5,"high":3.5,"low":0.75,)"
                             R"("volume":10,"money":20,"upLimit":2.75,"downLimit":1.25,"prevClose":2.25}])");
  EXPECT_FALSE(got->Rejected);
  // The "zsj" column is missing: the answer is misaligned.
  auto rows = RankCM(*client, Context::Background(), RankCMQuery{.Security = "600000"});
  EXPECT_EQ(rows.error().Message(), "column zsj has 0 rows but sec has 1; the columnar answer is misaligned");
  client->Close();
}

// The column answers are handed on as the station sent them, over both faces: a time before
// 1970 and a negative volume stay what they are.
TEST(ColumnsTest, SnapshotValuesAsSent) {
  auto http = jsonStation({{"/dh/scm", R"({"sec":["sh600000"],"time":[-5],"open":[1],"now":[1],"high":[1],"low":[1],
      "volume":[-7],"money":[1],"up_limit":[1],"down_limit":[1],"prev_close":[1]})"}});
  std::string scm;
  dhproto::AppendString(scm, 10000, "sh600000");
  // The time -5 is sent as its 64-bit wraparound. The expected result shows it read back as -5.
  dhproto::AppendUint(scm, 1, static_cast<uint64_t>(-5));
  for (uint64_t field : {2, 3, 4, 5, 7, 32, 33, 34}) packedFloats(scm, field, {1});
  // The volume goes out as a negative float and is expected back unchanged as -7.
  packedFloats(scm, 6, {-7});
  auto tcp = protoStation({{"/dh/scm", scm}});
  for (const std::string& address : {http->Address(), tcp->Address()}) {
    SCOPED_TRACE(address);
    auto client = clientFor(address);
    auto got = SnapshotCM(*client, Context::Background(), {"600000"});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(json(got->Rows), R"([{"security":"sh600000","timeUnix":-5,"open":1,"last":1,"high":1,"low":1,)"
                               R"("volume":-7,"money":1,"upLimit":1,"downLimit":1,"prevClose":1}])");
    client->Close();
  }
}

}  // namespace
}  // namespace datahost
