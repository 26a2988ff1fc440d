/*
 * Tests of Session against an in-process TestStation whose handler runs for each request it
 * receives and may reply, send chunks or raw bytes, hold back, or hang up. The fixture exports the
 * station's key labels before each test, because Dial reads them from the environment, and removes
 * them afterwards. Most tests start one or more Invoke calls, often on their own threads, and
 * check each caller's frames or error text. SessionTestAccess, a friend of Session, sets the
 * private request counter and the limits on unfinished replies, so their edges are reached without
 * billions of requests or huge replies.
 */
#include "datahost/protocol/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "datahost/protocol/testbytes.h"
#include "datahost/protocol/testing/station.h"
#include "datahost/protocol/wire.h"

namespace dhproto {

struct SessionTestAccess {
  // Takes mu_ because registerRequest reads and bumps sequence_ under it. With UINT32_MAX - 1 the
  // next request is numbered UINT32_MAX, and the one after is refused.
  static void setSequence(Session& s, uint32_t v) {
    std::lock_guard lock(s.mu_);
    s.sequence_ = v;
  }
  // Both limits are atomics that collect reads with relaxed loads on the reader thread, so they
  // can be lowered after Dial while that thread runs; they apply to chunks collected afterwards.
  static void setLimits(Session& s, uint64_t reply, uint64_t session) {
    s.maxReplyBytes_ = reply;
    s.maxSessionBytes_ = session;
  }
};

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using testing::StationLink;
using testing::StationRequest;
using testing::TestStation;
using testing::zstdCompress;

// Generous: a deadline here only stops a broken test from hanging; nothing measures time.
constexpr auto kLong = 20s;

// Builds a station error body: type and code as varints, then message and source. The expected
// text "station error type 4 code 404 from quote: no such security" shows how ParseErrorBody reads
// these four parts back.
std::string errorBody(uint64_t type, uint64_t code, std::string_view message, std::string_view source) {
  std::string b;
  AppendVarint(b, type);
  AppendVarint(b, code);
  appendRawBytes(b, message);
  appendRawBytes(b, source);
  return b;
}

class SessionTest : public ::testing::Test {
 protected:
  // Dial refuses before connecting when the labels cannot be read, so every test needs them. They
  // are joined by commas in the order ServerKey, ServerIV, ClientKey, ClientIV.
  void SetUp() override {
    const KeyLabels l = TestStation::testLabels();
    ::setenv("FORMULA_DATAHOST_KEY_LABELS", (l.ServerKey + "," + l.ServerIV + "," + l.ClientKey + "," + l.ClientIV).c_str(), 1);
  }
  // Removing the variable stops a test that overwrote it, as DialFailures does, from affecting the
  // next one.
  void TearDown() override { ::unsetenv("FORMULA_DATAHOST_KEY_LABELS"); }

  // On failure it records a non-fatal failure and returns null, so each caller follows it with
  // ASSERT_TRUE on the pointer.
  static std::shared_ptr<Session> dial(const TestStation& station) {
    auto s = Dial(common::Context::Background(), station.Address(), 5s);
    EXPECT_TRUE(s) << s.error().Message();
    return s ? *s : nullptr;
  }

  // Only the context is kept, so it ends at its kLong deadline and nothing cancels it sooner.
  static common::Context longContext() { return common::Context::WithTimeout(common::Context::Background(), kLong).first; }
};

// echo answers every request with "<function>|<body>".
void echo(StationLink& link, const StationRequest& req) { link.Reply(req.sequence, req.function + "|" + req.body); }

// Five accepted names plus the final "s" give six requests. The five refused names fail in
// wireFunctionName before registerRequest, so the station sees sequences 1 to 6 with no gaps.
TEST_F(SessionTest, SequencesAndWireNames) {
  std::mutex mu;
  std::vector<StationRequest> seen;
  TestStation station([&](StationLink& link, const StationRequest& req) {
    {
      std::lock_guard lock(mu);
      seen.push_back(req);
    }
    echo(link, req);
  });
  auto session = dial(station);
  ASSERT_TRUE(session);
  const auto ctx = longContext();

  const struct {
    std::string function, wire;
  } rows[] = {{"k", "/dh/k"}, {"/dh/k", "/dh/k"}, {"  /dh/k \t", "/dh/k"}, {"fc/f", "fc/f"}, {"tradingday", "/dh/tradingday"}};
  // Names are trimmed, then "/dh/" is stripped and put back: "  /dh/k \t" becomes "k" and then
  // "/dh/k". "fc/f" goes out unchanged. An unchunked, uncompressed reply keeps its header flags,
  // hence FlagCrypto.
  for (const auto& row : rows) {
    auto frames = session->Invoke(ctx, row.function, "body");
    ASSERT_TRUE(frames) << frames.error().Message();
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0].Body, row.wire + "|body");
    EXPECT_EQ((*frames)[0].Flags, FlagCrypto);
  }
  // The catalog lookup is byte-exact, so "K" fails. "/dh/" leaves an empty name. "dh/k" has no
  // leading slash, so nothing is stripped. The error quotes the value as given, before trimming.
  for (const std::string bad : {"K", "/dh/K", "/dh/", "dh/k", ""}) {
    auto got = session->Invoke(ctx, bad, "x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "unknown DH function " + common::Quote(bad));
  }
  ASSERT_TRUE(session->Invoke(ctx, "s", ""));

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 6u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].sequence, i + 1);  // refusals use no number
  EXPECT_TRUE(seen[0].options.empty());
}

TEST_F(SessionTest, FunctionCatalog) {
  const auto all = Functions();
  ASSERT_EQ(all.size(), 24u);
  // Function::Known runs binary_search over the table, which is only correct while the names are
  // strictly ascending.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].Name, all[i].Name);
  EXPECT_EQ(all.front().Name, "a");
  EXPECT_EQ(all.back().Name, "tradingtime");
  EXPECT_EQ(ParseFunction("scm")->URI(), "/dh/scm");
  // "fc/f" is not in the catalog; only wireFunctionName lets it through, and after trimming.
  EXPECT_FALSE(Function{"fc/f"}.Known());
  EXPECT_EQ(wireFunctionName(" fc/f ").value(), "fc/f");
}

TEST_F(SessionTest, ChunksInterleavedAcrossRequests) {
  // The station holds the first request until the second arrives, then interleaves the chunks
  // of both replies on the wire; each caller gets its own in order.
  std::vector<uint32_t> held;
  // The test thread polls arrived while the handler updates it, so it is atomic.
  std::atomic<int> arrived{0};
  TestStation station([&](StationLink& link, const StationRequest& req) {
    held.push_back(req.sequence);
    ++arrived;
    // The first request is held unanswered; the second makes the station interleave both replies.
    if (held.size() < 2) return;
    const uint32_t a = held[0], b = held[1];
    // collect keeps one partial list per sequence. Frames a1, a2, a3 go to the first caller and
    // b1, b2 to the second, and each reply completes with its first frame that has no FlagChunk.
    link.Send(FlagCrypto | FlagChunk, TypeInvoke, a, "a1");
    link.Send(FlagCrypto | FlagChunk, TypeInvoke, b, "b1");
    // An offset of 2 matches the two bytes of "a1" that came before this chunk.
    link.Send(FlagCrypto | FlagChunk, TypeInvoke, a, "a2", {{"@ChunkFileOffSet", "2"}});
    link.Send(FlagCrypto, TypeInvoke, b, "b2");
    link.Send(FlagCrypto, TypeInvoke, a, "a3");
    held.clear();
  });
  auto session = dial(station);
  ASSERT_TRUE(session);
  Result<std::vector<Frame>> first = common::Fail("not run"), second = common::Fail("not run");
  std::thread t([&] { first = session->Invoke(longContext(), "k", "1"); });
  // The second request goes out once the station holds the first.
  while (arrived.load() < 1) std::this_thread::sleep_for(1ms);
  second = session->Invoke(longContext(), "k", "2");
  t.join();
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(second) << second.error().Message();
  // The replies are not compressed, so finish returns them still chunked: three and two frames,
  // joined here by Reassemble.
  ASSERT_EQ(first->size(), 3u);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ(Reassemble(*first).value(), "a1a2a3");
  EXPECT_EQ(Reassemble(*second).value(), "b1b2");
  EXPECT_TRUE((*first)[0].Chunked());
  EXPECT_EQ((*first)[1].Options.at("@ChunkFileOffSet"), "2");
}

TEST_F(SessionTest, RepliesOfEveryShape) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::to_string(i) + ",";
  const std::string packed = zstdCompress(big);
  // The packed reply is split across two compressed frames. finish checks the second frame's
  // offset against the bytes already joined, then unpacks one body.
  const size_t half = packed.size() / 2;
  TestStation station([&](StationLink& link, const StationRequest& req) {
    const uint32_t s = req.sequence;
    if (req.body == "zstd") {
      link.Send(FlagCrypto | FlagChunk | FlagCompressZstd, TypeInvoke, s, packed.substr(0, half));
      link.Send(FlagCrypto | FlagCompressZstd, TypeInvoke, s, packed.substr(half),
                {{"ChunkFileOffSet", std::to_string(half)}});
    } else if (req.body == "error") {
      link.Send(FlagCrypto, TypeError, s, errorBody(4, 404, "no such security", "quote"));
    } else if (req.body == "zstd error") {
      link.Send(FlagCrypto | FlagCompressZstd, TypeError, s, zstdCompress(errorBody(1, 2, "packed", "src")));
    } else if (req.body == "plain then zstd") {
      link.Send(FlagCrypto | FlagChunk, TypeInvoke, s, "x");
      link.Send(FlagCrypto | FlagCompressZstd, TypeInvoke, s, zstdCompress("y"));
    } else if (req.body == "zstd then plain") {
      link.Send(FlagCrypto | FlagChunk | FlagCompressZstd, TypeInvoke, s, zstdCompress("x"));
      link.Send(FlagCrypto, TypeInvoke, s, "y");
    } else if (req.body == "bad zstd") {
      link.Send(FlagCrypto | FlagCompressZstd, TypeInvoke, s, "not zstd");
    } else if (req.body == "lz4") {
      // Compression value 0x20 is one finish passes to Decompress, which rejects it as not
      // implemented.
      link.Send(FlagCrypto | 0x20, TypeInvoke, s, "x");
    } else if (req.body == "unsealed") {
      // With flags 0, decode skips openInPlace and takes the body as sent.
      link.Send(0, TypeInvoke, s, "in the clear");
    } else if (req.body == "bad offset") {
      link.Send(FlagCrypto | FlagChunk | FlagCompressZstd, TypeInvoke, s, packed.substr(0, half));
      // The second chunk claims offset 1, but half of the packed bytes have already arrived.
      link.Send(FlagCrypto | FlagCompressZstd, TypeInvoke, s, packed.substr(half), {{"@ChunkFileOffSet", "1"}});
    } else {
      echo(link, req);
    }
  });
  auto session = dial(station);
  ASSERT_TRUE(session);
  const auto ctx = longContext();

  auto zstd = session->Invoke(ctx, "k", "zstd");
  ASSERT_TRUE(zstd) << zstd.error().Message();
  ASSERT_EQ(zstd->size(), 1u);
  EXPECT_EQ((*zstd)[0].Body, big);
  EXPECT_EQ((*zstd)[0].Flags, FlagCrypto);  // chunk and compression bits cleared

  auto unsealed = session->Invoke(ctx, "k", "unsealed");
  ASSERT_TRUE(unsealed);
  EXPECT_EQ((*unsealed)[0].Body, "in the clear");

  // Numbering: 1 is "zstd", 2 is "unsealed", and 3 to 9 follow. Request 7 is "bad zstd", sent
  // inside the loop, which is why "lz4" is 8 and "bad offset" is 9.
  const struct {
    std::string body, err;
  } failures[] = {
      {"error", "request 3: station error type 4 code 404 from quote: no such security"},
      {"zstd error", "request 4: station error type 1 code 2 from src: packed"},
      {"plain then zstd", "request 5: compression changed between chunks"},
      {"zstd then plain", "request 6: compression changed between chunks"},
      {"lz4", "request 8: frame uses compression 0x20, which this build does not implement"},
      {"bad offset", common::Sprintf("request 9: chunk 1 starts at 1 but %d bytes have arrived", half)},
  };
  for (const auto& row : failures) {
    auto got = session->Invoke(ctx, "k", row.body);
    ASSERT_FALSE(got) << row.body;
    EXPECT_EQ(got.error().Message(), row.err);
    if (row.body == "zstd then plain") {
      auto bad = session->Invoke(ctx, "k", "bad zstd");  // request 7
      ASSERT_FALSE(bad);
      // rfind(prefix, 0) == 0 checks only the prefix, since the rest of the message comes from the
      // zstd library.
      EXPECT_EQ(bad.error().Message().rfind("request 7: decompress zstd frame: ", 0), 0u) << bad.error().Message();
    }
  }
  // Failures of single replies leave the session serving.
  auto after = session->Invoke(ctx, "k", "still");
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ((*after)[0].Body, "/dh/k|still");
  // Errors of single replies reach only their own caller through deliver; fail is never called, so
  // the reader keeps running.
  EXPECT_FALSE(session->Done().Fired());
}

TEST_F(SessionTest, ConcurrentCallersEachGetTheirOwnReply) {
  TestStation station(echo);
  auto session = dial(station);
  ASSERT_TRUE(session);
  // That is 320 requests. Each body starts with a distinct "t-i" and carries up to 39 * 97 = 3783
  // padding bytes, so a reply handed to the wrong slot would not match.
  constexpr int kThreads = 8, kCalls = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string body = common::Sprintf("%d-%d", t, i) + std::string(static_cast<size_t>(i * 97), 'z');
        auto got = session->Invoke(longContext(), "m", body);
        // Mismatches are counted in an atomic and checked after the join, instead of asserting
        // from worker threads.
        if (!got || got->size() != 1 || (*got)[0].Body != "/dh/m|" + body) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Waiters stuck on a station that never answers, plus the way the station ends the session.
struct EndingRow {
  std::string name;
  // The first two requests get no answer, so three callers are waiting when onThird ends the
  // session on the third.
  std::function<void(StationLink&, const StationRequest&)> onThird;
  std::string err;
};

TEST_F(SessionTest, EveryWaiterLearnsHowTheSessionEnded) {
  const EndingRow rows[] = {
      {"station closes", [](StationLink& link, const StationRequest&) { link.Close(); },
       "datahost session is closed: station closed the connection"},
      {"station closes mid-reply",
       [](StationLink& link, const StationRequest& req) {
         link.Send(FlagCrypto | FlagChunk, TypeInvoke, req.sequence, "half");
         link.Close();
       },
       "datahost session is closed: station closed the connection"},
      {"garbage", [](StationLink& link, const StationRequest&) { link.SendRaw("\x00\x05\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f"sv); },
       "read frame sequence: varint overflows a 64-bit integer"},
      {"oversized frame", [](StationLink& link, const StationRequest&) { link.SendRaw("\x00\x05\x01\x00\xff\xff\xff\xff\x0f"sv); },
       "frame body exceeds the maximum: 4294967295"},
      {"reply sealed under another number",
       [](StationLink& link, const StationRequest& req) {
         // This frame decodes but deliver finds no slot for sequence + 100, so it is dropped. The
         // next raw frame, with 40 bytes that are not a valid sealed payload, fails to open, and
         // that failure ends the session.
         link.Send(FlagCrypto, TypeInvoke, req.sequence + 100, "x");  // nobody waits: dropped
         link.SendRaw(EncodeFrame(FlagCrypto, TypeInvoke, req.sequence, 0, std::string(40, 'g')));
       },
       "open frame 3: frame 3 failed authentication: message authentication failed"},
      {"option length past payload",
       [](StationLink& link, const StationRequest& req) { link.SendRaw(EncodeFrame(0, TypeInvoke, req.sequence, 9, "abc")); },
       "frame 3: option length 9 exceeds payload 3"},
  };
  for (const EndingRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<int> count{0};
    TestStation station([&](StationLink& link, const StationRequest& req) {
      if (++count == 3) row.onThird(link, req);
    });
    auto session = dial(station);
    ASSERT_TRUE(session);
    std::vector<Result<std::vector<Frame>>> results(3, common::Fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = session->Invoke(longContext(), "k", "x"); });
      while (count.load() <= i) std::this_thread::sleep_for(1ms);  // one request on the wire at a time
    }
    for (auto& t : threads) t.join();
    // fail stores one error and puts it into every pending slot. A later Invoke gets the same
    // error from registerRequest through closeErrLocked.
    for (const auto& r : results) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), row.err);
    }
    session->Done().Wait();
    auto later = session->Invoke(longContext(), "k", "x");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().Message(), row.err);
    // Only the endings built with ErrSessionClosed wrap it; read and decode errors go to fail as
    // they are.
    if (row.err.starts_with("datahost")) {
      EXPECT_TRUE(common::Is(later.error(), ErrSessionClosed));
    }
  }
}

TEST_F(SessionTest, CloseFailsEveryWaiter) {
  std::atomic<int> count{0};
  TestStation station([&](StationLink&, const StationRequest&) { ++count; });
  auto session = dial(station);
  ASSERT_TRUE(session);
  std::vector<Result<std::vector<Frame>>> results(3, common::Fail("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = session->Invoke(longContext(), "k", ""); });
  while (count.load() < 3) std::this_thread::sleep_for(1ms);
  // Close calls fail, which marks the session closed, shuts the connection down and fills each
  // waiting slot with the close error.
  ASSERT_TRUE(session->Close());
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "datahost session is closed: closed by the caller");
    EXPECT_TRUE(common::Is(r.error(), ErrSessionClosed));
  }
  session->Done().Wait();
  // fail returns early once closed_ is set, so the first error stays. The refused Invoke sends
  // nothing, so count stays at 3.
  ASSERT_TRUE(session->Close());  // a second close changes nothing
  EXPECT_EQ(session->Invoke(longContext(), "k", "").error().Message(), "datahost session is closed: closed by the caller");
  EXPECT_EQ(count.load(), 3);
}

TEST_F(SessionTest, LateReplyIsDroppedAndTheNextRequestServed) {
  std::atomic<int> count{0};
  std::atomic<uint32_t> firstSequence{0};
  TestStation station([&](StationLink& link, const StationRequest& req) {
    if (++count == 1) {
      firstSequence = req.sequence;
      // No reply is sent now, so the first caller's 100 ms context runs out while it waits.
      return;  // answered with the second request, after its caller gave up
    }
    link.Reply(firstSequence, "late");
    echo(link, req);
  });
  auto session = dial(station);
  ASSERT_TRUE(session);
  auto [shortCtx, cancel] = common::Context::WithTimeout(common::Context::Background(), 100ms);
  // When Invoke returns, its Forget guard erases the slot. The late reply then finds no slot in
  // deliver and is dropped without ending the session.
  auto first = session->Invoke(shortCtx, "k", "one");
  cancel();
  ASSERT_FALSE(first);
  // SameAs holds because the wait loop returns the context's own error from ctx.Err().
  EXPECT_TRUE(first.error().SameAs(common::ErrDeadlineExceeded));
  auto second = session->Invoke(longContext(), "k", "two");
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ((*second)[0].Body, "/dh/k|two");
}

TEST_F(SessionTest, StationThatStopsReadingEndsTheSessionAtTheDeadline) {
  testing::StationConfig config = TestStation::defaultConfig();
  config.readRequests = false;
  TestStation station(echo, config);
  auto session = dial(station);
  ASSERT_TRUE(session);
  // Another caller waits on the same session while one big send stalls.
  Result<std::vector<Frame>> waiter = common::Fail("not run");
  std::thread t([&] { waiter = session->Invoke(longContext(), "k", "small"); });
  auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), 300ms);
  // Once the socket buffers fill, the 48 MiB write blocks until the 300 ms context ends. Because
  // part of the frame was already written, send calls fail and the whole session ends.
  auto big = session->Invoke(ctx, "k", std::string(48 << 20, 'b'));
  cancel();
  t.join();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "send /dh/k: context deadline exceeded");
  ASSERT_FALSE(waiter);
  // Wherever the waiter was (waiting for its reply, on writeMu_, or registering after the close),
  // it reports the first error fail stored.
  EXPECT_EQ(waiter.error().Message(), "send /dh/k: context deadline exceeded");
  session->Done().Wait();
}

TEST_F(SessionTest, UnfinishedRepliesAreBounded) {
  TestStation station([](StationLink& link, const StationRequest& req) {
    const uint32_t s = req.sequence;
    if (req.body == "huge") {
      // Without options, each 400-byte chunk costs 64 + 400 = 464, giving 464, 928, 1392 and then
      // 1856. The fourth passes 1500, so the reply is dropped and its caller gets the error at
      // once.
      for (int i = 0; i < 5; ++i) link.Send(FlagCrypto | FlagChunk, TypeInvoke, s, std::string(400, 'h'));
      link.Send(FlagCrypto, TypeInvoke, s, "end");
    } else if (req.body == "hold") {
      link.Send(FlagCrypto | FlagChunk, TypeInvoke, s, std::string(900, 'p'));  // never finished
    } else {
      echo(link, req);
    }
  });
  auto session = dial(station);
  ASSERT_TRUE(session);
  SessionTestAccess::setLimits(*session, 1500, 2500);
  auto huge = session->Invoke(longContext(), "k", "huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(), "request 1: reply exceeds 1500 bytes");
  // The dropped partial discards the fifth chunk, and the "end" frame erases the partial, so
  // request 2 is served.
  auto next = session->Invoke(longContext(), "k", "next");  // the rest of request 1 is skipped
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ((*next)[0].Body, "/dh/k|next");

  // Each abandoned "hold" leaves a 964-byte partial behind on the reader side after its caller
  // times out, making 964 and then 1928 in total.
  for (int i = 0; i < 2; ++i) {
    auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), 200ms);
    EXPECT_FALSE(session->Invoke(ctx, "k", "hold"));
    cancel();
  }
  // The third partial brings the total to 2892, past 2500 though still under the per-reply 1500,
  // so collect calls fail and the session ends.
  auto third = session->Invoke(longContext(), "k", "hold");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().Message(), "unfinished replies exceed 2500 bytes");
  session->Done().Wait();
}

// A reply is waited for while it keeps coming at its pace, however long it takes in all; one
// that stays silent or stops after its header fails with ErrReplyStalled after one window, one
// that drips at the end of its second, and the session is left to its owner.
TEST_F(SessionTest, RepliesAreWaitedForAtTheirPace) {
  // One-second windows, each after the first needing 1000 bytes or the reply's end.
  const Pace pace{1s, 1000};
  const std::string body(8000, 'x');
  TestStation station([&](StationLink& link, const StationRequest& req) {
    const std::string frame = link.Encode(FlagCrypto, TypeInvoke, req.sequence, body);
    if (req.body == "pieces") {
      // Eight pieces 250 ms apart: two windows in all, more than 1000 bytes in each.
      const size_t piece = (frame.size() + 7) / 8;
      for (size_t at = 0; at < frame.size(); at += piece) {
        std::this_thread::sleep_for(250ms);
        link.SendRaw(std::string_view(frame).substr(at, piece));
      }
    } else if (req.body == "header") {
      std::string header;
      // The header promises a 64 MiB body that never comes. Its bytes count as received, so after
      // one silent window the message is "stopped arriving" rather than "no reply".
      encodeFrameHeader(header, FlagCrypto, TypeInvoke, req.sequence, 0, 64u << 20);
      link.SendRaw(header);
    } else if (req.body == "drip") {
      // 200 bytes a second, for three seconds.
      for (size_t at = 0; at < 600; at += 10) {
        link.SendRaw(std::string_view(frame).substr(at, 10));
        std::this_thread::sleep_for(50ms);
      }
    }  // "silent": nothing
  });
  struct Case {
    const char* request;
    const char* err;  // empty: the reply arrives whole
  };
  for (const Case& c : {Case{"pieces", ""}, Case{"silent", "no reply within 1 s"},
                        Case{"header", "reply stopped arriving for 1 s"},
                        Case{"drip", "reply slowed to under 1000 bytes in 1 s"}}) {
    SCOPED_TRACE(c.request);
    auto session = dial(station);
    ASSERT_TRUE(session);
    const auto start = std::chrono::steady_clock::now();
    auto r = session->Invoke(longContext(), "k", c.request, pace);
    // This only guards against a hang; the pace itself decides when the call returns.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLong);
    if (*c.err == '\0') {
      ASSERT_TRUE(r) << r.error().Message();
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].Body, body);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err);
    EXPECT_TRUE(common::Is(r.error(), ErrReplyStalled));
    // A stalled reply fails only its caller; the session stays open, so the test closes it.
    EXPECT_FALSE(session->Done().Fired());
    (void)session->Close();
  }
}

TEST_F(SessionTest, SessionEndsBeforeItsRequestNumbersWrap) {
  std::vector<uint32_t> seen;
  TestStation station([&](StationLink& link, const StationRequest& req) {
    seen.push_back(req.sequence);
    echo(link, req);
  });
  auto session = dial(station);
  ASSERT_TRUE(session);
  SessionTestAccess::setSequence(*session, UINT32_MAX - 1);
  // This request takes UINT32_MAX. The next finds sequence_ at UINT32_MAX, ends the session
  // through fail and sends nothing.
  ASSERT_TRUE(session->Invoke(longContext(), "k", "last"));
  auto refused = session->Invoke(longContext(), "k", "wrapped");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "datahost session is closed: its request numbers are used up");
  EXPECT_TRUE(common::Is(refused.error(), ErrSessionClosed));
  session->Done().Wait();
  EXPECT_EQ(seen, std::vector<uint32_t>{UINT32_MAX});
}

TEST_F(SessionTest, DialFailures) {
  {
    testing::StationConfig config = TestStation::defaultConfig();
    // Any hello whose flags, type, sequence or option length is not zero is refused before
    // ParseServerHello.
    config.helloFlags = 8;
    TestStation station(echo, config);
    auto s = Dial(common::Context::Background(), station.Address(), 5s);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "unexpected handshake frame flags=8 type=2 sequence=0 option_length=0");
  }
  {
    testing::StationConfig config = TestStation::defaultConfig();
    config.answerHandshake = false;
    TestStation station(echo, config);
    // With no server hello, the 200 ms read deadline gives ErrTimeout.
    auto s = Dial(common::Context::Background(), station.Address(), 200ms);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "read server hello: i/o timeout");
    // The caller's deadline cuts the handshake short too.
    auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), 200ms);
    // A zero timeout becomes 10 s, so the context's 200 ms deadline bounds the handshake. The
    // message is unchanged, but the error now wraps ErrDeadlineExceeded instead of ErrTimeout.
    s = Dial(ctx, station.Address(), 0s);
    cancel();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "read server hello: i/o timeout");
  }
  {
    // A port with no listener: bind one, note it, close it.
    std::string address;
    { TestStation gone(echo); address = gone.Address(); }
    auto s = Dial(common::Context::Background(), address, 5s);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "dial " + address + ": connect: Connection refused");
  }
  {
    TestStation station(echo);
    // KeyLabelsFromEnv fails before Conn::Connect, so the station never accepts a connection.
    for (const char* bad : {"", "short,labels,only,here"}) {
      ::setenv("FORMULA_DATAHOST_KEY_LABELS", bad, 1);
      auto s = Dial(common::Context::Background(), station.Address(), 5s);
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().Message().find("FORMULA_DATAHOST_KEY_LABELS"), std::string::npos);
    }
    EXPECT_EQ(station.Accepted(), 0);  // refused before connecting
  }
  {
    // Labels that differ from the station's: the station cannot open the request and hangs up.
    TestStation station(echo);
    ::setenv("FORMULA_DATAHOST_KEY_LABELS", "ZBCDEFGHIJKLMN,abcdefghijklm,ZOPQRSTUVWXYZa,nopqrstuvwxyz", 1);
    // The handshake still succeeds because secrets are derived on each side. The station then
    // cannot open the request and hangs up, and the reader reports that EOF as ErrSessionClosed.
    auto session = Dial(common::Context::Background(), station.Address(), 5s);
    ASSERT_TRUE(session);
    auto got = (*session)->Invoke(longContext(), "k", "");
    ASSERT_FALSE(got);
    EXPECT_TRUE(common::Is(got.error(), ErrSessionClosed));
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// A packed reply is held once while it is unpacked: its frames give up their bodies as they are
// joined, where a copy of them held the packed reply twice beside what it unpacks to.
TEST_F(SessionTest, APackedReplyIsHeldOnceWhileItIsUnpacked) {
  // 48 MiB that do not pack: the packed reply is as large as what it unpacks to.
  std::string packed;
  {
    std::string plain(48u << 20, '\0');
    // Random 8-byte words from a fixed seed hardly compress, so the packed reply is about as large
    // as the 48 MiB it unpacks to.
    std::mt19937_64 random(1);
    for (size_t at = 0; at < plain.size(); at += 8) {
      const uint64_t v = random();
      std::memcpy(plain.data() + at, &v, 8);
    }
    packed = zstdCompress(plain);
  }
  const size_t packedKiB = packed.size() / 1024;
  std::atomic<int> stage{0};  // 1: the frame is made, 2: it may go
  TestStation station([&](StationLink& link, const StationRequest& req) {
    const std::string frame = link.Encode(FlagCrypto | FlagCompressZstd, TypeInvoke, req.sequence, packed);
    // The station frees its copy of packed once the frame is encoded. stage lets the test reset
    // the memory peak only after that.
    std::string().swap(packed);
    stage = 1;
    while (stage != 2) std::this_thread::sleep_for(1ms);
    link.SendRaw(frame);
  });
  auto session = dial(station);
  ASSERT_TRUE(session);
  Result<std::vector<Frame>> got = common::Fail("not run");
  std::thread call([&] { got = session->Invoke(longContext(), "k", "x"); });
  while (stage != 1) std::this_thread::sleep_for(1ms);
  // ResetPeak returns the baseline, and VmHWM gives the highest resident size since then, both in
  // KiB.
  const uint64_t before = testing::ResetPeak();
  stage = 2;
  call.join();
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Body.size(), 48u << 20);
  // finish clears the chunk and compression bits of the single joined frame.
  EXPECT_EQ((*got)[0].Flags & (FlagChunk | FlagCompressMask), 0);
  // The frame read, and what it unpacks to; a second copy of the frame would pass this.
  EXPECT_LT(testing::ResidentKiB("VmHWM") - before, packedKiB * 3 / 2 + (16u << 10));
}
#endif

}  // namespace
}  // namespace dhproto
