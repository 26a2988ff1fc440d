// Whole-file reading and lexical path cleaning shared by the components that keep files.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// ErrFileTooLarge: the target of ReadFile's failure for a file longer than its cap.
extern const Error ErrFileTooLarge;

// ReadFile reads a whole file of at most `cap` bytes. Failures are path errors ("open PATH:
// reason", "read PATH: reason"; a missing file is Is(ErrNotExist)); a longer file fails with
// ErrFileTooLarge before it is read whole.
Result<std::string> ReadFile(const std::string& path, size_t cap = std::numeric_limits<size_t>::max());
// ReadOpenFile reads what is left of an open file under the same rules (`path` names it in
// errors); the descriptor stays open.
Result<std::string> ReadOpenFile(int fd, const std::string& path, size_t cap = std::numeric_limits<size_t>::max());

// CleanPath shortens a path lexically: repeated separators, "." elements and ".." after a name
// go, a trailing separator goes, ".." at the root stays at the root, "" becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace common
