// Stand-in DataHost stations on 127.0.0.1 for tests and benchmarks: an HTTP station on
// cpp-httplib answering JSON, and a TCP station on the protocol's test station; both serve the
// bars of "/dh/k" from one list so that the two faces can be compared.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datahost/protocol/testing/station.h"
#include "datahost/protocol/wire.h"

namespace datahost::testing {

// One bar as a station sends it: scaled integers.
struct StationBar {
  uint64_t time = 0;
  int64_t open = 0, close = 0, low = 0, high = 0;
  uint64_t volume = 0;
  int64_t money = 0;
};

// sampleBars: `n` daily bars from 2024-01-02 (as YYYYMMDD), prices around 12.34 at precision 2.
inline std::vector<StationBar> sampleBars(size_t n) {
  std::vector<StationBar> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Unix seconds, one day apart: unique for any n.
    const uint64_t t = 1704153600 + i * 86400;
    const int64_t base = 1234 + static_cast<int64_t>(i % 100);
    out.push_back(StationBar{t, base, base + 5, base - 3, base + 9, 1000 + i, base * 100});
  }
  return out;
}

// klineJSON: the HTTP reply of "/dh/k" with the bars as the left list.
inline std::string klineJSON(const std::vector<StationBar>& bars, int pdp) {
  std::string out = "{\"left_datas\":[";
  for (size_t i = 0; i < bars.size(); ++i) {
    const StationBar& b = bars[i];
    if (i > 0) out += ',';
    out += "{\"time\":" + std::to_string(b.time) + ",\"open\":" + std::to_string(b.open) +
           ",\"close\":" + std::to_string(b.close) + ",\"low\":" + std::to_string(b.low) +
           ",\"high\":" + std::to_string(b.high) + ",\"volume\":" + std::to_string(b.volume) +
           ",\"money\":" + std::to_string(b.money) + "}";
  }
  out += "]";
  if (pdp >= 0) out += ",\"left_pdp\":" + std::to_string(pdp);
  out += ",\"right_datas\":[]}";
  return out;
}

// klineProto: the TCP reply body of "k" with the bars as the historical list.
inline std::string klineProto(const std::vector<StationBar>& bars, int pdp) {
  std::string out;
  for (const StationBar& b : bars) {
    std::string m;
    dhproto::AppendUint(m, 1, b.time);
    dhproto::AppendUint(m, 2, static_cast<uint64_t>(b.open));
    dhproto::AppendUint(m, 3, static_cast<uint64_t>(b.close));
    dhproto::AppendUint(m, 4, static_cast<uint64_t>(b.low));
    dhproto::AppendUint(m, 5, static_cast<uint64_t>(b.high));
    dhproto::AppendUint(m, 6, b.volume);
    dhproto::AppendUint(m, 7, static_cast<uint64_t>(b.money));
    dhproto::AppendBytes(out, 1, m);
  }
  if (pdp >= 0) dhproto::AppendUint(out, 2, static_cast<uint64_t>(pdp));
  return out;
}

// HttpStation: a cpp-httplib server on a free loopback port. By default it answers "/dh/k"
// with klineJSON(bars, pdp); `handler` replaces that answer when set.
class HttpStation {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpStation(std::vector<StationBar> bars = sampleBars(60), int pdp = 2, Handler handler = nullptr)
      : body_(klineJSON(bars, pdp)), handler_(std::move(handler)) {
    server_.Post(R"(/dh/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      {
        std::lock_guard lock(mu_);
        lastBody_ = req.body;
        lastPath_ = req.path;
      }
      if (handler_) return handler_(req, res);
      res.set_content(body_, "application/json");
    });
    // Without it the reply waits for delayed acknowledgements and every exchange takes ~40 ms.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpStation() {
    server_.stop();
    thread_.join();
  }

  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Hits() const { return hits_.load(); }
  std::string LastBody() const {
    std::lock_guard lock(mu_);
    return lastBody_;
  }

 private:
  std::string body_;
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> hits_{0};
  mutable std::mutex mu_;
  std::string lastBody_;
  std::string lastPath_;
};

// answer: a handler that replies `body` as JSON to every request.
inline HttpStation::Handler answer(std::string body) {
  return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
}

// TcpStation: the protocol's test station answering "k" with klineProto(bars, pdp).
class TcpStation {
 public:
  explicit TcpStation(std::vector<StationBar> bars = sampleBars(60), int pdp = 2,
                      dhproto::testing::TestStation::Handler handler = nullptr)
      : body_(klineProto(bars, pdp)),
        station_(handler ? std::move(handler) : [this](dhproto::testing::StationLink& link,
                                                         const dhproto::testing::StationRequest& req) {
          ++hits_;
          link.Reply(req.sequence, body_);
        }) {}

  std::string Address() const { return "tcp://" + station_.Address(); }
  int Accepted() const { return station_.Accepted(); }
  int Hits() const { return hits_.load(); }

  // The key labels both ends use, in the form of FORMULA_DATAHOST_KEY_LABELS.
  static std::string labelsEnv() {
    const dhproto::KeyLabels l = dhproto::testing::TestStation::testLabels();
    return l.ServerKey + "," + l.ServerIV + "," + l.ClientKey + "," + l.ClientIV;
  }

 private:
  std::string body_;
  std::atomic<int> hits_{0};
  dhproto::testing::TestStation station_;
};

}  // namespace datahost::testing
