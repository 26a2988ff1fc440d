/*
 * Checks the shared pieces of the datafeed actions against fixed tables: how parseInstant reads
 * texts and where it stops, which errors classifyDatafeed calls bad requests, how datahostClient
 * caches by station text, which deadlines datafeedContext sets, and that callAndWrite writes both
 * kinds of operation alike. The instant table sets TZ to Asia/Shanghai, so every date row reads as
 * local midnight at UTC+8, and the zone is unset again after the loop.
 */
#include "datahost/client/actions/core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "common/format.h"
#include "datahost/client/datahost/query.h"
#include "datahost/client/datahost/value.h"
#include "reference/reference/errors.h"

namespace datafeedactions {
namespace {

using namespace std::chrono;

TEST(ParseInstantTest, Table) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  struct Row {
    std::string in;
    common::Instant want;  // shown at the text's own offset, or local for a date
    std::string err;
  };
  // kCST is the UTC+8 offset in seconds, 28800, used both to show expected instants at +08:00 and
  // to move UTC midnights to local ones.
  constexpr int32_t kCST = 8 * 3600;
  const Row rows[] = {
      {"2024-01-02", common::Instant::Unix(1704124800).In(kCST), ""},  // local midnight, UTC+8
      {" 2024-01-02T03:04:05.5+08:00 ", common::Instant::Unix(1704164645 - 28800, 500000000).In(kCST), ""},
      {"2024-01-02T00:00:00Z", common::Instant::Unix(1704153600), ""},
      {"2024/01/02", {}, "when 不是合法时刻 \"2024/01/02\"（要 RFC3339 或 YYYY-MM-DD）"},
      {"9999/12/31", {}, "when 不是合法时刻 \"9999/12/31\"（要 RFC3339 或 YYYY-MM-DD）"},
      {"  ", {}, "缺少 when"},
      {"1969-12-31T00:00:00Z", {}, "when 早于 1970-01-01：\"1969-12-31T00:00:00Z\""},
      // Past what a 64-bit count of nanoseconds holds, read exactly up to the last instant.
      {"2263-01-01T00:00:00Z", common::Instant::Unix(9246182400), ""},
      {"9999-12-31", common::Instant::Unix(common::kLastInstantSecond + 1 - 86400 - kCST).In(kCST), ""},
      {"9999-12-31T23:59:59.999999999Z", common::Instant::Unix(common::kLastInstantSecond, 999999999), ""},
      {"9999-12-31T23:59:59-01:00", {}, "when 晚于 9999-12-31T23:59:59Z：\"9999-12-31T23:59:59-01:00\""},
      {"0001-01-01T00:00:00+01:00", {}, "when 早于 1970-01-01：\"0001-01-01T00:00:00+01:00\""},
      {"0001-01-01", {}, "when 早于 1970-01-01：\"0001-01-01\""},
  };
  for (const Row& row : rows) {
    auto [at, failure] = parseInstant(row.in, "when");
    // An empty err marks a row that must parse; every other row must fail with code 2 and exactly
    // that message.
    if (row.err.empty()) {
      ASSERT_TRUE(failure.OK()) << row.in << ": " << failure.Message;
      EXPECT_EQ(at, row.want) << row.in;
    } else {
      EXPECT_EQ(failure.Code, hostapi::CodeUsage);
      EXPECT_EQ(failure.Message, row.err);
    }
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(ClassifyDatafeedTest, InputErrorsAreBadRequests) {
  // queryError marks a caller's input error; wrapping it with %w below shows the classification
  // still finds it beneath an outer message.
  const common::Error badSecurity = datahost::queryError(common::Error("unsupported bar period \"2m\""));
  EXPECT_EQ(classifyDatafeed(common::Errorf("fetch: %w", badSecurity)).Code, hostapi::CodeUsage);
  EXPECT_EQ(classifyDatafeed(common::Errorf("%w: anchor is required", reference::ErrBadQuery)).Code,
            hostapi::CodeUsage);
  // A plain error is upstream, code 7, and its message is passed through unchanged.
  const hostapi::Failure upstream = classifyDatafeed(common::Error("all DataHost endpoints failed: x"));
  EXPECT_EQ(upstream.Code, hostapi::CodeUpstream);
  EXPECT_EQ(upstream.Message, "all DataHost endpoints failed: x");
  // A deadline that ran out counts as upstream too, not as a bad request.
  EXPECT_EQ(classifyDatafeed(common::ErrDeadlineExceeded).Code, hostapi::CodeUpstream);
}

TEST(DatahostClientTest, CachedPerStationText) {
  hostapi::Engine engine;
  auto [ab, f1] = datahostClient(engine, {"http://a:1", "http://b:1"});
  auto [ab2, f2] = datahostClient(engine, {"http://a:1", "http://b:1"});
  // The cache key is the station text as given, in order: reversed order or a leading blank gives
  // another client, while the same list gives the same shared pointer.
  auto [ba, f3] = datahostClient(engine, {"http://b:1", "http://a:1"});
  auto [blank, f4] = datahostClient(engine, {" http://a:1", "http://b:1"});
  ASSERT_TRUE(f1.OK() && f2.OK() && f3.OK() && f4.OK());
  EXPECT_EQ(ab, ab2);
  EXPECT_NE(ab, ba);
  EXPECT_NE(ab, blank);
  // A list that names one address twice cannot be built, so it fails with code 2 instead of giving
  // a client.
  auto [dup, f5] = datahostClient(engine, {"http://a:1", "http://a:1"});
  EXPECT_EQ(f5.Code, hostapi::CodeUsage);
  EXPECT_EQ(f5.Message, R"(station address "http://a:1" is configured more than once)");
}

TEST(DatafeedContextTest, LimitsBecomeDeadlines) {
  // The deadline is taken between the two readings of the clock, so bracketing it asks for the
  // exact span however long the call takes.
  const struct {
    int64_t timeoutMs;
    milliseconds want;
  } rows[] = {
      {1000, seconds(6)},
      {0, seconds(35)},
      // An absurd limit is cut to a day (plus the five seconds) instead of overflowing.
      {std::numeric_limits<int64_t>::max(), hours(24) + seconds(5)},
  };
  for (const auto& row : rows) {
    const auto before = common::Context::Clock::now();
    auto [ctx, cancel] = datafeedContext(row.timeoutMs);
    const auto after = common::Context::Clock::now();
    ASSERT_TRUE(ctx.Deadline()) << row.timeoutMs;
    EXPECT_GE(*ctx.Deadline(), before + row.want) << row.timeoutMs;
    EXPECT_LE(*ctx.Deadline(), after + row.want) << row.timeoutMs;
    cancel();
  }
}

// A result is written under the call's deadline: past it the call ends with the deadline's error,
// code 7, whether the result is written here or by an operation as it converts a reply; a value
// comes in its string's form when the request takes it so.
TEST(AnswerTest, TheDeadlineHoldsWhileTheValueIsWritten) {
  struct payload {};
  struct row {
    std::vector<double> values;
    static constexpr auto JsonFields() { return std::tuple{common::json::Field("values", &row::values)}; }
  };
  struct listed {
    std::string source;
    std::vector<row> rows;
    static constexpr auto JsonFields() {
      using common::json::Field;
      return std::tuple{Field("source", &listed::source), Field("rows", &listed::rows)};
    }
  };
  // The quote inside source makes the string form differ from the plain one by more than its outer
  // quotes.
  const listed result{"a\"b", std::vector<row>(5000, row{{1.5}})};
  const auto returned = [&](datahost::Client&, const common::Context&, const payload&) -> common::Result<listed> {
    return result;
  };
  const auto written = [&](datahost::Client&, const common::Context& ctx, const payload&,
                           datahost::ValueText& out) -> common::Result<void> {
    datahost::ValueList list(ctx, out);
    for (const row& r : result.rows) TR_TRY(list.Add(r));
    return list.Finish(listed{result.source, {}});
  };
  auto client = *datahost::Client::NewClient({"http://127.0.0.1:1"});
  // The expected string form is the plain JSON encoded as a JSON string, with its outer quotes cut
  // off.
  const std::string plain = *common::json::Encode(result);
  std::string quoted;
  common::json::AppendString(quoted, plain);
  quoted = quoted.substr(1, quoted.size() - 2);
  // Each pass runs both operation kinds in both value forms, once under a live context and once
  // under one already canceled.
  for (const bool ended : {false, true}) {
    auto [ctx, cancel] = common::Context::WithCancel(common::Context::Background());
    if (ended) cancel();
    for (const bool inString : {false, true}) {
      for (const hostapi::Response& r : {callAndWrite(returned, *client, ctx, payload{}, inString),
                                         callAndWrite(written, *client, ctx, payload{}, inString)}) {
        if (ended) {
          // A canceled context ends every call with code 7 and the context's own message,
          // whichever way the value is written.
          EXPECT_EQ(r.Code, hostapi::CodeUpstream);
          EXPECT_EQ(r.Message, "context canceled");
          continue;
        }
        ASSERT_TRUE(r.OK) << r.Message;
        EXPECT_EQ(r.ValueInString, inString);
        std::string value = r.Value;
        // Value and ValuePieces are joined so one comparison covers both forms, whichever field
        // the reply used.
        for (const std::string& piece : r.ValuePieces) value += piece;
        EXPECT_EQ(value, inString ? quoted : plain);
      }
    }
    cancel();
  }
}

}  // namespace
}  // namespace datafeedactions
