// DataHost sessions over loopback against the test station: sealed round trips of small
// requests, and the rate at which a 16 MiB reply arrives, is opened and handed over.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "common/context.h"
#include "common/memory.h"
#include "datahost/protocol/session.h"
#include "datahost/protocol/testing/station.h"

namespace {

using dhproto::testing::StationLink;
using dhproto::testing::StationRequest;
using dhproto::testing::TestStation;

std::shared_ptr<dhproto::Session> dial(const TestStation& station, benchmark::State& state) {
  const dhproto::KeyLabels l = TestStation::testLabels();
  ::setenv("FORMULA_DATAHOST_KEY_LABELS",
           (l.ServerKey + "," + l.ServerIV + "," + l.ClientKey + "," + l.ClientIV).c_str(), 1);
  auto session = dhproto::Dial(common::Context::Background(), station.Address(), std::chrono::seconds(5));
  if (!session) {
    state.SkipWithError(session.error().Message().c_str());
    return nullptr;
  }
  return *session;
}

// A snapshot-sized request and reply, one at a time: the latency of a sealed round trip.
void BM_SealedRoundTrip(benchmark::State& state) {
  common::TuneAllocator();
  const std::string reply(200, 'r');
  TestStation station([&](StationLink& link, const StationRequest& req) { link.Reply(req.sequence, reply); });
  auto session = dial(station, state);
  if (!session) return;
  const auto ctx = common::Context::Background();
  const std::string body = "\x0a\x08sh600000";
  for (auto _ : state) {
    auto frames = session->Invoke(ctx, "s", body);
    if (!frames) state.SkipWithError(frames.error().Message().c_str());
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealedRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One 16 MiB reply per request, sealed in one frame (the station's side included).
void BM_LargeReply(benchmark::State& state) {
  common::TuneAllocator();
  const std::string reply(16 << 20, 'b');
  TestStation station([&](StationLink& link, const StationRequest& req) { link.Reply(req.sequence, reply); });
  auto session = dial(station, state);
  if (!session) return;
  const auto ctx = common::Context::Background();
  for (auto _ : state) {
    auto frames = session->Invoke(ctx, "k", "");
    if (!frames || frames->front().Body.size() != reply.size()) state.SkipWithError("short reply");
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_LargeReply)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's own share of a large reply: reading the frame from memory and opening it.
void BM_OpenLargeFrame(benchmark::State& state) {
  common::TuneAllocator();
  const auto sealer = dhproto::NewSealer(std::string(16, 'k'), std::string(12, 'i')).value();
  const std::string frame = dhproto::EncodeFrame(dhproto::FlagCrypto, dhproto::TypeInvoke, 7, 0,
                                                 sealer.Seal(7, std::string(16 << 20, 'b')).value());
  for (auto _ : state) {
    dhproto::StringSource source(frame);
    dhproto::BufferedReader reader(source);
    auto wire = dhproto::ReadWireFrame(reader);
    if (!wire || !sealer.openInPlace(7, wire->Payload)) state.SkipWithError("cannot open");
    benchmark::DoNotOptimize(wire);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(16 << 20));
}
BENCHMARK(BM_OpenLargeFrame)->Unit(benchmark::kMillisecond);

}  // namespace
