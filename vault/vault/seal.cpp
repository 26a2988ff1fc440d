/*
 * Keeps the 32-byte key file and seals single values with it. seal wraps a value in a prefixed
 * envelope with a random hex salt. protect then encrypts the envelope with AES-256-GCM under the
 * key from ReadKey, placing a fresh nonce before the ciphertext and tag, and SealValue
 * Base64-encodes the blob beside the scheme name. OpenValue reverses this path: scheme check,
 * Base64Decode, unprotect (which never creates a key), then unseal. Key bytes and opened
 * plaintexts are wiped on their exit paths, and checkKeyOpens lets a caller refuse a key that
 * opens nothing already stored.
 */
#include "vault/vault/seal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/format.h"
#include "common/path_error.h"
#include "vault/vault/datadir.h"
#include "vault/vault/errors.h"
#include "vault/vault/util.h"
#include "vault/vault/wipe.h"

namespace vault {

using common::Errorf;
using common::Fail;
using common::Result;

namespace {

constexpr std::string_view kPrefix = "vexo1:";
constexpr size_t kTagSize = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Only the earliest queued OpenSSL error goes into the message, and the whole queue is then
// cleared so a later failure cannot report a stale reason; with an empty queue the text stays
// "unknown".
common::Error OpensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return common::Error(common::Sprintf("%s: %s", what, buf));
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The read bytes are wiped whether or not they fit. A file of any other length, such as 31, 33 or
// 0 bytes, is reported and left untouched rather than replaced.
Result<Key> KeyFromBytes(std::string& bytes, const std::string& path) {
  WipeOnExit wipe(bytes);
  if (bytes.size() != kKeySize) return Fail(Errorf("密钥文件长度不对：%s", ShownPath(path)));
  Key key;
  std::copy(bytes.begin(), bytes.end(), key.data());
  return key;
}

// ReadKeyFile reads the key file into `out`, at most one byte more than a key (so that a
// longer file is told apart), without buffers that would keep a copy; false when it does
// not exist.
Result<bool> ReadKeyFile(const std::string& path, std::string& out) {
  std::optional<int> fd = TR_TRY(OpenOwnedFile(path, Access::kPrivate));
  if (!fd) return false;
  // Reading up to kKeySize + 1 bytes separates a correct file from a long one. A 32-byte file
  // stops at 32 when read returns 0, while a 33-byte or longer file fills all 33 bytes and then
  // fails the length check.
  out.assign(kKeySize + 1, '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(*fd, out.data() + got, out.size() - got);
    // An interrupted read is retried. Any other error closes the descriptor and wipes the partial
    // bytes before failing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(*fd);
      Wipe(out);
      return Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(*fd);
  out.resize(got);
  return true;
}

// With create false, a missing file fails as ErrUndecryptable. With create true, a new random key
// is written only through an exclusive create.
Result<Key> ReadKey(bool create) {
  std::string path = TR_TRY(keyPath());
  std::string bytes;
  WipeOnExit wipe(bytes);
  if (TR_TRY(ReadKeyFile(path, bytes))) return KeyFromBytes(bytes, path);
  if (!create) return Fail(Errorf("%w：密钥文件 %s 不存在", ErrUndecryptable, ShownPath(path)));
  Key key;
  TR_TRY(RandomBytes(key.data(), key.size()));
  TR_TRY(MakeDirs(DirName(path)));
  bool created = TR_TRY(CreateFileExclusive(path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
  // When the exclusive create finds a file already there, another process won the race. Its key is
  // read back and used, and the random key made here is wiped when `key` is destroyed.
  if (created) return key;
  // Another process created the key first: its key is the one.
  if (!TR_TRY(ReadKeyFile(path, bytes))) {
    return Fail(Errorf("%w：密钥文件 %s 不存在", ErrUndecryptable, ShownPath(path)));
  }
  return KeyFromBytes(bytes, path);
}

}  // namespace

// OPENSSL_cleanse is used so the clearing of a key that is about to be destroyed cannot be
// optimised away.
Key::~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

Result<void> RandomBytes(uint8_t* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) return Fail(OpensslError("crypto/rand"));
  return {};
}

Result<std::string> keyPath() {
  std::string dir = TR_TRY(DataDir());
  return JoinPath(dir, "secrets.key");
}

Result<Key> loadKey() { return ReadKey(false); }
Result<Key> loadOrCreateKey() { return ReadKey(true); }

namespace {

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Each OpenSSL step must return 1 for the chain to go on, and the first failure stops it. The IV
// length is set before key and nonce are given. An empty aad skips the additional-data update.
// GCM's final step yields no bytes, so the tag lands directly after the plain.size() ciphertext
// bytes.
bool AesGcmSeal(const uint8_t* key, std::string_view nonce, std::string_view aad, std::string_view plain,
                uint8_t* out) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, bytesOf(nonce)) == 1 &&
         (aad.empty() ||
          EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1) &&
         EVP_EncryptUpdate(ctx.get(), out, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + plain.size()) == 1;
}

GcmOpened AesGcmOpen(const uint8_t* key, std::string_view nonce, std::string_view aad, std::string_view sealed,
                     uint8_t* out) {
  // n is the ciphertext length. The last kTagSize bytes of `sealed` hold the expected tag.
  const size_t n = sealed.size() - kTagSize;
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, bytesOf(nonce)) != 1 ||
      (!aad.empty() &&
       EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), out, &len, bytesOf(sealed), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<unsigned char*>(bytesOf(sealed) + n)) != 1) {
    return GcmOpened::kFailed;
  }
  // Only the final step compares the tag, so a failure here counts as a forged or damaged blob
  // rather than a cipher fault, and its queued reason is discarded.
  if (EVP_DecryptFinal_ex(ctx.get(), out + len, &len) != 1) {
    ERR_clear_error();
    return GcmOpened::kForged;
  }
  return GcmOpened::kOpened;
}

// The blob is laid out as nonce(12) | ciphertext | tag(16); for example, a 37-byte envelope gives
// a 65-byte blob. The nonce is drawn into the output buffer itself, so two seals of the same value
// differ.
Result<std::string> protect(std::string_view plain, KeyUse use) {
  Key key = TR_TRY(ReadKey(use == KeyUse::kCreateIfMissing));
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  TR_TRY(RandomBytes(bytes, kNonceSize));
  const std::string_view nonce(out.data(), kNonceSize);
  if (!AesGcmSeal(key.data(), nonce, {}, plain, bytes + kNonceSize)) return Fail(OpensslError("cipher"));
  return out;
}

namespace {

// OpenWith opens a blob of protect with `key`.
Result<std::string> OpenWith(const Key& key, std::string_view blob) {
  // Below 12 bytes there is not even a nonce. Below 28 bytes there is no room for the tag, which
  // is reported like a forged blob.
  if (blob.size() < kNonceSize) return Fail("密文太短");
  if (blob.size() < kNonceSize + kTagSize) return Fail("cipher: message authentication failed");
  std::string out(blob.size() - kNonceSize - kTagSize, '\0');
  switch (AesGcmOpen(key.data(), blob.substr(0, kNonceSize), {}, blob.substr(kNonceSize),
                     reinterpret_cast<uint8_t*>(out.data()))) {
    case GcmOpened::kOpened:
      return out;
    case GcmOpened::kFailed:
      // kFailed reports OpenSSL's reason, while kForged falls through to the fixed authentication
      // message. Either way, the partly written output is wiped first.
      Wipe(out);
      return Fail(OpensslError("cipher"));
    case GcmOpened::kForged:
      break;
  }
  Wipe(out);
  return Fail("cipher: message authentication failed");
}

}  // namespace

Result<std::string> unprotect(std::string_view blob) {
  Key key = TR_TRY(loadKey());
  return OpenWith(key, blob);
}

// The first loop only finds a record of this scheme to name in the message, so the key is loaded
// only when one exists. Records that are not valid Base64 or do not open are skipped. The first
// record that opens ends the check, and its plaintext is wiped at once.
Result<void> checkKeyOpens(const std::vector<NamedCipher>& records) {
  const NamedCipher* first = nullptr;
  for (const NamedCipher& r : records) {
    if (r.Scheme == kScheme && first == nullptr) first = &r;
  }
  if (first == nullptr) return {};
  Key key = TR_TRY(loadKey());
  for (const NamedCipher& r : records) {
    if (r.Scheme != kScheme) continue;
    auto blob = Base64Decode(r.Cipher);
    if (!blob) continue;
    auto plain = OpenWith(key, *blob);
    if (plain) {
      Wipe(*plain);
      return {};
    }
  }
  const std::string path = keyPath().value_or("secrets.key");
  return Fail(Errorf("%w：密钥文件 %s 解不开库中已有的密钥（如 %q），不拿它加密新值，免得一个库里混着两把密钥\n"
                     "  放回原来的密钥文件再试",
                     ErrUndecryptable, ShownPath(path), first->Name));
}

// The envelope is built in one reserved buffer: the prefix, 8 salt bytes as 16 lowercase hex
// digits, ':', then the value. For example, "v" gives 6 + 16 + 1 + 1 = 24 bytes, and the salt byte
// 0x3c becomes "3c".
Result<std::string> seal(std::string_view value) {
  uint8_t salt[saltBytes];
  if (auto r = RandomBytes(salt, sizeof salt); !r) return Fail(Errorf("取随机盐失败：%w", r.error()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kPrefix.size() + 2 * saltBytes + 1 + value.size());  // one buffer: no stray copy of the value
  out += kPrefix;
  for (uint8_t b : salt) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  out += ':';
  out += value;
  return out;
}

// The first ':' after the prefix must sit exactly 16 characters in, with only hex digits of either
// case before it; a missing colon gives npos and fails. Everything after that colon is the value,
// so "a:b:c" survives whole.
Result<std::string> unseal(std::string_view name, std::string_view opened) {
  if (!opened.starts_with(kPrefix)) return std::string(opened);
  std::string_view rest = opened.substr(kPrefix.size());
  const size_t colon = rest.find(':');
  bool ok = colon == 2 * saltBytes;
  for (size_t i = 0; ok && i < colon; ++i) ok = IsHex(rest[i]);
  if (!ok) return Fail(Errorf("%w：%q 的信封已损坏", ErrUndecryptable, name));
  return std::string(rest.substr(colon + 1));
}

Result<Sealed> SealValue(std::string_view value, KeyUse use) {
  std::string envelope = TR_TRY(seal(value));
  // The envelope holds the plaintext, so it is wiped when this function leaves; only the Base64 of
  // protect's blob is returned.
  WipeOnExit wipe(envelope);
  auto blob = protect(envelope, use);
  if (!blob) return Fail(Errorf("加密失败：%w", blob.error()));
  return Sealed{std::string(kScheme), Base64Encode(*blob)};
}

Result<std::string> OpenValue(std::string_view name, std::string_view scheme, std::string_view cipher) {
  if (scheme != kScheme) {
    return Fail(Errorf("%w：%q 以 %s 加密，本机后端为 %s", ErrUndecryptable, name, scheme, kScheme));
  }
  auto blob = Base64Decode(cipher);
  if (!blob) return Fail(Errorf("%w：%q 的密文不是合法 base64", ErrUndecryptable, name));
  auto plain = unprotect(*blob);
  if (!plain) {
    // A key file that is not the user's own is refused as such: the record may be fine.
    if (common::Is(plain.error(), ErrUntrusted)) return Fail(std::move(plain.error()));
    // Every other failure, including a missing key or a forged blob, becomes the ErrUndecryptable
    // message naming the record, and the underlying reason is dropped.
    return Fail(Errorf("%w：%q", ErrUndecryptable, name));
  }
  WipeOnExit wipe(*plain);
  return unseal(name, *plain);
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Each full group of three bytes becomes four characters, 6 bits at a time. A one-byte tail gives
// two characters and "==", a two-byte tail three characters and "=", so "foob" encodes as "Zm9v" +
// "Yg==".
std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Input is read in groups of four. '=' is accepted only at positions 2 and 3 of the last group,
// and no data character may follow a pad, so "Zm=vYg==" and "Zm9vYg==Zg==" fail. The reported
// offset is that of the first offending character.
Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Fail(Errorf("illegal base64 data at input byte %d", text.size() / 4 * 4));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = B64Value(c);
      if (v[k] < 0 || pad > 0) return Fail(Errorf("illegal base64 data at input byte %d", i + k));
    }
    const uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Unused low bits must be zero, as a strict decoder demands.
    if ((pad == 1 && (bits & 0xff) != 0) || (pad == 2 && (bits & 0xffff) != 0)) {
      return Fail(Errorf("illegal base64 data at input byte %d", i + 3 - pad));
    }
    // One pad leaves two bytes of output and two pads leave one.
    out += char(bits >> 16);
    if (pad < 2) out += char((bits >> 8) & 0xff);
    if (pad < 1) out += char(bits & 0xff);
  }
  return out;
}

}  // namespace vault
