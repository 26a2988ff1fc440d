// For tests: a bare HTTP/1.1 server on a free 127.0.0.1 port that counts the connections it
// accepts and the requests it reads, and answers each request, or closes the connection without
// a reply, as the test's script says. It shows whether a client sent a request twice and whether
// it kept its connection.
#pragma once

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/testing/loopback.h"

namespace common::http::testing {

class CountingServer {
 public:
  struct Answer {
    std::string body;    // sent with status 200 as application/json
    bool close = false;  // close the connection once the reply is written
  };
  // Script: what request number `n` gets (from 1, counted over all connections); nullopt
  // closes its connection unanswered, after the whole request has been read.
  using Script = std::function<std::optional<Answer>(int n)>;

  explicit CountingServer(Script script) : script_(std::move(script)) {
    const auto sock = common::testing::BindLoopback(16);
    if (!sock) std::abort();
    listener_ = sock->fd;
    port_ = sock->port;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~CountingServer() {
    // Shutting a listening socket down wakes accept (Linux); shutting a connection down wakes
    // its reader.
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : workers_) t.join();
    ::close(listener_);
  }

  CountingServer(const CountingServer&) = delete;
  CountingServer& operator=(const CountingServer&) = delete;

  std::string URL(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int Connections() const { return connections_.load(); }
  int Requests() const { return requests_.load(); }
  // Connections this server has closed (unanswered or after an answer with `close`).
  int Closed() const { return closed_.load(); }

  // WaitClosed: true once `n` connections were closed by the server, false after 10 s.
  bool WaitClosed(int n) const {
    for (int i = 0; i < 10000 && closed_.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return closed_.load() >= n;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      ++connections_;
      open_.insert(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // serve reads requests one after another (head up to the blank line, then Content-Length
  // bytes of body) and does what the script says with each.
  void serve(int fd) {
    std::string buf;
    bool closedHere = false;
    for (;;) {
      size_t headEnd;
      while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(fd, buf)) return finish(fd, false);
      }
      const size_t bodyLen = contentLength(std::string_view(buf).substr(0, headEnd));
      const size_t total = headEnd + 4 + bodyLen;
      while (buf.size() < total) {
        if (!readMore(fd, buf)) return finish(fd, false);
      }
      buf.erase(0, total);
      const std::optional<Answer> answer = script_(++requests_);
      if (!answer) {
        closedHere = true;
        break;
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(answer->body.size()) + "\r\n\r\n" + answer->body;
      if (!writeAll(fd, reply)) break;
      if (answer->close) {
        closedHere = true;
        break;
      }
    }
    finish(fd, closedHere);
  }

  void finish(int fd, bool closedHere) {
    {
      std::lock_guard lock(mu_);
      open_.erase(fd);
    }
    ::close(fd);
    if (closedHere) ++closed_;
  }

  static bool readMore(int fd, std::string& buf) {
    char chunk[16384];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }

  static bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  static size_t contentLength(std::string_view head) {
    constexpr std::string_view kName = "\r\ncontent-length:";
    for (size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
      if (head.size() - at >= kName.size() && ::strncasecmp(head.data() + at, kName.data(), kName.size()) == 0) {
        return std::strtoull(std::string(head.substr(at + kName.size(), 32)).c_str(), nullptr, 10);
      }
    }
    return 0;
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> closed_{0};
};

}  // namespace common::http::testing
