/*
 * Seals a payload into a JSON envelope that can be opened elsewhere with only the passphrase, and
 * opens it again. Sealing draws a fresh 16-byte salt and a 12-byte nonce, derives a 32-byte key
 * with PBKDF2-HMAC-SHA256 at the default count, encrypts with AES-256-GCM under a fixed
 * additional-data string, and stores the salt, nonce and ciphertext-with-tag as Base64. Opening
 * checks every envelope field in a fixed order before deriving anything, then derives with the
 * envelope's own count. Malformed envelopes get specific messages, while every authentication
 * failure becomes the caller's error. Derived keys are wiped when they leave scope.
 */
#include "vault/credkeep/transfer/package.h"

#include <openssl/evp.h>

#include <memory>
#include <tuple>

#include "common/format.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "vault/vault/seal.h"
#include "vault/vault/wipe.h"

namespace vault {

namespace {

using common::Error;
using common::Fail;
using common::Result;

// Salt, nonce and ciphertext travel as Base64 text; the ciphertext carries the 16-byte tag at its
// end.
struct TransferEnvelope {
  std::string Format;
  int64_t Version = 0;
  std::string KDF;
  int64_t Iterations = 0;
  std::string Salt;
  std::string Nonce;
  std::string Ciphertext;
  static constexpr auto JsonFields() {
    namespace json = common::json;
    return std::tuple{json::Field("format", &TransferEnvelope::Format),
                      json::Field("version", &TransferEnvelope::Version),
                      json::Field("kdf", &TransferEnvelope::KDF),
                      json::Field("iterations", &TransferEnvelope::Iterations),
                      json::Field("salt", &TransferEnvelope::Salt),
                      json::Field("nonce", &TransferEnvelope::Nonce),
                      json::Field("ciphertext", &TransferEnvelope::Ciphertext)};
  }
};

// GCM takes a 12-byte nonce and appends a 16-byte tag; the 32-byte key selects AES-256.
constexpr size_t kPackageSaltLen = 16;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr size_t kKeyLen = 32;

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  TR_TRY(RandomBytes(reinterpret_cast<uint8_t*>(out.data()), n));
  return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Result<std::string> gcmSeal(std::string_view key, std::string_view nonce, std::string_view plain) {
  // The output is sized for the ciphertext plus the tag; for example, a 40-byte payload seals to
  // 56 bytes.
  std::string out(plain.size() + kTagLen, '\0');
  if (!AesGcmSeal(reinterpret_cast<const uint8_t*>(key.data()), nonce, transferAAD, plain,
                  reinterpret_cast<uint8_t*>(out.data()))) {
    return Fail("加密失败");
  }
  return out;
}

// gcmOpen returns nothing when authentication fails.
std::optional<std::string> gcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed) {
  // Input shorter than a tag fails in the same way as a bad tag. On failure, the partly written
  // plaintext is wiped before returning.
  if (sealed.size() < kTagLen) return std::nullopt;
  std::string out(sealed.size() - kTagLen, '\0');
  if (AesGcmOpen(reinterpret_cast<const uint8_t*>(key.data()), nonce, transferAAD, sealed,
                 reinterpret_cast<uint8_t*>(out.data())) != GcmOpened::kOpened) {
    Wipe(out);
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::string pbkdf2SHA256(std::string_view password, std::string_view salt, int iterations, size_t length) {
  std::string out(length, '\0');
  // Counts below 1 are raised to 1, so 0 and 1 give the same bytes.
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt), static_cast<int>(salt.size()),
                    iterations < 1 ? 1 : iterations, EVP_sha256(), static_cast<int>(length),
                    reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// Counts code points, not bytes: twelve three-byte characters (36 bytes) meet a minimum of 12, and
// eleven do not.
bool passphraseLongEnough(std::string_view passphrase, size_t min) { return common::RuneCount(passphrase) >= min; }

Result<std::string> sealTransfer(std::string_view payload, std::string_view passphrase) {
  std::string salt = TR_TRY(randomBytes(kPackageSaltLen));
  std::string key = pbkdf2SHA256(passphrase, salt, transferIterations, kKeyLen);
  // The key is wiped on every exit, including a failed nonce draw or a failed seal.
  WipeOnExit wipe(key);
  std::string nonce = TR_TRY(randomBytes(kNonceLen));
  std::string sealed = TR_TRY(gcmSeal(key, nonce, payload));
  TransferEnvelope env;
  env.Format = std::string(transferFormat);
  env.Version = transferVersion;
  env.KDF = std::string(transferKDF);
  env.Iterations = transferIterations;
  env.Salt = Base64Encode(salt);
  env.Nonce = Base64Encode(nonce);
  env.Ciphertext = Base64Encode(sealed);
  return common::json::Encode(env, {.escapeHTML = true, .indent = 2});
}

Result<std::string> openTransfer(std::string_view package, std::string_view passphrase, const Error& wrongPassphrase) {
  TransferEnvelope env;
  if (auto r = common::json::Decode(package, env, common::json::Policy::kLenient); !r) {
    return Fail(common::Errorf("迁移包格式错误：%w", r.error()));
  }
  // Checks run in a fixed order: format, version and KDF name; count range; salt, nonce and
  // ciphertext decoding; passphrase length; then nonce length. For example, a 3-byte nonce with an
  // 11-character passphrase reports the passphrase length.
  if (env.Format != transferFormat || env.Version != transferVersion || env.KDF != transferKDF) {
    return Fail("不支持的迁移包格式或版本");
  }
  if (env.Iterations < transferMinIterations || env.Iterations > transferMaxIterations) {
    return Fail("迁移包 KDF 参数无效");
  }
  auto salt = Base64Decode(env.Salt);
  if (!salt || salt->size() != kPackageSaltLen) return Fail("迁移包 salt 无效");
  auto nonce = Base64Decode(env.Nonce);
  if (!nonce) return Fail("迁移包 nonce 无效");
  auto sealed = Base64Decode(env.Ciphertext);
  if (!sealed) return Fail("迁移包 ciphertext 无效");
  if (!passphraseLongEnough(passphrase, transferMinPassLen)) {
    return Fail(common::Sprintf("迁移口令至少 %d 个字符", transferMinPassLen));
  }
  if (nonce->size() != kNonceLen) return Fail("迁移包 nonce 长度无效");
  // The envelope's own count, already bounded to 100000 through 2000000 inclusive, drives the
  // derivation, not the writer's default.
  std::string key = pbkdf2SHA256(passphrase, *salt, static_cast<int>(env.Iterations), kKeyLen);
  WipeOnExit wipe(key);
  std::optional<std::string> plain = gcmOpen(key, *nonce, *sealed);
  // Every authentication failure, whether from a wrong passphrase or from any changed salt, nonce
  // or ciphertext byte, returns the caller's error itself.
  if (!plain) return Fail(wrongPassphrase);
  return *plain;
}

}  // namespace vault
