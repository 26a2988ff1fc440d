// Bar fetching over loopback: a 10,000-bar reply over HTTP and over TCP, and a warm repeated
// "datafeed.bars" call through the action handler with its cached client.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "datahost/client/actions/actions.h"
#include "datahost/client/datahost/bars.h"
#include "datahost/client/datahost/testing/stations.h"

namespace {

using datahost::testing::HttpStation;
using datahost::testing::TcpStation;

// Overwrites any existing value (last argument 1) with TcpStation's labels; both the fetch and the
// action loops set it before making their station.
void setLabels() { ::setenv("FORMULA_DATAHOST_KEY_LABELS", TcpStation::labelsEnv().c_str(), 1); }

// One station serving n sample bars and one client made outside the timed loop; each iteration
// fetches under its own 30-second deadline and stops at the first failure or short reply.
template <class Station>
void fetchLoop(benchmark::State& state) {
  setLabels();
  const size_t n = static_cast<size_t>(state.range(0));
  Station station(datahost::testing::sampleBars(n), 2);
  auto client = *datahost::Client::NewClient({station.Address()});
  for (auto _ : state) {
    auto [ctx, cancel] = common::Context::WithTimeout(common::Context::Background(), std::chrono::seconds(30));
    auto snap = datahost::FetchBars(*client, ctx, datahost::Query{.Security = "600000", .Count = 1024});
    // Cancelled right after the fetch, so each iteration's deadline is released before the next
    // one starts.
    cancel();
    // Anything other than exactly n bars counts as a failure.
    if (!snap || snap->Bars.size() != n) {
      state.SkipWithError(snap ? "short reply" : snap.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(snap->Bars.data());
  }
  // Items are bars, so the reported rate is bars per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FetchBarsHTTP(benchmark::State& state) { fetchLoop<HttpStation>(state); }
void BM_FetchBarsTCP(benchmark::State& state) { fetchLoop<TcpStation>(state); }
// Wall-clock time, so waiting on the loopback connection is counted.
BENCHMARK(BM_FetchBarsHTTP)->Arg(10000)->Arg(300)->UseRealTime();
BENCHMARK(BM_FetchBarsTCP)->Arg(10000)->Arg(300)->UseRealTime();

// A warm call: decode, cached client, dispatch, conversion and the reply's JSON.
template <class Station>
void warmAction(benchmark::State& state) {
  // The same request is sent every iteration to one engine; its payload names the security and
  // lists the station's address.
  setLabels();
  Station station(datahost::testing::sampleBars(300), 2);
  hostapi::Registry registry;
  datafeedactions::registerDatafeedActions(registry);
  hostapi::Engine engine(registry);
  const hostapi::Request request{.Fn = "datafeed.bars",
                                 .Payload = R"({"security":"600000","stations":[")" + station.Address() + R"("]})"};
  for (auto _ : state) {
    hostapi::Response r = engine.Call(request);
    // The first failing call skips the benchmark and leaves the loop.
    if (!r.OK) {
      state.SkipWithError(r.Message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.Value.data());
  }
}

void BM_WarmBarsActionHTTP(benchmark::State& state) { warmAction<HttpStation>(state); }
void BM_WarmBarsActionTCP(benchmark::State& state) { warmAction<TcpStation>(state); }
BENCHMARK(BM_WarmBarsActionHTTP)->UseRealTime();
BENCHMARK(BM_WarmBarsActionTCP)->UseRealTime();

}  // namespace
