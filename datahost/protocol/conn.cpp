/*
 * Implements the session TCP connection over non-blocking sockets. Connect resolves "host:port"
 * and tries each address in turn with a non-blocking connect. Read and WriteAll call recv and send
 * directly, and when the socket would block they wait in waitFor, which polls the descriptor
 * against a deadline and an optional context. Shutdown ends both directions and wakes a blocked
 * reader; the destructor closes the descriptor.
 */
#include "datahost/protocol/conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/format.h"

namespace dhproto {

const Error ErrTimeout("i/o timeout");

namespace {

// Waits are sliced so that a cancelled context is seen soon even without a deadline.
constexpr auto kSlice = std::chrono::milliseconds(50);

Error sysError(std::string_view op, int err) { return common::Errorf("%s: %s", op, std::strerror(err)); }

// waitFor polls `fd` for `events` until ready, the deadline (ErrTimeout) or the context's end.
Result<void> waitFor(int fd, short events, std::optional<Conn::Clock::time_point> deadline,
                     const common::Context* ctx) {
  for (;;) {
    if (ctx != nullptr) {
      if (auto err = ctx->Err()) return common::Fail(*err);
    }
    using std::chrono::milliseconds;
    const auto now = Conn::Clock::now();
    std::optional<milliseconds> wait;
    if (deadline) {
      // Rounding up turns 0.3 ms left into a 1 ms wait rather than an early time-out; only a
      // deadline already passed gives ErrTimeout.
      const auto left = std::chrono::ceil<milliseconds>(*deadline - now);
      if (left.count() <= 0) return common::Fail(ErrTimeout);
      wait = left;
    }
    if (ctx != nullptr) {
      // With a context, each poll lasts at most 50 ms and no longer than the context's deadline,
      // but at least 1 ms; the next pass then sees the context's error. Example: no deadline,
      // context deadline 20 ms away gives a 20 ms wait.
      wait = std::min(wait.value_or(kSlice), milliseconds(kSlice));
      if (auto d = ctx->Deadline())
        wait = std::min(*wait, std::max(std::chrono::ceil<milliseconds>(*d - now), milliseconds(1)));
    }
    // -1 makes poll block without limit, which happens only when there is neither a deadline nor a
    // context.
    const int timeoutMs = wait ? static_cast<int>(wait->count()) : -1;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    // Any readiness, errors included, ends the wait; the caller's next recv, send or SO_ERROR
    // reports the actual error. A zero from an expired slice loops back to recheck.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return common::Fail(sysError("poll", errno));
  }
}

void setOptions(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

Result<int> connectOne(const addrinfo* ai, const common::Context& ctx, Conn::Clock::time_point deadline) {
  const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return common::Fail(sysError("socket", errno));
  // Every failed attempt closes its socket before the next address is tried.
  auto fail = [fd](Error err) {
    ::close(fd);
    return common::Fail(std::move(err));
  };
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(sysError("connect", errno));
    // A pending connect is done when the socket is writable; SO_ERROR then holds its outcome.
    if (auto ready = waitFor(fd, POLLOUT, deadline, &ctx); !ready) return fail(ready.error());
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(sysError("connect", err));
  }
  setOptions(fd);
  return fd;
}

}  // namespace

Result<std::unique_ptr<Conn>> Conn::Connect(const common::Context& ctx, std::string_view address,
                                            Clock::time_point deadline) {
  // Splitting at the last colon keeps "[::1]:80" whole as "::1" and "80".
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return common::Fail(common::Errorf("address %s: missing port", address));
  std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto err = ctx.Err()) return common::Fail(*err);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return common::Fail(common::Errorf("lookup %s: %s", host, ::gai_strerror(rc)));
  }
  // Frees the address list on every return path.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
  std::optional<Error> last;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto fd = connectOne(ai, ctx, deadline);
    if (fd) return std::unique_ptr<Conn>(new Conn(*fd));
    last = fd.error();
    // A time-out or a cancelled call leaves no time for the next address.
    if (common::Is(*last, ErrTimeout) || ctx.Done()) break;
  }
  // Reports the last address's error; "no address" only if the lookup gave an empty list.
  return common::Fail(last.value_or(Error("no address")));
}

std::unique_ptr<Conn> Conn::Adopt(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  setOptions(fd);
  return std::unique_ptr<Conn>(new Conn(fd));
}

Conn::~Conn() { ::close(fd_); }

Result<size_t> Conn::Read(char* dst, size_t n) {
  for (;;) {
    const ssize_t got = ::recv(fd_, dst, n, 0);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) return common::Fail(ErrEOF);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return common::Fail(sysError("read", errno));
    // No context is passed, so only the read deadline, data arriving or Shutdown ends this wait.
    TR_TRY(waitFor(fd_, POLLIN, readDeadline_, nullptr));
  }
}

Result<void> Conn::WriteAll(std::string_view data, std::optional<Clock::time_point> deadline,
                            const common::Context* ctx, size_t& written) {
  written = 0;
  while (written < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, data.data() + written, data.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return common::Fail(sysError("write", errno));
    TR_TRY(waitFor(fd_, POLLOUT, deadline, ctx));
  }
  return {};
}

// shutdown keeps the descriptor open, so its number cannot be reused while another thread is still
// reading from it.
void Conn::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace dhproto
