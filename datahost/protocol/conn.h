// A TCP connection for sessions: connect with a time limit, reads and whole writes with
// deadlines, and a shutdown that wakes a blocked reader from another thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "datahost/protocol/frame.h"

namespace dhproto {

extern const Error ErrTimeout;  // "i/o timeout": a connection deadline passed

class Conn : public Source {
 public:
  using Clock = std::chrono::steady_clock;

  // Connect opens a TCP connection to "host:port" (IPv6 hosts in brackets) before `deadline`
  // and while `ctx` runs; no-delay and keep-alive are switched on.
  [[nodiscard]] static Result<std::unique_ptr<Conn>> Connect(const common::Context& ctx, std::string_view address,
                                                             Clock::time_point deadline);
  // Adopt wraps an accepted socket (the test station's side).
  static std::unique_ptr<Conn> Adopt(int fd);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Read waits for bytes until the read deadline (ErrTimeout) or the end of the stream (ErrEOF).
  Result<size_t> Read(char* dst, size_t n) override;
  void SetReadDeadline(std::optional<Clock::time_point> deadline) { readDeadline_ = deadline; }

  // WriteAll writes every byte of `data` before `deadline` and while `ctx` (if any) runs.
  // `written` tells how far it got, so a caller can tell a clean refusal from half a frame.
  [[nodiscard]] Result<void> WriteAll(std::string_view data, std::optional<Clock::time_point> deadline,
                                      const common::Context* ctx, size_t& written);

  // Shutdown ends both directions; a blocked Read returns. Safe from any thread, repeatable;
  // the descriptor itself is released by the destructor, when nobody can be using it.
  void Shutdown();

 private:
  explicit Conn(int fd) : fd_(fd) {}
  int fd_;
  std::optional<Clock::time_point> readDeadline_;
};

}  // namespace dhproto
