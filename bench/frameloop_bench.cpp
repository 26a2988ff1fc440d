// The frame loop's own cost: small frames through reader, dispatch and writer, and the rate at
// which large frames are read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "bridge/serve/serve.h"
#include "common/memory.h"

namespace {

void BM_SmallFrames(benchmark::State& state) {
  const int frames = 10000;
  std::string input;
  for (int i = 0; i < frames; ++i) {
    input += R"({"id":)" + std::to_string(i) + R"(,"fn":"no.such","dialect":"tdx","payload":"{\"code\":\"sh600000\"}"})" "\n";
  }
  hostapi::Registry registry;
  for (auto _ : state) {
    common::json::StringSource source(input);
    toolrelay::StringSink sink;
    sink.text.reserve(frames * 120);
    auto served = toolrelay::serve(source, sink, registry);
    if (!served) state.SkipWithError(served.error().Message().c_str());
    benchmark::DoNotOptimize(sink.text.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_SmallFrames)->Unit(benchmark::kMillisecond);

// A frame of about 20 MB whose payload holds a large JSON array of bars, escaped in the string.
std::string LargeFrame(int id) {
  std::string bars = "[";
  std::string bar;
  for (int i = 0; bars.size() < (20u << 20); ++i) {
    bar = i > 0 ? "," : "";
    bar += R"({\"time\":)";
    bar += std::to_string(1700000000 + i * 60);
    bar += R"(,\"open\":10.25,\"high\":10.5,\"low\":10.125,\"close\":10.375,\"volume\":123456,\"amount\":1265432.5})";
    bars += bar;
  }
  bars += "]";
  return R"({"id":)" + std::to_string(id) + R"(,"fn":"formula.execute","handle":1,"payload":")" + bars + "\"}\n";
}

// Serves one frame text `count` times in pipe-sized pieces, as a host writing to our stdin would.
class RepeatSource final : public common::json::ByteSource {
 public:
  RepeatSource(const std::string& frame, int count) : frame_(frame), left_(count) {}
  common::Result<size_t> Read(char* buf, size_t cap) override {
    if (left_ == 0) return size_t{0};
    const size_t n = std::min({cap, size_t{1} << 16, frame_.size() - pos_});
    std::memcpy(buf, frame_.data() + pos_, n);
    pos_ += n;
    if (pos_ == frame_.size()) {
      pos_ = 0;
      --left_;
    }
    return n;
  }

 private:
  const std::string& frame_;
  int left_;
  size_t pos_ = 0;
};

// Large frames through the whole loop as a long-running process sees them: the reader's
// buffer, the parser and freed memory are reused from frame to frame.
void BM_LargeFrames(benchmark::State& state) {
  common::TuneAllocator();
  const std::string frame = LargeFrame(1);
  const int perServe = 16;
  hostapi::Registry registry;
  for (auto _ : state) {
    RepeatSource source(frame, perServe);
    toolrelay::StringSink sink;
    auto served = toolrelay::serve(source, sink, registry);
    if (!served) state.SkipWithError(served.error().Message().c_str());
    benchmark::DoNotOptimize(sink.text.data());
  }
  state.SetBytesProcessed(state.iterations() * perServe * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_LargeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
