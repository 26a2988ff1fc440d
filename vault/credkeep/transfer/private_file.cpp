/*
 * Writes package and backup files, by atomic replacement with force and otherwise by exclusive
 * creation that refuses a taken name, and reads whole files up to a byte cap, restating the
 * too-large error with the shown path.
 */
#include "vault/credkeep/transfer/private_file.h"

#include "common/file.h"
#include "common/format.h"
#include "vault/vault/datadir.h"
#include "vault/vault/util.h"

namespace vault {

using common::Error;
using common::Fail;
using common::Result;

const Error ErrTargetExists = Error("目标已存在；确认覆盖时显式使用 -force");

Result<void> writePrivateFile(const std::string& path, std::string_view data, bool force) {
  RemoveTempLeftovers(path);  // what a killed write of the same file left
  if (force) return WriteFileAtomic(path, data);
  bool created = TR_TRY(CreateFileExclusive(path, data));
  // CreateFileExclusive reports a taken name as false rather than as an error, so callers get
  // ErrTargetExists to match on.
  if (!created) return Fail(ErrTargetExists);
  return {};
}

Result<std::string> readFileCapped(const std::string& path, size_t cap) {
  auto data = ReadFileShown(path, cap);
  if (!data && common::Is(data.error(), common::ErrFileTooLarge)) {
    return Fail(common::Sprintf("%s 超过 %d 字节上限", ShownPath(path), cap));
  }
  return data;
}

}  // namespace vault
