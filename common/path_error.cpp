/*
 * Builds file-system errors whose message reads "<op> <path>: <strerror text>", keeping op, path
 * and errno in a detail that matches ErrNotExist only for ENOENT.
 */
#include "common/path_error.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace common {

const Error ErrNotExist = Error("file does not exist");

bool PathErrorDetail::Is(const Error& target) const {
  return errno_ == ENOENT && target.SameAs(ErrNotExist);
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += std::strerror(errnum);
  return Error(std::move(message), std::make_shared<const PathErrorDetail>(std::string(op), std::string(path), errnum));
}

}  // namespace common
