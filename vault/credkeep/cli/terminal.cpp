#include "vault/credkeep/cli/terminal.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "common/text.h"
#include "vault/credkeep/cli/frame.h"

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

std::string readLine(bool interactive) {
  std::string line;
  for (;;) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (c != '\r') line.push_back(c);
  }
  if (interactive) writeErr("\n");
  return std::string(common::TrimSpace(line));
}

std::string readHidden(std::string_view prompt) {
  EchoState echo = echoOff(STDIN_FILENO);
  if (echo.interactive) writeErr(std::string(prompt) + ": ");
  std::string line = readLine(echo.interactive);
  echo.restore();
  return line;
}

std::string readAccount(std::string_view prompt) {
  writeErr(std::string(prompt) + ": ");
  return readLine(true);
}

}  // namespace credkeep
