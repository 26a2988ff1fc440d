/*
 * Starts a program with fork and execv behind pipes and reports how it ended, in two ways. Run
 * writes its whole input while reading standard output and standard error in one poll loop, so
 * neither side can stall the other on a full pipe, then waits for the exit status. Child keeps
 * standard input and output open and sends standard error to the test's own, so a test can write
 * frames and read replies one line at a time. Both go through Spawn and Wait; a Child not yet
 * closed with CloseAndWait is killed with SIGKILL when destroyed.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace e2e {
namespace {

pid_t Spawn(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int& in, int& out, int* err, uint64_t addressSpace = 0) {
  int pin[2], pout[2], perr[2];
  // The pipes are close-on-exec, so in the program only the copies dup2 places on descriptors 0, 1
  // and 2 survive.
  if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0 || pipe2(perr, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pin[0], 0);
    dup2(pout[1], 1);
    // Without an err pointer this is dup2(2, 2), which changes nothing, so the program writes to
    // the test's own standard error.
    dup2(err ? perr[1] : 2, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // putenv runs after fork, so only the child's environment changes.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    if (addressSpace > 0) {
      const rlimit limit{addressSpace, addressSpace};
      // Distinct exit codes tell the two failures apart: 126 when the limit cannot be set, 127
      // when execv fails.
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  // The parent drops the child's ends so that reading standard output sees end of file once the
  // program exits.
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  in = pin[1];
  out = pout[0];
  if (err) {
    *err = perr[0];
  } else {
    close(perr[0]);
  }
  return pid;
}

// Retries waitpid when a signal interrupts it, then folds the status into one number: the exit
// code, 128 plus the signal number (137 for SIGKILL), or -1.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Outcome Run(const std::string& path, const std::vector<std::string>& args, const std::string& input,
            const std::vector<std::string>& env, uint64_t addressSpace) {
  // With SIGPIPE ignored, writing to a program that stopped reading fails with an error instead of
  // killing the test.
  signal(SIGPIPE, SIG_IGN);
  int in = -1, out = -1, err = -1;
  const pid_t pid = Spawn(path, args, env, in, out, &err, addressSpace);
  Outcome o;
  size_t written = 0;
  // With nothing to write, standard input is closed at once and never polled, so the program sees
  // end of input straight away.
  if (input.empty()) {
    close(in);
    in = -1;
  }
  while (out >= 0 || err >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (err >= 0) fds[n++] = {err, POLLIN, 0};
    // An error, or 60 seconds with no descriptor ready, ends the loop with whatever output has
    // arrived.
    if (poll(fds, n, 60000) <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in) {
        const ssize_t w = write(in, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A failed write, or the last byte written, closes standard input so the program sees its
        // end.
        if (w < 0 || written == input.size()) {
          close(in);
          in = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& dst = fds[i].fd == out ? o.out : o.err;
      if (r > 0) {
        dst.append(buf, static_cast<size_t>(r));
      } else {
        close(fds[i].fd);
        (fds[i].fd == out ? out : err) = -1;
      }
    }
  }
  // Standard input can still be open when the program closed its outputs before reading all of it,
  // or when poll ended the loop.
  if (in >= 0) close(in);
  // Wait has no timeout, so a program that never exits keeps the test waiting here.
  o.status = Wait(pid);
  return o;
}

Child::Child(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
             uint64_t addressSpace) {
  signal(SIGPIPE, SIG_IGN);
  pid_ = Spawn(path, args, env, in_, out_, nullptr, addressSpace);
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    CloseAndWait();
  }
}

void Child::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(in_, bytes.data() + done, bytes.size() - done);
    // Partial writes are continued; a failed write throws, and with SIGPIPE ignored that includes
    // a program that has closed its standard input.
    if (w <= 0) throw std::runtime_error("write to child failed");
    done += static_cast<size_t>(w);
  }
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so the timeout bounds the whole call however many reads it takes.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines are served first, so several lines that arrived in one read come back one
    // call at a time.
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t r = read(out_, buf, sizeof buf);
    // At end of output or on a read error, a trailing piece without a newline stays in buffered_
    // and is not returned.
    if (r <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<size_t>(r));
  }
}

int Child::CloseAndWait() {
  // Closing standard input ends the frames; closing output too means the program cannot block on a
  // full pipe while the test waits for it.
  if (in_ >= 0) close(in_);
  in_ = -1;
  if (out_ >= 0) close(out_);
  out_ = -1;
  const int status = Wait(pid_);
  pid_ = -1;
  return status;
}

}  // namespace e2e
