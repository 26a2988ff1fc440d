// A stand-in DataHost station on 127.0.0.1 for tests and benchmarks: it answers the handshake,
// opens sealed requests and lets a handler reply with any frames, or misbehave.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/testing/loopback.h"
#include "datahost/protocol/conn.h"
#include "datahost/protocol/frame.h"
#include "datahost/protocol/handshake.h"
#include "datahost/protocol/wire.h"

namespace dhproto::testing {

struct StationRequest {
  uint32_t sequence = 0;
  std::string function;  // the name in the invoke record
  OptionTable options;   // an option map after the invoke record, if any
  std::string body;
};

// StationLink is one accepted connection after its handshake, as the handler sees it.
class StationLink {
 public:
  StationLink(Conn& conn, Sealer server) : conn_(conn), server_(std::move(server)) {}

  // Send writes one reply frame: options and body, sealed under the station's keys when the
  // flags carry FlagCrypto. Failures (the client went away) are ignored.
  void Send(uint8_t flags, uint8_t type, uint32_t sequence, std::string_view body, const OptionTable& options = {}) {
    SendRaw(Encode(flags, type, sequence, body, options));
  }
  // Encode is the frame that Send writes, for a test that writes it in pieces.
  std::string Encode(uint8_t flags, uint8_t type, uint32_t sequence, std::string_view body,
                     const OptionTable& options = {}) {
    std::string plain = encodeOptionMap(options);
    const auto optionLength = static_cast<uint32_t>(plain.size());
    plain += body;
    std::string payload = plain;
    if ((flags & FlagCrypto) != 0) payload = server_.Seal(sequence, plain).value();
    return EncodeFrame(flags, type, sequence, optionLength, payload);
  }
  // Reply is the usual answer: one sealed, unchunked frame of type TypeInvoke.
  void Reply(uint32_t sequence, std::string_view body) { Send(FlagCrypto, TypeInvoke, sequence, body); }
  void SendRaw(std::string_view bytes) {
    size_t written = 0;
    (void)conn_.WriteAll(bytes, std::nullopt, nullptr, written);
  }
  // Close ends the connection; the station stops serving it.
  void Close() {
    closed_ = true;
    conn_.Shutdown();
  }
  bool Closed() const { return closed_; }

 private:
  Conn& conn_;
  Sealer server_;
  bool closed_ = false;
};

struct StationConfig {
  KeyLabels labels;
  uint8_t helloFlags = 0;       // anything but 0 is a broken handshake answer
  bool answerHandshake = true;  // false: accept, read the hello, never answer
  bool readRequests = true;     // false: never read after the handshake
};

class TestStation {
 public:
  using Handler = std::function<void(StationLink&, const StationRequest&)>;

  explicit TestStation(Handler handler, StationConfig config = defaultConfig())
      : handler_(std::move(handler)), config_(std::move(config)) {
    const auto sock = common::testing::BindLoopback(16);
    if (!sock) throw std::runtime_error("test station cannot listen on 127.0.0.1");
    listenFd_ = sock->fd;
    port_ = sock->port;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TestStation() {
    stop_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (Conn* c : live_) c->Shutdown();
    }
    for (auto& t : workers_) t.join();
    ::close(listenFd_);
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Accepted() const { return accepted_.load(); }

  // The labels the station and the client both use unless a test says otherwise.
  static KeyLabels testLabels() {
    return KeyLabels{"ABCDEFGHIJKLMN", "abcdefghijklm", "NOPQRSTUVWXYZa", "nopqrstuvwxyz"};
  }
  static StationConfig defaultConfig() {
    StationConfig c;
    c.labels = testLabels();
    return c;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stop_) return;
        continue;
      }
      ++accepted_;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::unique_ptr<Conn> conn = Conn::Adopt(fd);
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      live_.push_back(conn.get());
    }
    run(*conn);
    std::lock_guard lock(mu_);
    std::erase(live_, conn.get());
  }

  void run(Conn& conn) {
    BufferedReader reader(conn);
    auto hello = ReadWireFrame(reader);
    if (!hello || !config_.answerHandshake) {
      if (!config_.answerHandshake) {
        char sink[256];
        while (conn.Read(sink, sizeof sink)) {
        }
      }
      return;
    }
    // Client hello: random block, cipher block, key share block (curve, key block), ...
    Reader r(hello->Payload);
    const std::string clientRandom = r.String().value_or("");
    (void)r.Bytes();
    Reader share(r.Bytes().value_or(""));
    (void)share.Varint();
    const std::string clientKey = share.String().value_or("");

    auto pair = generateKeyPair().value();
    std::string body;
    appendRawBytes(body, "station random!!");
    AppendVarint(body, CipherSuite);
    std::string ks;
    AppendVarint(ks, CurveX25519);
    appendRawBytes(ks, pair.second);
    appendRawBytes(body, ks);
    appendRawBytes(body, "");
    size_t written = 0;
    if (!conn.WriteAll(EncodeFrame(config_.helloFlags, TypeHandshake, 0, 0, body), std::nullopt, nullptr, written)) {
      return;
    }
    auto shared = x25519Shared(pair.first, clientKey);
    if (!shared) return;
    const TrafficSecrets secrets = deriveFromShared(*shared, clientRandom, body, config_.labels);
    const Sealer opener = NewSealer(secrets.ClientKey, secrets.ClientIV).value();
    StationLink link(conn, NewSealer(secrets.ServerKey, secrets.ServerIV).value());

    if (!config_.readRequests) {
      while (!stop_ && !link.Closed()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    while (!link.Closed()) {
      auto frame = ReadWireFrame(reader);
      if (!frame) return;
      StationRequest req;
      req.sequence = frame->Sequence;
      std::string plain = frame->Payload;
      if ((frame->Flags & FlagCrypto) != 0) {
        auto opened = opener.Open(frame->Sequence, frame->Payload);
        if (!opened) return;
        plain = std::move(*opened);
      }
      // Invoke record: kind 5, block {0x01, name block, 0x00}; then an optional option map.
      const std::string_view section = std::string_view(plain).substr(0, frame->OptionLength);
      Reader sr(section);
      (void)sr.Varint();
      const std::string_view record = sr.Bytes().value_or("");
      Reader name(record.substr(record.empty() ? 0 : 1));
      req.function = name.String().value_or("");
      req.options = DecodeOptionSection(section).value_or(OptionTable{});
      req.body = plain.substr(frame->OptionLength);
      handler_(link, req);
    }
  }

  Handler handler_;
  StationConfig config_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<Conn*> live_;
};

}  // namespace dhproto::testing
