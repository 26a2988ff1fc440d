/*
 * Keeps an optional operator passphrase as a record in the data directory: a random salt and a
 * PBKDF2-HMAC-SHA256 verifier of the passphrase, never the passphrase itself. Enabling writes the
 * record atomically, verifying re-derives with the record's own salt and count and compares every
 * byte, and disabling verifies and then unlinks. The file's presence is the on/off switch. All
 * four functions find it through recordPath, and each reaches an ownership check (CheckOwned, or
 * ReadOwnedFile with Access::kOwn) before acting on it.
 */
#include "vault/credkeep/transfer/operator_auth.h"

#include <openssl/crypto.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

#include "common/format.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/path_error.h"
#include "vault/vault/seal.h"
#include "vault/credkeep/transfer/package.h"
#include "vault/vault/datadir.h"
#include "vault/vault/errors.h"
#include "vault/vault/util.h"
#include "vault/vault/wipe.h"

namespace vault {

namespace {

using common::Fail;
using common::Result;

struct OperatorAuthRecord {
  int64_t Version = 0;
  std::string KDF;
  int64_t Iterations = 0;
  std::string Salt;
  std::string Verifier;
  static constexpr auto JsonFields() {
    namespace json = common::json;
    return std::tuple{json::Field("version", &OperatorAuthRecord::Version),
                      json::Field("kdf", &OperatorAuthRecord::KDF),
                      json::Field("iterations", &OperatorAuthRecord::Iterations),
                      json::Field("salt", &OperatorAuthRecord::Salt),
                      json::Field("verifier", &OperatorAuthRecord::Verifier)};
  }
};

constexpr size_t kSaltLen = 16;
// A 32-byte verifier is exactly one SHA-256 output, so PBKDF2 computes a single block.
constexpr size_t kVerifierLen = 32;

Result<std::string> recordPath() {
  std::string dir = TR_TRY(DataDir());
  return JoinPath(dir, operatorAuthFile);
}

}  // namespace

Result<bool> OperatorAuthEnabled() {
  std::string path = TR_TRY(recordPath());
  // Whoever can write the record can swap in a verifier of their own passphrase.
  TR_TRY(CheckOwned(path, Access::kOwn));
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the path counts as on; any failure other
  // than ENOENT is returned as an error, never read as off.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(vault::PathError("stat", path, errno));
}

Result<void> EnableOperatorAuth(std::string_view passphrase) {
  // The length check comes first, so a short passphrase gets its own message even while a record
  // exists; twelve code points pass, eleven fail.
  if (!passphraseLongEnough(passphrase, operatorMinPassLen)) {
    return Fail(common::Sprintf("二次验证口令至少 %d 个字符", operatorMinPassLen));
  }
  if (TR_TRY(OperatorAuthEnabled())) return Fail("操作员二次验证已经开启");
  // A fresh salt on each enable gives a different verifier for the same passphrase every time.
  std::string salt(kSaltLen, '\0');
  TR_TRY(RandomBytes(reinterpret_cast<uint8_t*>(salt.data()), salt.size()));
  OperatorAuthRecord rec;
  rec.Version = 1;
  rec.KDF = std::string(transferKDF);
  rec.Iterations = transferIterations;
  rec.Salt = Base64Encode(salt);
  rec.Verifier = Base64Encode(pbkdf2SHA256(passphrase, salt, transferIterations, kVerifierLen));
  std::string text = TR_TRY(common::json::Encode(rec, {.escapeHTML = true, .indent = 2}));
  std::string path = TR_TRY(recordPath());
  TR_TRY(MakeDirs(DirName(path)));
  return WriteFileAtomic(path, text);
}

Result<void> VerifyOperatorAuth(std::string_view passphrase) {
  std::string path = TR_TRY(recordPath());
  std::optional<std::string> data = TR_TRY(ReadOwnedFile(path, Access::kOwn));
  // When no record is read the passphrase is off, and any passphrase passes.
  if (!data) return {};
  OperatorAuthRecord rec;
  if (auto r = common::json::Decode(*data, rec, common::json::Policy::kLenient); !r) {
    return Fail(common::Errorf("二次验证配置损坏：%w", r.error()));
  }
  if (rec.Version != 1 || rec.KDF != transferKDF || rec.Iterations < transferMinIterations ||
      rec.Iterations > transferMaxIterations) {
    return Fail("二次验证配置版本或 KDF 参数无效");
  }
  auto salt = Base64Decode(rec.Salt);
  auto verifier = Base64Decode(rec.Verifier);
  // Wrong decoded lengths count as damage and are caught before any derivation; for example, a
  // 31-byte verifier fails here.
  if (!salt || !verifier || salt->size() != kSaltLen || verifier->size() != kVerifierLen) {
    return Fail("二次验证配置损坏");
  }
  std::string got = pbkdf2SHA256(passphrase, *salt, static_cast<int>(rec.Iterations), kVerifierLen);
  WipeOnExit wipe(got);
  // Every byte is compared, whatever the first difference.
  if (CRYPTO_memcmp(got.data(), verifier->data(), kVerifierLen) != 0) return Fail(ErrOperatorAuth);
  return {};
}

Result<void> DisableOperatorAuth(std::string_view passphrase) {
  TR_TRY(VerifyOperatorAuth(passphrase));
  std::string path = TR_TRY(recordPath());
  // While the passphrase is off, verification passes and unlink meets ENOENT, which counts as
  // success, so disabling an off passphrase succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(vault::PathError("remove", path, errno));
  }
  return {};
}

}  // namespace vault
