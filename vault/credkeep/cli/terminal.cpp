#include "vault/credkeep/cli/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/text.h"
#include "vault/credkeep/cli/frame.h"
#include "vault/vault/wipe.h"

namespace credkeep {

namespace {

// The saved terminal state for the signal handlers. Only one prompt is open at a time.
int gEchoFd = -1;
struct termios gSaved;
// Every signal that ends the process by default and can come while a prompt waits.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
struct sigaction gOld[std::size(kEndingSignals)];

void restoreOnSignal(int sig) {
  if (gEchoFd >= 0) tcsetattr(gEchoFd, TCSANOW, &gSaved);
  // Die of the same signal, as the shell expects.
  signal(sig, SIG_DFL);
  raise(sig);
}

void restoreHandlers() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &gOld[i], nullptr);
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
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &sa, &gOld[i]);
  // Canonical mode off as well: the terminal would keep only the first 4,095 bytes of a line,
  // so the line is edited here instead (readLine). The interrupt keys still send signals.
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    gEchoFd = -1;
    restoreHandlers();
    writeErr("（警告：无法关闭回显，输入将可见）\n");
    return state;
  }
  state.restore = [fd, saved] {
    tcsetattr(fd, TCSANOW, &saved);
    gEchoFd = -1;
    restoreHandlers();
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

// retried runs a read of standard input until it gives an answer: again after an interruption,
// and, on an input set non-blocking, again once something (or the end) has arrived. -1 only
// for a real read error, with errno set.
template <class Read>
ssize_t retried(Read&& read) {
  for (;;) {
    const ssize_t got = read();
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }
}

// readFully reads exactly `n` bytes that are known to be waiting; false on a failure.
bool readFully(char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = retried([&] { return read(STDIN_FILENO, out, n); });
    if (got == 0) errno = EIO;  // the bytes seen a moment ago are gone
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
  const ssize_t got = retried([&] { return tee(STDIN_FILENO, copy[1], n, 0); });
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
// -1 on a read error (errno set). Where the input cannot be looked at first, one byte is taken.
ssize_t takeBlock(Input kind, char* out, size_t n) {
  ssize_t seen = -1;
  switch (kind) {
    case Input::kPipe:
      seen = peekPipe(out, n);
      break;
    case Input::kFile: {
      const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
      if (at >= 0) seen = retried([&] { return pread(STDIN_FILENO, out, n, at); });
      break;
    }
    case Input::kSocket:
      seen = retried([&] { return recv(STDIN_FILENO, out, n, MSG_PEEK); });
      break;
    case Input::kTerminal:
      // A terminal in canonical mode hands out at most one line per read.
      return retried([&] { return read(STDIN_FILENO, out, n); });
    case Input::kOther:
      break;
  }
  if (seen == 0) return 0;
  if (seen < 0) return retried([&] { return read(STDIN_FILENO, out, 1); });
  const void* newline = memchr(out, '\n', static_cast<size_t>(seen));
  const size_t take = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - out) + 1
                                         : static_cast<size_t>(seen);
  return readFully(out, take) ? static_cast<ssize_t>(take) : -1;
}

// The longest line a terminal in canonical mode passes on whole: Linux keeps the first 4,095
// bytes of a longer line and drops the rest.
constexpr size_t kCanonicalLine = 4095;

// A line grown by hand, so that every buffer it leaves behind is wiped, not just let go.
class SecretLine {
 public:
  explicit SecretLine(size_t cap) : cap_(cap) { text_.reserve(std::min<size_t>(cap + 1, 1 << 16)); }
  ~SecretLine() { vault::Wipe(text_); }
  SecretLine(const SecretLine&) = delete;
  SecretLine& operator=(const SecretLine&) = delete;

  // add appends a byte; false when the line would pass its cap.
  bool add(char c) {
    if (text_.size() == cap_) return false;
    if (text_.size() == text_.capacity()) {
      std::string bigger;
      bigger.reserve(std::min(cap_ + 1, 2 * text_.capacity()));
      bigger = text_;
      vault::Wipe(text_);
      text_.swap(bigger);
    }
    text_.push_back(c);
    return true;
  }
  // eraseChar drops the last character, all bytes of it.
  void eraseChar() {
    while (!text_.empty() && (static_cast<unsigned char>(text_.back()) & 0xc0) == 0x80) text_.pop_back();
    if (!text_.empty()) text_.pop_back();
  }
  // eraseWord drops the blanks at the end and the word before them.
  void eraseWord() {
    while (!text_.empty() && (text_.back() == ' ' || text_.back() == '\t')) text_.pop_back();
    while (!text_.empty() && text_.back() != ' ' && text_.back() != '\t') text_.pop_back();
  }
  void clear() { vault::Wipe(text_); }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }
  std::string trimmed() const { return std::string(common::TrimSpace(text_)); }

 private:
  size_t cap_;
  std::string text_;
};

// editLine reads a line from a terminal with canonical mode off, one byte at a time so that
// nothing after the line end is taken, and does the editing the terminal would have done:
// erase, word erase, kill, literal next, and end of input at the start of a line. The
// interrupt keys still send their signals.
LineRead editLine(const struct termios& t, size_t cap) {
  SecretLine line(cap);
  const auto is = [&](char c, int which) {
    return t.c_cc[which] != _POSIX_VDISABLE && c == static_cast<char>(t.c_cc[which]);
  };
  const bool extended = (t.c_lflag & IEXTEN) != 0;
  bool literal = false;
  for (;;) {
    char c = 0;
    const ssize_t got = retried([&] { return read(STDIN_FILENO, &c, 1); });
    if (got < 0) return std::unexpected(LineFault{LineFault::kReadError, errno});
    if (got == 0) break;
    if (literal) {
      literal = false;
    } else if (c == '\n') {
      break;
    } else if (c == '\r') {
      continue;
    } else if (is(c, VEOF)) {
      if (line.empty()) break;
      continue;
    } else if (is(c, VERASE) || c == '\b') {
      line.eraseChar();
      continue;
    } else if (is(c, VKILL)) {
      line.clear();
      continue;
    } else if (extended && is(c, VWERASE)) {
      line.eraseWord();
      continue;
    } else if (extended && is(c, VLNEXT)) {
      literal = true;
      continue;
    }
    if (!line.add(c)) return std::unexpected(LineFault{LineFault::kTooLong, 0});
  }
  return line.trimmed();
}

// readBlocks reads a line from a pipe, a file, a socket or a terminal in canonical mode, in
// blocks where the input can be looked at first. Carriage returns are dropped.
LineRead readBlocks(Input kind, size_t cap) {
  constexpr size_t kBlock = 1 << 16;
  std::string block(kBlock, '\0');
  vault::WipeOnExit wipeBlock(block);
  SecretLine line(cap);
  size_t typed = 0;  // the bytes of the line a terminal passed on
  for (;;) {
    const ssize_t n = takeBlock(kind, block.data(), kBlock);
    if (n < 0) return std::unexpected(LineFault{LineFault::kReadError, errno});
    if (n == 0) break;
    const auto* newline = static_cast<const char*>(memchr(block.data(), '\n', static_cast<size_t>(n)));
    const size_t len = newline != nullptr ? static_cast<size_t>(newline - block.data()) : static_cast<size_t>(n);
    typed += len;
    // A line this long may have lost its end in the terminal: nothing tells a whole one apart.
    if (kind == Input::kTerminal && typed >= kCanonicalLine) {
      return std::unexpected(LineFault{LineFault::kTerminalLimit, 0});
    }
    for (size_t i = 0; i < len; ++i) {
      if (block[i] == '\r') continue;
      if (!line.add(block[i])) return std::unexpected(LineFault{LineFault::kTooLong, 0});
    }
    if (newline != nullptr) break;
  }
  return line.trimmed();
}

// failLine ends the run for a line that was not read.
[[noreturn]] void failLine(const LineFault& fault, std::string_view what, size_t cap) {
  switch (fault.kind) {
    case LineFault::kTooLong:
      fail(vault::CodeUsage, "%s太长：超过 %d 字节上限，没有录入", what, cap);
    case LineFault::kTerminalLimit:
      fail(vault::CodeUsage, "%s太长：终端一行只传得过 %d 字节，没有录入\n  更长的请经管道输入", what, kCanonicalLine);
    case LineFault::kReadError:
      break;
  }
  fail(vault::CodeFailure, "读取%s失败：%s，没有录入", what, std::strerror(fault.err));
}

}  // namespace

LineRead readLine(bool interactive, size_t cap) {
  const Input kind = inputKind();
  LineRead result;
  struct termios t {};
  if (kind == Input::kTerminal && tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ICANON) == 0) {
    result = editLine(t, cap);
  } else {
    result = readBlocks(kind, cap);
  }
  if (interactive && result) writeErr("\n");
  return result;
}

std::string readHidden(std::string_view prompt, std::string_view what, size_t cap) {
  EchoState echo = echoOff(STDIN_FILENO);
  if (echo.interactive) writeErr(std::string(prompt) + ": ");
  LineRead line = readLine(echo.interactive, cap);
  echo.restore();
  if (!line) failLine(line.error(), what, cap);
  return std::move(*line);
}

std::string readAccount(std::string_view prompt, size_t cap) {
  writeErr(std::string(prompt) + ": ");
  LineRead line = readLine(true, cap);
  if (!line) failLine(line.error(), prompt, cap);
  return std::move(*line);
}

}  // namespace credkeep

