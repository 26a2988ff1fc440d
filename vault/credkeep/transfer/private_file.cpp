#include "vault/credkeep/transfer/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "vault/vault/datadir.h"

namespace vault {

using common::Error;
using common::Fail;
using common::Result;

const Error ErrTargetExists = Error("目标已存在；确认覆盖时显式使用 -force");

Result<void> writePrivateFile(const std::string& path, std::string_view data, bool force) {
  if (force) return WriteFileAtomic(path, data);
  bool created = TR_TRY(CreateFileExclusive(path, data));
  if (!created) return Fail(ErrTargetExists);
  return {};
}

Result<std::string> readFileCapped(const std::string& path, size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(common::Sprintf("open %s: %s", path, std::strerror(errno)));
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(common::Sprintf("read %s: %s", path, std::strerror(err)));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > cap) {
      ::close(fd);
      return Fail(common::Sprintf("%s 超过 %d 字节上限", path, cap));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace vault
