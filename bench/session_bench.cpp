// Incremental sessions: pushes onto 1,000 and 100,000 bars of history, and a replace that
// corrects the newest bar of 100,000. "Evaluate" is the session's own work (the reply is not
// encoded); "Frame" is the whole frame short of the pipe: the request decoded, dispatched to
// the action, the whole session's result encoded and the reply line written, which grows with
// the history.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bridge/hostapi/hostapi.h"
#include "bridge/serve/serve.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/memory.h"
#include "formula/engine/actions/actions.h"
#include "formula/engine/formula/session.h"

namespace {

const bool kTuned = [] {
  common::TuneAllocator();
  return true;
}();

// Programs by the strategy their pushes take.
constexpr char kMacd[] =  // append-stateful
    "DIF: EMA(CLOSE, 12) - EMA(CLOSE, 26);\n"
    "DEA: EMA(DIF, 9);\n"
    "MACD: (DIF - DEA) * 2, COLORSTICK;";
constexpr char kWindow[] = "X: FINDHIGH(HIGH, 0, 20, 1);";  // bounded-suffix over 20 bars
constexpr char kWhole[] = "X: EMA(CLOSE, 12) + BARSTATUS;";  // batch

const char* sourceOf(int64_t program) {
  switch (program) {
    case 1:
      return kWindow;
    case 2:
      return kWhole;
    default:
      return kMacd;
  }
}

// A random walk of one-minute bars; `count` more than the history, for the pushes.
std::vector<market::Bar> walk(int64_t count) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0, 0.02);
  std::vector<market::Bar> out;
  double price = 10;
  for (int64_t i = 0; i < count; ++i) {
    const double open = price;
    price = std::max(0.5, price + step(rng));
    out.push_back(market::Bar{.Time = 1700000000 + i * 60,
                              .Open = open,
                              .High = std::max(open, price) + 0.01,
                              .Low = std::min(open, price) - 0.01,
                              .Close = price,
                              .Volume = static_cast<double>(1000 + rng() % 9000),
                              .Amount = price * 5000});
  }
  return out;
}

// Pushes between two resets of the session back to its history.
constexpr int64_t kRound = 64;

const common::Context& background() {
  static const common::Context ctx = common::Context::Background();
  return ctx;
}

common::Result<void> ignore(const formula::SessionResult&) { return {}; }

// The session's own work per push: evaluation and merging, the result not encoded.
void BM_PushEvaluate(benchmark::State& state) {
  const int64_t history = state.range(0);
  const std::vector<market::Bar> bars = walk(history + kRound);
  const std::vector<market::Bar> base(bars.begin(), bars.begin() + history);
  auto program = formula::Compile(sourceOf(state.range(1)), formula::CompileOptions{.Dialect = "tdx"}).Program;
  auto session = std::move(*formula::Session::NewSession(program, formula::ExecuteOptions{}));
  if (!session->Replace(background(), base, ignore)) state.SkipWithError("replace failed");
  int64_t next = history;
  for (auto _ : state) {
    if (next == history + kRound) {
      state.PauseTiming();
      if (!session->Replace(background(), base, ignore)) state.SkipWithError("reset failed");
      next = history;
      state.ResumeTiming();
    }
    if (!session->Push(background(), bars[static_cast<size_t>(next++)], ignore)) state.SkipWithError("push failed");
  }
  state.SetLabel(session->Stats().LastStrategy);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushEvaluate)
    ->ArgsProduct({{1000, 100000}, {0, 1, 2}})
    ->ArgNames({"history", "program"})
    ->Unit(benchmark::kMicrosecond);

// Frames: the bridge's state with the formula actions, and the frames of one session.
struct Frames {
  explicit Frames(int64_t history, int64_t program) : bars(walk(history + kRound)) {
    formulaactions::registerFormulaActions(registry);
    bridge = std::make_unique<hostapi::Engine>(registry);
    call({.Fn = "formula.compile", .Dialect = "tdx", .Source = sourceOf(program)});
    call({.Fn = "formula.sessionOpen", .Handle = 1});
    base = *common::json::Encode(std::vector<market::Bar>(bars.begin(), bars.begin() + history));
  }

  hostapi::Response call(const hostapi::Request& request) { return bridge->Call(request); }

  // serve handles one frame text as the loop does, short of the pipe; the reply line's size.
  size_t serve(const std::string& text) {
    auto frame = decoder.Decode(text, false);
    toolrelay::responseFrame reply;
    static_cast<hostapi::Response&>(reply) = bridge->Call(*frame);
    reply.ID = frame->ID;
    line.clear();
    common::json::Writer writer(line);
    common::json::WriteValue(writer, reply);
    line.push_back('\n');
    ok = reply.OK;
    return line.size();
  }

  static std::string frameText(const hostapi::Request& request, uint64_t id) {
    toolrelay::requestFrame frame;
    static_cast<hostapi::Request&>(frame) = request;
    frame.ID = id;
    return *common::json::Encode(frame);
  }

  std::vector<market::Bar> bars;
  std::string base;  // the history as a "payload"
  hostapi::Registry registry;
  std::unique_ptr<hostapi::Engine> bridge;
  toolrelay::FrameDecoder decoder;
  std::string line;
  bool ok = false;
};

void BM_PushFrame(benchmark::State& state) {
  const int64_t history = state.range(0);
  Frames f(history, state.range(1));
  const hostapi::Request reset{.Fn = "formula.sessionReplace", .Session = 2, .Payload = f.base};
  std::vector<std::string> pushes;
  for (int64_t i = history; i < history + kRound; ++i) {
    pushes.push_back(Frames::frameText(
        {.Fn = "formula.sessionPush", .Session = 2, .Payload = *common::json::Encode(f.bars[static_cast<size_t>(i)])},
        static_cast<uint64_t>(i)));
  }
  if (!f.call(reset).OK) state.SkipWithError("replace failed");
  size_t next = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    if (next == pushes.size()) {
      state.PauseTiming();
      if (!f.call(reset).OK) state.SkipWithError("reset failed");
      next = 0;
      state.ResumeTiming();
    }
    bytes += f.serve(pushes[next++]);
    if (!f.ok) state.SkipWithError("push failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PushFrame)
    ->ArgsProduct({{1000, 100000}, {0, 1, 2}})
    ->ArgNames({"history", "program"})
    ->Unit(benchmark::kMicrosecond);

// A correction of the newest of 100,000 bars, alternating with the original so that every
// replace changes one bar: the session's own work, then the whole frame.
void BM_ReplaceLastBarEvaluate(benchmark::State& state) {
  std::vector<market::Bar> bars = walk(100000);
  std::vector<market::Bar> corrected = bars;
  corrected.back().Close = corrected.back().Open;
  auto program = formula::Compile(kMacd, formula::CompileOptions{.Dialect = "tdx"}).Program;
  auto session = std::move(*formula::Session::NewSession(program, formula::ExecuteOptions{}));
  if (!session->Replace(background(), bars, ignore)) state.SkipWithError("replace failed");
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    if (!session->Replace(background(), flip ? corrected : bars, ignore)) state.SkipWithError("replace failed");
  }
  state.SetLabel(session->Stats().LastStrategy);
}
BENCHMARK(BM_ReplaceLastBarEvaluate)->Unit(benchmark::kMillisecond);

void BM_ReplaceLastBarFrame(benchmark::State& state) {
  Frames f(100000, 0);
  std::vector<market::Bar> corrected(f.bars.begin(), f.bars.begin() + 100000);
  corrected.back().Close = corrected.back().Open;
  const std::string frames[] = {
      Frames::frameText({.Fn = "formula.sessionReplace", .Session = 2, .Payload = *common::json::Encode(corrected)}, 3),
      Frames::frameText({.Fn = "formula.sessionReplace", .Session = 2, .Payload = f.base}, 4)};
  f.serve(frames[1]);
  if (!f.ok) state.SkipWithError("replace failed");
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    f.serve(frames[flip ? 0 : 1]);
    if (!f.ok) state.SkipWithError("replace failed");
  }
}
BENCHMARK(BM_ReplaceLastBarFrame)->Unit(benchmark::kMillisecond);

}  // namespace
