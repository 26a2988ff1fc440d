// Block dictionary loading and classification over a generation of realistic size: 2,600 tdx
// industry blocks on three levels, 500 concepts of 100 members each, one-to-one industry codes
// for 5,000 securities and a SysBlocks.xml with 200 combination blocks. The data-feed actions
// load the dictionary on every call, so Load is the figure that matters.
#include <benchmark/benchmark.h>

#include "common/format.h"
#include "reference/blocks/blocks.h"
#include "reference/blocks/blocks_fixture.h"
#include "reference/classification/classification.h"

namespace {

// Security codes run from sh600000 to sh604999 through security().
constexpr int kSecurities = 5000;

// e.g. security(7) is "sh600007".
std::string security(int i) { return common::Sprintf("sh%06d", 600000 + i); }

// Builds the whole generation once in a temporary directory and keeps the opened resolver; both
// benchmarks reach it through fixture().
struct Fixture {
  reftest::TempDir tmp{"blocks_bench"};
  std::shared_ptr<const reference::Generation> resolver;

  Fixture() {
    blockstest::Files f;
    std::vector<std::string> leaves;
    // 100 level-one codes T001 to T100, each with 5 level-two codes such as T00101, each with 4
    // level-three codes such as T0010101: 100 + 500 + 2000 = 2600 entries, of which the 2000
    // level-three codes are kept as leaves.
    for (int a = 1; a <= 100; ++a) {
      const std::string l1 = common::Sprintf("T%03d", a);
      f.dict.push_back({int64_t{1}, l1, common::Sprintf("行业%d", a), nullptr, nullptr, nullptr, nullptr});
      for (int b = 1; b <= 5; ++b) {
        const std::string l2 = common::Sprintf("%s%02d", l1, b);
        f.dict.push_back({int64_t{2}, l2, common::Sprintf("行业%d-%d", a, b), nullptr, nullptr, nullptr, nullptr});
        for (int c = 1; c <= 4; ++c) {
          const std::string l3 = common::Sprintf("%s%02d", l2, c);
          f.dict.push_back({int64_t{3}, l3, common::Sprintf("行业%d-%d-%d", a, b, c), nullptr, nullptr, nullptr, nullptr});
          leaves.push_back(l3);
        }
      }
    }
    // 500 concepts of type 32 with keys 880000 to 880499; members are chosen by (k*37 + m*53) %
    // 5000, which spreads each concept across the securities, e.g. k=1, m=2 gives 143, so
    // sh600143.
    for (int k = 0; k < 500; ++k) {
      const std::string key = common::Sprintf("%06d", 880000 + k);
      f.dict.push_back({int64_t{32}, key, common::Sprintf("概念%d", k), nullptr, nullptr, nullptr, nullptr});
      std::string members;
      for (int m = 0; m < 100; ++m) {
        if (m > 0) members += ',';
        members += security((k * 37 + m * 53) % kSecurities);
      }
      f.constituents.push_back({int64_t{32}, key, members, nullptr});
    }
    // Round robin over the 2000 leaves, so security 2001 gets leaves[1], the same leaf as security
    // 1.
    for (int s = 0; s < kSecurities; ++s) {
      f.oneToOne.push_back({security(s), nullptr, leaves[static_cast<size_t>(s) % leaves.size()], nullptr, nullptr, nullptr});
    }
    // 200 combination items with ids 1 to 200, all nested inside one function-blocks item.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VEXOStudio><Types><Item type=\"BLKTYPE_FN_BLKS\">";
    for (int c = 1; c <= 200; ++c) xml += common::Sprintf("<Item type=\"BLKTYPE_COMBINE\" name=\"组合%d\" id=\"%d\"/>", c, c);
    f.xml = xml + "</Item></Types></VEXOStudio>";

    // Files are written into generation g1 and published before the directory is opened.
    reftest::Generation gen(tmp.Path(), "g1");
    blockstest::Write(gen, f);
    gen.Publish();
    resolver = reference::OpenGenerations(tmp.Path()).value();
  }
};

// A function-local static, built on first use and once per process; BM_Load calls it before its
// loop, so the building is not timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Load(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Each iteration loads the full dictionary from the resolver, as every data-feed call does.
    auto dict = blocks::Load(common::Context::Background(), f.resolver.get());
    if (!dict) state.SkipWithError(dict.error().Message().c_str());
    benchmark::DoNotOptimize(dict);
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Classify(benchmark::State& state) {
  // Dictionary, classification and service are built once outside the timed loop; only Classify is
  // measured.
  auto dict = blocks::Load(common::Context::Background(), fixture().resolver.get()).value();
  auto from = classification::FromBlocks(dict, common::Context::Background()).value();
  auto service = classification::NewService(from.dictionary, from.membership).value();
  // Arg 0 measures the industry dimension, Arg 1 the concept dimension.
  const auto dimension = classification::ParseDimension(state.range(0) == 0 ? "industry" : "concept").value();
  int i = 0;
  for (auto _ : state) {
    // The counter cycles through all 5000 securities, so lookups do not repeat one code.
    auto got = service.Classify(common::Context::Background(), security(i++ % kSecurities), dimension);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_Classify)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
