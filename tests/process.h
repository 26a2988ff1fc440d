// Runs a program with given standard input and collects what it writes, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// kAddressSanitizer: whether this build runs under AddressSanitizer, which reserves more address
// space than a test's memory limit allows.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Run starts `path` with `args`, writes `input` to its standard input, closes it and waits.
// A non-zero `addressSpace` limits the program's virtual memory to that many bytes.
Outcome Run(const std::string& path, const std::vector<std::string>& args, const std::string& input,
            const std::vector<std::string>& env = {}, uint64_t addressSpace = 0);

// Child keeps a running program with open pipes, for conversations frame by frame. `env` is
// added to its environment, and a non-zero `addressSpace` limits its virtual memory.
class Child {
 public:
  Child(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
        uint64_t addressSpace = 0);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Write(const std::string& bytes);
  // The next line of standard output (without "\n"), or nullopt at end of output or timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Closes standard input and waits for the exit status.
  int CloseAndWait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace e2e
