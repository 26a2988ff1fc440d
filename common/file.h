// Whole-file reading and lexical path cleaning shared by the components that keep files.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "common/context.h"
#include "common/error.h"

namespace common {

// ErrFileTooLarge: the target of ReadFile's failure for a file longer than its cap.
extern const Error ErrFileTooLarge;
// ErrNotRegular: the target of RegularFile's refusal of anything but a regular file.
extern const Error ErrNotRegular;

// ReadFile reads a whole file of at most `cap` bytes. Failures are path errors ("open PATH:
// reason", "read PATH: reason"; a missing file is Is(ErrNotExist)); a longer file fails with
// ErrFileTooLarge before it is read whole.
Result<std::string> ReadFile(const std::string& path, size_t cap = std::numeric_limits<size_t>::max());
// ReadOpenFile reads what is left of an open file under the same rules (`path` names it in
// errors); the descriptor stays open.
Result<std::string> ReadOpenFile(int fd, const std::string& path, size_t cap = std::numeric_limits<size_t>::max());

// RegularFile is a regular file open for reading, for files that someone else put there. Open
// never waits: a FIFO would block the open (and every read) until a writer came, and a device
// or a directory is no file to read either, so anything but a regular file is refused with
// "open PATH: not a regular file" (Is(ErrNotRegular)). Other failures are path errors (a
// missing file is Is(ErrNotExist)).
class RegularFile {
 public:
  static Result<RegularFile> Open(const std::string& path);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // Read reads up to `n` bytes; 0 at the end of the file. Failures are path errors ("read
  // PATH: reason").
  Result<size_t> Read(char* dst, size_t n);
  // ReadAll reads the rest of the file, at most `cap` bytes, and stops with the context's error
  // once `ctx` has ended. A longer file fails with "read PATH: file too large"
  // (Is(ErrFileTooLarge)) before it is read whole.
  Result<std::string> ReadAll(size_t cap, const Context& ctx);
  // Descriptor is the open file's descriptor, for handing this very file on (through
  // /proc/self/fd) to a library that opens by name; it stays owned here.
  int Descriptor() const { return fd_; }

 private:
  RegularFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// ReadRegularFile opens a RegularFile and reads it whole with ReadAll.
Result<std::string> ReadRegularFile(const std::string& path, size_t cap, const Context& ctx);

// CleanPath shortens a path lexically: repeated separators, "." elements and ".." after a name
// go, a trailing separator goes, ".." at the root stays at the root, "" becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace common
