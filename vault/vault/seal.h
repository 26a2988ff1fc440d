// The key file and the sealing of single values: a value is wrapped in an envelope
// ("vexo1:" + 16 hex salt digits + ":" + value), encrypted with AES-256-GCM under the
// 32-byte key of "secrets.key" (12-byte nonce first, 16-byte tag last) and stored as
// standard Base64 beside the scheme name "aesgcm-keyfile".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vault {

inline constexpr std::string_view kScheme = "aesgcm-keyfile";
inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t saltBytes = 8;

// Key: the bytes of the key file, wiped when dropped.
class Key {
 public:
  Key() = default;
  Key(const Key& other) = default;
  Key& operator=(const Key& other) = default;
  ~Key();
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return kKeySize; }

 private:
  std::array<uint8_t, kKeySize> bytes_{};
};

// Whether sealing may create the key file. A new key makes every earlier record unreadable,
// so it is created only while nothing sealed exists under the old one.
enum class KeyUse {
  kExisting,         // the key file must exist; a missing one fails as ErrUndecryptable
  kCreateIfMissing,  // create the key file when it is absent
};

// keyPath: DataDir()/secrets.key.
common::Result<std::string> keyPath();
// loadKey reads the key file; a missing file fails as ErrUndecryptable and nothing is created.
// The key file is the user's own and readable by nobody else (Access::kPrivate).
common::Result<Key> loadKey();
// loadOrCreateKey reads the key file, or creates it (32 random bytes, appearing whole and only
// when no key file exists; a concurrent creator's key wins and is used).
common::Result<Key> loadOrCreateKey();

// protect: nonce followed by the AES-256-GCM seal of `plain` (tag last, no additional data).
common::Result<std::string> protect(std::string_view plain, KeyUse use = KeyUse::kExisting);
// unprotect opens a blob of protect; it never creates a key. Fails with "密文太短" or the
// cipher's authentication error.
common::Result<std::string> unprotect(std::string_view blob);

// seal wraps a value in a fresh envelope; unseal takes the value back out (`name` only serves
// the message). A text without the "vexo1:" prefix is returned whole.
common::Result<std::string> seal(std::string_view value);
common::Result<std::string> unseal(std::string_view name, std::string_view opened);

// A sealed record as the store and the token cache keep it.
struct Sealed {
  std::string Scheme;
  std::string Cipher;  // standard Base64 of the sealed form
};

// SealValue: seal, protect ("加密失败：%w" on failure) and encode one value.
common::Result<Sealed> SealValue(std::string_view value, KeyUse use);
// OpenValue opens a sealed record; every failure wraps ErrUndecryptable and names `name`,
// except a key file that is not the user's own (ErrUntrusted, passed on unchanged).
common::Result<std::string> OpenValue(std::string_view name, std::string_view scheme, std::string_view cipher);

// A sealed record and the name it is stored under, for checkKeyOpens.
struct NamedCipher {
  std::string_view Name;
  std::string_view Scheme;
  std::string_view Cipher;
};
// checkKeyOpens: the key file opens at least one of `records` (one is enough); records of
// another scheme are not counted, and with none left there is nothing to check. Otherwise the
// key file is another user's or a replaced one, and sealing with it would leave the store
// under two keys: ErrUndecryptable.
common::Result<void> checkKeyOpens(const std::vector<NamedCipher>& records);

// Standard Base64 with "=" padding. Decoding is strict: no white space, correct padding.
std::string Base64Encode(std::string_view bytes);
common::Result<std::string> Base64Decode(std::string_view text);

// RandomBytes fills `out` from the system's cryptographic random source.
common::Result<void> RandomBytes(uint8_t* out, size_t n);

// AES-256-GCM under a kKeySize-byte `key`, the 16-byte tag after the ciphertext; `aad` is
// authenticated, not encrypted (empty: none).
// AesGcmSeal writes plain.size() + 16 bytes to `out`; false when the cipher fails, with the
// reason left in OpenSSL's error queue.
bool AesGcmSeal(const uint8_t* key, std::string_view nonce, std::string_view aad, std::string_view plain,
                uint8_t* out);
enum class GcmOpened : uint8_t { kOpened, kFailed, kForged };
// AesGcmOpen writes sealed.size() - 16 bytes to `out` (`sealed` holds at least the tag):
// kForged when the tag does not match, kFailed when the cipher fails otherwise (the reason
// left in OpenSSL's error queue).
GcmOpened AesGcmOpen(const uint8_t* key, std::string_view nonce, std::string_view aad, std::string_view sealed,
                     uint8_t* out);

}  // namespace vault
