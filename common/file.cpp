/*
 * Reads whole files through POSIX descriptors under a byte cap, and cleans paths lexically.
 * ReadFile and ReadOpenFile share readAll without a context. RegularFile opens without blocking,
 * checks with fstat that the target is a regular file, and only then clears O_NONBLOCK. Its
 * ReadAll adds the path to the too-large error. Failed system calls become PathError values
 * carrying the operation, the path and errno.
 */
#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/path_error.h"

namespace common {

const Error ErrFileTooLarge = Error("file too large");
const Error ErrNotRegular = Error("not a regular file");

namespace {

// readAll reads `fd` to its end, at most `cap` bytes, looking at `ctx` (when given) between reads.
Result<std::string> readAll(int fd, const std::string& path, size_t cap, const Context* ctx) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    if (ctx != nullptr) {
      if (auto ended = ctx->Err()) return Fail(*ended);
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read cut short by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) return out;
    // out never grows past cap, so the subtraction cannot wrap. For a 70000-byte file with cap
    // 69999, the first read takes 65536 bytes and the second brings 4464, which exceeds the 4463
    // left, so it fails without appending.
    if (static_cast<size_t>(n) > cap - out.size()) return Fail(ErrFileTooLarge);
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  // The descriptor is closed whatever the read returned.
  auto out = ReadOpenFile(fd, path, cap);
  ::close(fd);
  return out;
}

Result<std::string> ReadOpenFile(int fd, const std::string& path, size_t cap) {
  return readAll(fd, path, cap, nullptr);
}

Result<RegularFile> RegularFile::Open(const std::string& path) {
  // Non-blocking, so that a FIFO without a writer opens at once and can be looked at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  // The file is built before fstat so its destructor closes the descriptor on each early return
  // below.
  RegularFile file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", path, errno));
  // The check uses the open descriptor, so it judges the very file that was opened.
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("open %s: %w", path, ErrNotRegular));
  // Reads of a regular file never block anyway; clearing the flag keeps them plain.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> RegularFile::Read(char* dst, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, dst, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(PathError("read", path_, errno));
  }
}

Result<std::string> RegularFile::ReadAll(size_t cap, const Context& ctx) {
  auto out = readAll(fd_, path_, cap, &ctx);
  // readAll fails with the bare sentinel. Here it becomes "read PATH: file too large", and %w
  // keeps Is(ErrFileTooLarge) true.
  if (!out && out.error().SameAs(ErrFileTooLarge)) return Fail(Errorf("read %s: %w", path_, ErrFileTooLarge));
  return out;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t cap, const Context& ctx) {
  RegularFile file = TR_TRY(RegularFile::Open(path));
  return file.ReadAll(cap, ctx);
}

// For example, "a/./b/../../../c/" gives "../c": "." is skipped, the first two ".." pop b and a,
// the third is kept because the path is unrooted, and the trailing empty part is dropped. A rooted
// "/../x" gives "/x".
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." following another kept ".." is kept as well, since there is no name to remove.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Only an unrooted path that cancels out is empty here; "a/.." gives ".".
  if (out.empty()) return ".";
  return out;
}

}  // namespace common
