#pragma once

// Test peers listen on 127.0.0.1 only, on a port the kernel picks, so that tests never reach
// another machine and never collide with each other.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

namespace common::testing {

struct LoopbackSocket {
  int fd = -1;
  uint16_t port = 0;
};

// BindLoopback gives a TCP socket bound to a free port of 127.0.0.1, listening with `backlog`
// when that is above 0; with 0 it stays bound and not listening, so that a connection to its
// port is refused and no other program can take the port while it lives. nullopt when the
// socket cannot be made.
inline std::optional<LoopbackSocket> BindLoopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (backlog > 0 && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return LoopbackSocket{fd, ntohs(addr.sin_port)};
}

}  // namespace common::testing
