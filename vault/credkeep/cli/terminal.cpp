#include "vault/credkeep/cli/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "vault/credkeep/cli/frame.h"
#include "vault/vault/wipe.h"

namespace credkeep {

namespace {

// The saved terminal state for the signal handlers. Only one prompt is open at a time.
int gEchoFd = -1;
struct termios gSaved;
struct sigaction gOldInt, gOldTerm;

void restoreOnSignal(int sig) {
  if (gEchoFd >= 0) tcsetattr(gEchoFd, TCSANOW, &gSaved);
  // Die of the same signal, as the shell expects.
  signal(sig, SIG_DFL);
  raise(sig);
}

bool isCharDevice(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

bool stdinIsTerminal() { return isCharDevice(STDIN_FILENO); }

EchoState echoOff(int fd) {
  EchoState state;
  state.restore = [] {};
  if (!isCharDevice(fd)) return state;
  state.interactive = true;
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    writeErr("（警告：无法关闭回显，输入将可见）\n");
    return state;
  }
  // Handlers first, so a signal between the switch and the read finds the saved state.
  gSaved = saved;
  gEchoFd = fd;
  struct sigaction sa {};
  sa.sa_handler = restoreOnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &gOldInt);
  sigaction(SIGTERM, &sa, &gOldTerm);
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    gEchoFd = -1;
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
    writeErr("（警告：无法关闭回显，输入将可见）\n");
    return state;
  }
  state.restore = [fd, saved] {
    tcsetattr(fd, TCSANOW, &saved);
    gEchoFd = -1;
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
  };
  return state;
}

namespace {

// What standard input is, for taking a line without taking more.
enum class Input { kPipe, kFile, kSocket, kTerminal, kOther };

Input inputKind() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0) return Input::kOther;
  if (S_ISFIFO(st.st_mode)) return Input::kPipe;
  if (S_ISREG(st.st_mode)) return Input::kFile;
  if (S_ISSOCK(st.st_mode)) return Input::kSocket;
  if (isatty(STDIN_FILENO)) return Input::kTerminal;
  return Input::kOther;
}

// readFully reads exactly `n` bytes that are known to be waiting; false on a failure.
bool readFully(char* out, size_t n) {
  while (n > 0) {
    ssize_t got = read(STDIN_FILENO, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// peekPipe copies up to `n` waiting bytes of the input pipe to `out` without taking them:
// tee(2) duplicates them into a private pipe, from which they are read. Waits for input like
// a read; 0 at the end of input, -1 when this input cannot be peeked at.
ssize_t peekPipe(char* out, size_t n) {
  static int copy[2] = {-1, -1};
  if (copy[0] < 0 && pipe2(copy, O_CLOEXEC) != 0) return -1;
  ssize_t got;
  do {
    got = tee(STDIN_FILENO, copy[1], n, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got;
  for (ssize_t have = 0; have < got;) {
    ssize_t r = read(copy[0], out + have, static_cast<size_t>(got - have));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    have += r;
  }
  return got;
}

// takeBlock reads the next piece of the current line into `out` (at most `n` bytes), never
// past its newline; returns the bytes taken (the newline among them), 0 at the end of input,
// -1 on a read error. Where the input cannot be looked at first, one byte is taken.
ssize_t takeBlock(Input kind, char* out, size_t n) {
  ssize_t seen = -1;
  switch (kind) {
    case Input::kPipe:
      seen = peekPipe(out, n);
      break;
    case Input::kFile: {
      const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
      if (at >= 0) {
        do {
          seen = pread(STDIN_FILENO, out, n, at);
        } while (seen < 0 && errno == EINTR);
      }
      break;
    }
    case Input::kSocket:
      do {
        seen = recv(STDIN_FILENO, out, n, MSG_PEEK);
      } while (seen < 0 && errno == EINTR);
      break;
    case Input::kTerminal: {
      // A terminal hands out at most one line per read.
      ssize_t got;
      do {
        got = read(STDIN_FILENO, out, n);
      } while (got < 0 && errno == EINTR);
      return got;
    }
    case Input::kOther:
      break;
  }
  if (seen == 0) return 0;
  if (seen < 0) {
    ssize_t got;
    do {
      got = read(STDIN_FILENO, out, 1);
    } while (got < 0 && errno == EINTR);
    return got;
  }
  const void* newline = memchr(out, '\n', static_cast<size_t>(seen));
  const size_t take = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - out) + 1
                                         : static_cast<size_t>(seen);
  return readFully(out, take) ? static_cast<ssize_t>(take) : -1;
}

}  // namespace

std::optional<std::string> readLine(bool interactive, size_t cap) {
  constexpr size_t kBlock = 1 << 16;
  // Every buffer that holds the line is wiped: it may be a value or a passphrase.
  std::string block(kBlock, '\0');
  vault::WipeOnExit wipeBlock(block);
  std::string line;
  line.reserve(cap < kBlock ? cap + 1 : kBlock);
  vault::WipeOnExit wipeLine(line);
  const Input kind = inputKind();
  bool ended = false;
  while (!ended) {
    const ssize_t n = takeBlock(kind, block.data(), kBlock);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = block[static_cast<size_t>(i)];
      if (c == '\n') {
        ended = true;
        break;
      }
      if (c == '\r') continue;
      if (line.size() == cap) return std::nullopt;
      if (line.size() == line.capacity()) {
        // Grown by hand so that the old buffer is wiped, not just let go.
        std::string bigger;
        bigger.reserve(std::min(cap + 1, 2 * line.capacity()));
        bigger = line;
        vault::Wipe(line);
        line.swap(bigger);
      }
      line.push_back(c);
    }
  }
  if (interactive) writeErr("\n");
  return std::string(common::TrimSpace(line));
}

std::string readHidden(std::string_view prompt, std::string_view what, size_t cap) {
  EchoState echo = echoOff(STDIN_FILENO);
  if (echo.interactive) writeErr(std::string(prompt) + ": ");
  std::optional<std::string> line = readLine(echo.interactive, cap);
  echo.restore();
  if (!line) fail(vault::CodeUsage, "%s太长：超过 %d 字节上限，没有录入", what, cap);
  return std::move(*line);
}

std::string readAccount(std::string_view prompt, size_t cap) {
  writeErr(std::string(prompt) + ": ");
  std::optional<std::string> line = readLine(true, cap);
  if (!line) fail(vault::CodeUsage, "%s太长：超过 %d 字节上限，没有录入", prompt, cap);
  return std::move(*line);
}

}  // namespace credkeep
