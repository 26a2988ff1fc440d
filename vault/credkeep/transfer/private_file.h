// The files the transfer commands create or read: packages and import backups.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vault {

// ErrTargetExists: the exclusive creation found the name taken.
extern const common::Error ErrTargetExists;

// writePrivateFile creates `path` with mode 0600 holding `data`. The bytes go to a flushed
// temporary file in the same directory first, which then takes the name: without `force`
// only when the name is free (ErrTargetExists otherwise), with `force` replacing what is
// there (a symbolic link at the name is replaced, never followed). A failure never leaves a
// partial file and never destroys the file that was there; the temporary files that killed
// writes of the same path left are removed first.
common::Result<void> writePrivateFile(const std::string& path, std::string_view data, bool force);

// readFileCapped reads a whole file of at most `cap` bytes; a longer one fails before it is
// read whole.
common::Result<std::string> readFileCapped(const std::string& path, size_t cap);

}  // namespace vault
