// Decoding speed of the DataHost bar reply: bars per second of a 10,000-bar "k" body.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "datahost/protocol/bars.h"
#include "datahost/protocol/wire.h"

namespace {

constexpr int kBars = 10000;

// A reply as a station writes it: one-minute bars in milliseconds with prices of two decimals,
// the historical list with its precision.
std::string klineBody() {
  std::string body;
  std::string bar;
  const uint64_t start = 1700000000000;
  for (int i = 0; i < kBars; ++i) {
    bar.clear();
    const auto price = static_cast<uint64_t>(1000 + i % 97);
    dhproto::AppendUint(bar, 1, start + static_cast<uint64_t>(i) * 60000);
    dhproto::AppendUint(bar, 2, price);
    dhproto::AppendUint(bar, 3, price + 3);
    dhproto::AppendUint(bar, 4, price - 5);
    dhproto::AppendUint(bar, 5, price + 7);
    dhproto::AppendUint(bar, 6, 1234567 + static_cast<uint64_t>(i));
    dhproto::AppendUint(bar, 7, 987654321 + static_cast<uint64_t>(i));
    dhproto::AppendBytes(body, 1, bar);
  }
  dhproto::AppendUint(body, 2, 2);
  return body;
}

void BM_DecodeKline(benchmark::State& state) {
  const std::string body = klineBody();
  for (auto _ : state) {
    auto reply = dhproto::DecodeKlineResponse(body, nullptr, dhproto::BarsBudget(kBars / 2));
    if (!reply || reply->Historical.size() != kBars) std::abort();
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations() * kBars);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeKline);

}  // namespace
