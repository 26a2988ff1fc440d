// File-system failures as errors: "<op> <path>: <reason>", identifiable as "does not exist"
// through ErrNotExist when the system reported a missing entry.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// ErrNotExist: the target of every failure whose entry does not exist ("file does not exist").
extern const Error ErrNotExist;

// PathErrorDetail carries the operation, the path and the system error number of a failure.
class PathErrorDetail : public ErrorDetail {
 public:
  PathErrorDetail(std::string op, std::string path, int errnum)
      : op_(std::move(op)), path_(std::move(path)), errno_(errnum) {}
  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  int Errno() const { return errno_; }
  bool Is(const Error& target) const override;

 private:
  std::string op_;
  std::string path_;
  int errno_;
};

// PathError builds "<op> <path>: <system reason>" for the error number `errnum`.
Error PathError(std::string_view op, std::string_view path, int errnum);

}  // namespace common
