// "formula.execute" of a MACD formula over 10,000 and 100,000 bars: the whole frame loop, and
// its parts one by one (reading the frame, decoding the bars, evaluating, encoding the result,
// writing the reply). Per-bar figures are in "per_bar".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "bench/execute_frames.h"
#include "bridge/serve/serve.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/memory.h"
#include "formula/engine/actions/actions.h"
#include "formula/engine/engineapi/arguments.h"
#include "formula/engine/engineapi/engine.h"
#include "formula/engine/formula/program.h"

namespace {

const bool kTuned = [] {
  common::TuneAllocator();
  return true;
}();

constexpr char kMacd[] =
    "DIF: EMA(CLOSE, 12) - EMA(CLOSE, 26);\n"
    "DEA: EMA(DIF, 9);\n"
    "MACD: (DIF - DEA) * 2, COLORSTICK;";
constexpr char kOptions[] = R"({"security":"sh600000","period":"1m"})";


// Everything one size needs, built once per size.
struct Fixture {
  explicit Fixture(int64_t n) : payload(benchframes::barsJson(n)) {
    compileFrame = benchframes::frameText(hostapi::Request{.Fn = "formula.compile", .Dialect = "tdx", .Source = kMacd}, 1);
    executeFrame = benchframes::frameText(
        hostapi::Request{.Fn = "formula.execute", .Handle = 1, .Options = kOptions, .Payload = payload}, 2);
    formulaactions::registerFormulaActions(registry);
    program = formula::Compile(kMacd, formula::CompileOptions{.Dialect = "tdx"}).Program;
    bars = *engineapi::decodeBars(payload);
    data = formula::MarketDataFromBars(bars);
    options = *engineapi::parseExecuteOptions(kOptions);
    result = *program->ExecuteContext(common::Context::Background(), data, options);
    value = *common::json::Encode(result);
  }

  std::string payload;
  std::string compileFrame;
  std::string executeFrame;
  hostapi::Registry registry;
  std::shared_ptr<const formula::Program> program;
  std::vector<market::Bar> bars;
  market::MarketData data;
  formula::ExecuteOptions options;
  formula::Result result;
  std::string value;
};

const Fixture& fixture(int64_t n) {
  static const Fixture small(10000);
  static const Fixture large(100000);
  return n == 10000 ? small : large;
}

// perBar reports the time per bar of `frames` frames per iteration.
void perBar(benchmark::State& state, int64_t frames = 1) {
  state.counters["per_bar"] = benchmark::Counter(static_cast<double>(state.iterations() * frames * state.range(0)),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Written replies are counted, not kept, as a pipe to the host would take them.
class CountingSink final : public toolrelay::ByteSink {
 public:
  common::Result<void> Write(std::string_view bytes) override {
    bytes_ += bytes.size();
    ok_ += bytes.starts_with(R"({"id":2,"ok":true)") ? 1 : 0;
    return {};
  }
  size_t bytes_ = 0;
  int ok_ = 0;
};

// The whole loop as a long-running process sees it: one compile frame, then execute frames of
// the same program, so that buffers and freed memory are reused from frame to frame. Time per
// execute frame.
void BM_ExecuteFrame(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  constexpr int kFrames = 8;
  for (auto _ : state) {
    benchframes::FrameSource source(f.compileFrame, f.executeFrame, kFrames);
    CountingSink sink;
    auto served = toolrelay::serve(source, sink, f.registry);
    if (!served) state.SkipWithError(served.error().Message().c_str());
    if (sink.ok_ != kFrames) state.SkipWithError("execute failed");
    benchmark::DoNotOptimize(sink.bytes_);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  perBar(state, kFrames);
}
BENCHMARK(BM_ExecuteFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reading: finding the frame in the stream and decoding it into a request (the payload unescaped).
void BM_ReadFrame(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  toolrelay::FrameDecoder decoder;
  for (auto _ : state) {
    common::json::StringSource source(f.executeFrame);
    common::json::FrameReader reader(source);
    auto text = reader.Next();
    auto frame = decoder.Decode(**text, common::json::FrameReader::kPadded);
    if (!frame) state.SkipWithError(frame.error().Message().c_str());
    benchmark::DoNotOptimize(frame->Payload.data());
  }
  perBar(state);
}
BENCHMARK(BM_ReadFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The engine API's Execute: bars decoded, evaluated and the result encoded.
void BM_EngineExecute(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  engineapi::Engine engine;
  const int64_t id = engine.Compile("tdx", kMacd).ID;
  for (auto _ : state) {
    engineapi::TextReply out = engine.Execute(id, f.payload, kOptions);
    if (!out.Failure.OK()) state.SkipWithError(out.Failure.Message.c_str());
    benchmark::DoNotOptimize(out.Text.data());
  }
  perBar(state);
}
BENCHMARK(BM_EngineExecute)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Its three parts.
void BM_DecodeBars(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto bars = engineapi::decodeBars(f.payload);
    benchmark::DoNotOptimize(bars->data());
  }
  perBar(state);
}
BENCHMARK(BM_DecodeBars)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Evaluate(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto result = f.program->ExecuteContext(common::Context::Background(), formula::MarketDataFromBars(f.bars), f.options);
    if (!result) state.SkipWithError(result.error().Message().c_str());
    benchmark::DoNotOptimize(result->Values.size());
  }
  perBar(state);
}
BENCHMARK(BM_Evaluate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EncodeResult(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    engineapi::TextReply out = engineapi::marshal(f.result);
    benchmark::DoNotOptimize(out.Text.data());
  }
  perBar(state);
}
BENCHMARK(BM_EncodeResult)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Writing: the reply line with the result text escaped into "value" (the line's buffer kept,
// as the loop keeps it).
void BM_WriteReply(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  toolrelay::responseFrame reply;
  reply.ID = 2;
  reply.OK = true;
  reply.Value = f.value;
  std::string line;
  for (auto _ : state) {
    line.clear();
    common::json::Writer writer(line);
    common::json::WriteValue(writer, reply);
    line.push_back('\n');
    benchmark::DoNotOptimize(line.data());
  }
  perBar(state);
}
BENCHMARK(BM_WriteReply)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
