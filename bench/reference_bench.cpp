// Reference readers from opening the generation to the answer, as a host request pays for them:
// every call resolves the pointer, opens the files and reads them again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "reference/reference/calendar.h"
#include "reference/reference/reference.h"
#include "reference/testing/fixture.h"

namespace {

constexpr int kSecurities = 10'000;

// One generation of 10,000 securities with their name history and a calendar listing every
// weekend and ten holidays a year over 30 years, built once for the whole run.
struct Published {
  // The generation is written under this directory's path, and OpenStore later opens it from the
  // same path.
  reftest::TempDir tmp{"refbench"};
  Published() {
    reftest::Generation g(tmp.Path(), "bench");
    g.Publish();
    static const char* kWords[] = {"Hua", "Xin", "Zhong", "Guo", "Tian", "Long", "Feng", "Hai",
                                   "Jin", "Shan", "Ming", "Da",   "Kai",  "Yuan", "Tong", "Sheng"};
    std::vector<reftest::Security> securities;
    std::vector<std::vector<reftest::Value>> names;
    for (int i = 0; i < kSecurities; ++i) {
      char code[16];
      // Codes are six zero-padded digits from 600000 to 609999; for example, i = 42 gives
      // "600042".
      std::snprintf(code, sizeof code, "%06d", 600000 + i);
      // The three words are picked by the base-16 digits of i, lowest digit first; for example, i
      // = 116 gives "TianHai Hua Holdings", one of the names the "TianHai" search can find.
      const std::string name = std::string(kWords[i % 16]) + kWords[(i / 16) % 16] + " " + kWords[(i / 256) % 16] + " Holdings";
      // Odd i gets "SH" and even i gets "SZ".
      securities.push_back({code, name, "py" + std::to_string(i), i % 2 ? "SH" : "SZ", "stock"});
      // Each code gets one earlier name in its history: the current name with "Old " in front.
      names.push_back({std::string(code), "Old " + name, "o" + std::to_string(i)});
    }
    reftest::SampleCodeTable(g, securities);
    reftest::SampleNames(g, names);

    std::vector<std::string> closed;
    const int64_t first = *reference::ParseDashedDate("1995-01-01"), last = *reference::ParseDashedDate("2024-12-31");
    for (int64_t d = first; d <= last; ++d) {
      const std::string dashed = reference::FormatDashedDate(d);
      // The holidays are 01-01 to 01-03 and 10-01 to 10-07, ten days a year. Comparing the "MM-DD"
      // text works because both fields are zero-padded.
      const bool holiday = dashed.substr(5) <= "01-03" || (dashed.substr(5) >= "10-01" && dashed.substr(5) <= "10-07");
      // Closed days are stored as YYYYMMDD, so "2024-10-07" becomes "20241007".
      if (reference::Weekend(d) || holiday) closed.push_back(dashed.substr(0, 4) + dashed.substr(5, 2) + dashed.substr(8, 2));
    }
    g.Calendar(closed);
  }
};

// This is a function-local static, so it is built once, on the first call. Each benchmark calls it
// before its timed loop, so building the fixture is not timed.
Published& Fixture() {
  static Published p;
  return p;
}

reference::FileStore OpenStore() {
  auto gen = reference::OpenGenerations(Fixture().tmp.Path());
  return *reference::NewFileStore(*gen);
}

void BM_SearchByNamePrefix(benchmark::State& state) {
  Fixture();
  const auto ctx = common::Context::Background();
  for (auto _ : state) {
    // The store is opened inside the loop, so every iteration pays for resolving the generation
    // and opening its files.
    auto store = OpenStore();
    auto r = store.SearchSecurities(ctx, reference::SearchQuery{"TianHai", 20, 0, {}});
    if (!r || r->Items.empty()) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchByNamePrefix)->Unit(benchmark::kMicrosecond);

// A name that no row holds: the whole table and the name history are scanned.
void BM_SearchNoMatch(benchmark::State& state) {
  Fixture();
  const auto ctx = common::Context::Background();
  for (auto _ : state) {
    auto store = OpenStore();
    auto r = store.SearchSecurities(ctx, reference::SearchQuery{"Nowhere", 20, 0, {}});
    if (!r) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMicrosecond);

void BM_TradingDay(benchmark::State& state) {
  Fixture();
  const auto ctx = common::Context::Background();
  for (auto _ : state) {
    auto store = OpenStore();
    // 2024-10-08 is a Tuesday just after the October closure, so it must come back as a trading
    // day.
    auto r = store.TradingDay(ctx, "2024-10-08");
    if (!r || !r->IsTrading) state.SkipWithError("trading day failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TradingDay)->Unit(benchmark::kMicrosecond);

void BM_TradingCalendarYear(benchmark::State& state) {
  Fixture();
  const auto ctx = common::Context::Background();
  for (auto _ : state) {
    auto store = OpenStore();
    auto r = store.TradingCalendar(ctx, reference::CalendarQuery{"2024-06-30", 0});
    if (!r) state.SkipWithError("calendar failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TradingCalendarYear)->Unit(benchmark::kMicrosecond);

}  // namespace
