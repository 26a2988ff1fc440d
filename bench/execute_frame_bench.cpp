// "formula.execute" frames against their JSON floor, in the same run: the whole frame through
// the real frame loop (in memory), beside the least any reader and writer of the same JSON must
// do: the frame and its bars parsed with simdjson on-demand straight into columns, and the
// result's numbers printed with std::to_chars into one reserved buffer. Reported per frame, in
// the thread's processor time: frame_ms, floor_ms and their ratio, and eval_ms, the evaluation
// that the frame holds besides; for MACD, KDJ, BOLL and MA over 10,000 to 200,000 bars (the
// most a frame may carry).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench/execute_frames.h"
#include "bridge/serve/serve.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/memory.h"
#include "formula/engine/actions/actions.h"
#include "formula/engine/formula/program.h"

namespace {

namespace ondemand = simdjson::ondemand;

const bool kTuned = [] {
  common::TuneAllocator();
  return true;
}();

constexpr const char* kIndicators[] = {
    // MACD
    "DIF: EMA(CLOSE, 12) - EMA(CLOSE, 26);\nDEA: EMA(DIF, 9);\nMACD: (DIF - DEA) * 2, COLORSTICK;",
    // KDJ
    "RSV := (CLOSE - LLV(LOW, 9)) / (HHV(HIGH, 9) - LLV(LOW, 9)) * 100;\nK: SMA(RSV, 3, 1);\nD: SMA(K, 3, 1);\n"
    "J: 3 * K - 2 * D;",
    // BOLL
    "BOLL: MA(CLOSE, 20);\nUB: BOLL + 2 * STD(CLOSE, 20);\nLB: BOLL - 2 * STD(CLOSE, 20);",
    // MA
    "MA5: MA(CLOSE, 5);\nMA10: MA(CLOSE, 10);\nMA20: MA(CLOSE, 20);\nMA60: MA(CLOSE, 60);",
};
constexpr char kOptions[] = R"({"security":"sh600000","period":"1m"})";


struct Fixture {
  Fixture(int64_t bars, int indicator) {
    const std::string payload = benchframes::barsJson(bars);
    compileFrame = benchframes::frameText(hostapi::Request{.Fn = "formula.compile", .Dialect = "tdx", .Source = kIndicators[indicator]}, 1);
    executeFrame = benchframes::frameText(
        hostapi::Request{.Fn = "formula.execute", .Handle = 1, .Options = kOptions, .Payload = payload}, 2);
    formulaactions::registerFormulaActions(registry);
    program = formula::Compile(kIndicators[indicator], formula::CompileOptions{.Dialect = "tdx"}).Program;
  }
  std::string compileFrame;
  std::string executeFrame;
  hostapi::Registry registry;
  std::shared_ptr<const formula::Program> program;
};

const Fixture& fixture(int64_t bars, int indicator) {
  static std::map<std::pair<int64_t, int>, std::unique_ptr<Fixture>> made;
  auto& slot = made[{bars, indicator}];
  if (!slot) slot = std::make_unique<Fixture>(bars, indicator);
  return *slot;
}

// ---- The floor ------------------------------------------------------------------------------

// floorState: what the floor keeps from frame to frame, as a long-running reader would.
struct floorState {
  ondemand::parser frameParser;
  ondemand::parser barsParser;
  std::string payload;
  market::MarketData data;
  std::string out;
};

// floorRead: the frame's payload unescaped, its bars parsed into columns.
void floorRead(floorState& s, const std::string& frame) {
  ondemand::document doc = s.frameParser.iterate(simdjson::padded_string_view(frame.data(), frame.size(), frame.capacity()));
  std::string_view payload = doc["payload"].get_string();
  s.payload.reserve(payload.size() + simdjson::SIMDJSON_PADDING);
  s.payload.assign(payload);
  ondemand::document bars = s.barsParser.iterate(simdjson::padded_string_view(s.payload.data(), s.payload.size(), s.payload.capacity()));
  market::MarketData& d = s.data;
  for (auto* v : {&d.Open, &d.High, &d.Low, &d.Close, &d.Volume, &d.Amount}) {
    v->Values.clear();
    v->Valid.clear();
  }
  d.Time.clear();
  for (auto item : bars.get_array()) {
    ondemand::object bar = item.get_object();
    d.Time.push_back(bar["time"].get_int64());
    d.Open.Values.push_back(bar["open"].get_double());
    d.High.Values.push_back(bar["high"].get_double());
    d.Low.Values.push_back(bar["low"].get_double());
    d.Close.Values.push_back(bar["close"].get_double());
    d.Volume.Values.push_back(bar["volume"].get_double());
    d.Amount.Values.push_back(bar["amount"].get_double());
  }
}

// markPresent flags every value present, as the engine's columns are (not counted: the
// evaluator needs it, not the reading).
void markPresent(market::MarketData& d) {
  for (auto* v : {&d.Open, &d.High, &d.Low, &d.Close, &d.Volume, &d.Amount}) v->Valid.assign(d.Time.size(), 1);
}

// floorPrint: every number of the result with std::to_chars, one comma each, into one buffer.
void floorPrint(floorState& s, const formula::Result& result) {
  size_t count = 0;
  for (const auto& [name, series] : result.Values) count += series->Values.size();
  for (const auto& plot : result.Plots) count += plot.Series.Values.size() + plot.Time.size();
  // Room for the longest number and its comma each, left as it is: only what is printed is touched.
  s.out.resize_and_overwrite(count * 26, [](char*, size_t n) { return n; });
  char* p = s.out.data();
  char* end = p + s.out.size();
  for (const auto& [name, series] : result.Values) {
    for (double v : series->Values) {
      p = std::to_chars(p, end, v).ptr;
      *p++ = ',';
    }
  }
  for (const auto& plot : result.Plots) {
    for (int64_t t : plot.Time) {
      p = std::to_chars(p, end, t).ptr;
      *p++ = ',';
    }
    for (double v : plot.Series.Values) {
      p = std::to_chars(p, end, v).ptr;
      *p++ = ',';
    }
  }
  benchmark::DoNotOptimize(p);
}

// ---- The frame --------------------------------------------------------------------------------

// cpuNow: the time this thread has run; on a shared machine the wall clock counts the waits
// for a core as well, which neither side should be charged.
std::chrono::nanoseconds cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Counts the execute replies and takes the time the first and the last one are written.
class TimingSink final : public toolrelay::ByteSink {
 public:
  common::Result<void> Write(std::string_view bytes) override {
    if (!bytes.starts_with(R"({"id":2,"ok":true)")) return {};
    written = cpuNow();
    if (++ok == 1) first = written;
    return {};
  }
  int ok = 0;
  std::chrono::nanoseconds first{};
  std::chrono::nanoseconds written{};
};

double millis(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_ExecuteFrameVsFloor(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), static_cast<int>(state.range(1)));
  constexpr int kFrames = 7;
  floorState floor;
  const auto options = formula::ExecuteOptions{.Security = "sh600000", .Mode = "chart", .Period = "1m"};
  double frameMs = 0;
  double floorMs = 0;
  double evalMs = 0;  // the evaluation, which the frame holds and the floor does not
  int64_t frames = 0;
  std::chrono::nanoseconds aside{};  // the floor's counted turns, taken between two frames
  // One turn of the floor over the same frame: read, evaluate (not counted), print.
  auto floorTurn = [&](bool counted) {
    const auto t0 = cpuNow();
    floorRead(floor, f.executeFrame);
    const auto t1 = cpuNow();
    markPresent(floor.data);
    auto result = f.program->ExecuteContext(common::Context::Background(), floor.data, options);
    if (!result) state.SkipWithError(result.error().Message().c_str());
    const auto t2 = cpuNow();
    if (result) floorPrint(floor, *result);
    const auto t3 = cpuNow();
    if (!counted) return;
    floorMs += millis(t1 - t0) + millis(t3 - t2);
    evalMs += millis(t2 - t1);
    aside += t3 - t0;
  };
  for (auto _ : state) {
    // The whole loop: a compile frame, then execute frames, with the floor taking its turn
    // before each one, so that both sides see the same state of the machine. The first execute
    // frame and the floor's first turn are not counted: each side touches the memory it then
    // reuses from frame to frame for the first time there. The frames' time runs from the first
    // execute reply to the last, less the floor's turns between them.
    aside = {};
    TimingSink sink;
    benchframes::FrameSource source(f.compileFrame, f.executeFrame, kFrames, [&] { floorTurn(sink.ok > 0); });
    auto served = toolrelay::serve(source, sink, f.registry);
    if (!served || sink.ok != kFrames) state.SkipWithError("execute failed");
    frameMs += millis(sink.written - sink.first - aside);
    frames += kFrames - 1;
  }
  state.counters["frame_ms"] = frameMs / static_cast<double>(frames);
  state.counters["floor_ms"] = floorMs / static_cast<double>(frames);
  state.counters["ratio"] = frameMs / floorMs;
  state.counters["eval_ms"] = evalMs / static_cast<double>(frames);
}

void sizesAndIndicators(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bars", "indicator"});
  for (int64_t bars : {10000, 100000, 200000}) {
    for (int indicator = 0; indicator < 4; ++indicator) b->Args({bars, indicator});
  }
}
BENCHMARK(BM_ExecuteFrameVsFloor)->Apply(sizesAndIndicators)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
