// What the "formula.execute" benchmarks feed the frame loop: bars as hosts print them, frames
// and a source that serves them in pipe-sized pieces.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "bridge/serve/serve.h"

namespace benchframes {

// barsJson: a random walk of `n` one-minute bars as the JSON text of "payload".
inline std::string barsJson(int64_t n) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0, 0.02);
  std::string out = "[";
  double price = 10;
  for (int64_t i = 0; i < n; ++i) {
    const double open = price;
    price = std::max(0.5, price + step(rng));
    const double high = std::max(open, price) + 0.01;
    const double low = std::min(open, price) - 0.01;
    if (i > 0) out += ',';
    out += R"({"time":)" + std::to_string(1700000000 + i * 60) + R"(,"open":)" + std::to_string(open) +
           R"(,"high":)" + std::to_string(high) + R"(,"low":)" + std::to_string(low) + R"(,"close":)" +
           std::to_string(price) + R"(,"volume":)" + std::to_string(1000 + rng() % 9000) + R"(,"amount":)" +
           std::to_string(price * 5000) + "}";
  }
  return out + "]";
}

// frameText: the request as the frame `id`, with its line end.
inline std::string frameText(const hostapi::Request& request, uint64_t id) {
  toolrelay::requestFrame frame;
  static_cast<hostapi::Request&>(frame) = request;
  frame.ID = id;
  return *common::json::Encode(frame) + "\n";
}

// FrameSource serves a first frame, then another one `count` times, in pipe-sized pieces;
// `between`, when given, runs before each of the repeated frames is served.
class FrameSource final : public common::json::ByteSource {
 public:
  FrameSource(const std::string& first, const std::string& frame, int count, std::function<void()> between = {})
      : first_(first), frame_(frame), left_(count), between_(std::move(between)) {}
  common::Result<size_t> Read(char* buf, size_t cap) override {
    const std::string& text = firstDone_ ? frame_ : first_;
    if (firstDone_ && left_ == 0) return size_t{0};
    if (firstDone_ && pos_ == 0 && between_) between_();
    const size_t n = std::min({cap, size_t{1} << 16, text.size() - pos_});
    std::memcpy(buf, text.data() + pos_, n);
    pos_ += n;
    if (pos_ == text.size()) {
      pos_ = 0;
      if (firstDone_) --left_;
      firstDone_ = true;
    }
    return n;
  }

 private:
  const std::string& first_;
  const std::string& frame_;
  bool firstDone_ = false;
  int left_;
  std::function<void()> between_;
  size_t pos_ = 0;
};

}  // namespace benchframes
