/*
 * Carries out the client side of the station handshake and the record protection that follows it.
 * NewClientHello makes an X25519 key pair and a client random, and MarshalClientHello writes them
 * as length-prefixed blocks. ParseServerHello checks that the station's reply picks the one cipher
 * and curve offered. DeriveTrafficSecrets then turns the X25519 agreement, the client random and
 * the whole server hello payload into a key and IV for each direction, expanded under four labels.
 * NewSealer builds a Sealer from one key and IV, and its Seal and Open protect each frame with
 * AES-128-GCM under a nonce made from that IV and the frame's sequence number.
 */
#include "datahost/protocol/handshake.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/format.h"
#include "datahost/protocol/frame.h"
#include "datahost/protocol/wire.h"

namespace dhproto {
namespace {

// Length of the GCM authentication tag that follows the ciphertext in every sealed record.
constexpr size_t kTagSize = 16;
// Required byte lengths of the four labels, in the order ParseKeyLabels checks them: server key,
// server IV, client key, client IV.
constexpr size_t kLabelSizes[4] = {14, 13, 14, 13};

// Stand-ins of the right lengths for when no labels are configured; a real station needs its own.
constexpr std::string_view kPlaceholderLabels[4] = {"server key lbl", "server iv lbl", "client key lbl",
                                                    "client iv lbl"};

// Reported when a record is shorter than a tag or its tag does not verify; openInPlace wraps it
// with the frame's sequence number.
const Error ErrAuthentication("message authentication failed");

// opensslError turns the thread's OpenSSL error queue into one Error and clears it.
Error opensslError(std::string_view what) {
  // ERR_get_error takes the oldest queued code, and the rest are cleared so that a later call does
  // not report them. An empty queue leaves just `what`, and the OpenSSL text is cut to the
  // 256-byte buffer.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(what));
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return common::Errorf("%s: %s", what, buf);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

const EVP_CIPHER* aes128gcm() {
  // Fetched once: an implicit fetch per record would cost a provider lookup each time.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  // A failed fetch leaves nullptr for the life of the process; NewSealer checks for that null
  // before it returns a Sealer.
  return cipher;
}

// Views text bytes as the unsigned char pointers that OpenSSL functions take.
const auto* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// A move copies the 32 key bytes and then wipes the source's copy, so only one object holds the
// secret; the destructor wipes whatever is left.
PrivateKey::PrivateKey(PrivateKey&& other) noexcept : bytes(other.bytes) { OPENSSL_cleanse(other.bytes.data(), 32); }
PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  bytes = other.bytes;
  OPENSSL_cleanse(other.bytes.data(), 32);
  return *this;
}
PrivateKey::~PrivateKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// Splits the value on commas and checks each part as it goes, against kLabelSizes and for bytes
// below 0x80. The n == 4 test refuses a fifth part before kLabelSizes would be indexed past its
// end. An empty value, a trailing comma (an empty last part) and fewer than four parts are all
// refused. For example, "a,b" fails at its first part, whose 1 byte is not 14.
Result<KeyLabels> ParseKeyLabels(std::string_view value) {
  // The value itself stays out of the message: it is a station's shared setting.
  const auto refuse = [] {
    return common::Fail(
        common::Errorf("%s must hold four ASCII labels separated by commas, of 14, 13, 14 and 13 bytes "
                       "(server key, server IV, client key, client IV)",
                       KeyLabelsEnv));
  };
  std::string parts[4];
  size_t n = 0;
  for (size_t start = 0;;) {
    const size_t comma = value.find(',', start);
    // Passing npos as the length takes the rest of the value for the last part.
    const std::string_view part = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
    if (n == 4 || part.size() != kLabelSizes[n]) return refuse();
    for (char c : part) {
      if (static_cast<unsigned char>(c) >= 0x80) return refuse();
    }
    parts[n++] = std::string(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (n != 4) return refuse();
  return KeyLabels{parts[0], parts[1], parts[2], parts[3]};
}

// An unset variable gives the labels of kPlaceholderLabels, whose lengths already match what
// ParseKeyLabels demands. A variable that is set, even to the empty string, must parse.
Result<KeyLabels> KeyLabelsFromEnv() {
  const char* value = std::getenv(std::string(KeyLabelsEnv).c_str());
  if (value == nullptr) {
    return KeyLabels{std::string(kPlaceholderLabels[0]), std::string(kPlaceholderLabels[1]),
                     std::string(kPlaceholderLabels[2]), std::string(kPlaceholderLabels[3])};
  }
  return ParseKeyLabels(value);
}

// The private scalar comes from RAND_priv_bytes, OpenSSL's generator for private values, and
// X25519 derives the 32-byte public key from it. On any failure the PrivateKey destructor wipes
// the bytes already drawn.
Result<std::pair<PrivateKey, std::string>> generateKeyPair() {
  PrivateKey key;
  if (RAND_priv_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    return common::Fail(opensslError("random source"));
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.bytes.data(), key.bytes.size()));
  if (!pkey) return common::Fail(opensslError("x25519 key"));
  std::string pub(32, '\0');
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 || len != 32) {
    return common::Fail(opensslError("x25519 public key"));
  }
  return std::pair<PrivateKey, std::string>(std::move(key), std::move(pub));
}

// The public random comes from RAND_bytes. The key is moved out of `pair`, which wipes the copy
// there and leaves the caller holding the only one.
Result<std::pair<PrivateKey, ClientHello>> NewClientHello() {
  auto pair = generateKeyPair();
  if (!pair) return common::Fail(common::Errorf("generate x25519 key: %w", pair.error()));
  ClientHello hello;
  hello.PublicKey = std::move(pair->second);
  hello.Random.assign(clientRandomSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(hello.Random.data()), static_cast<int>(clientRandomSize)) != 1) {
    return common::Fail(common::Errorf("client random: %w", opensslError("random source")));
  }
  return std::pair<PrivateKey, ClientHello>(std::move(pair->first), std::move(hello));
}

// Writes the random as a length-prefixed block, then a block holding the cipher. Next comes a key
// share block of curve, key length and key, then a block of the version followed by six zero
// bytes. Two zero bytes close the hello as two empty blocks. The key share layout of curve, then
// length-prefixed key, is the same one ParseServerHello reads back.
std::string MarshalClientHello(const ClientHello& hello) {
  std::string out;
  out.reserve(66);
  appendRawBytes(out, hello.Random);
  std::string block;
  AppendVarint(block, hello.Cipher);
  appendRawBytes(out, block);
  block.clear();
  AppendVarint(block, hello.Curve);
  AppendVarint(block, hello.PublicKey.size());
  block += hello.PublicKey;
  appendRawBytes(out, block);
  block.clear();
  AppendVarint(block, hello.Version);
  block.append(6, '\0');
  appendRawBytes(out, block);
  out.append(2, '\0');  // two empty blocks
  return out;
}

// Reads random, cipher, key share and extension, in that order. The key share gets its own Reader
// so that Done can require the block to hold exactly a curve and a 32-byte key. The extension must
// be a readable block, but its contents are not used. Payload keeps the whole body because
// deriveFromShared hashes it.
Result<ServerHello> ParseServerHello(std::string_view body) {
  Reader r(body);
  auto random = r.Bytes();
  if (!random || random->empty()) return common::Fail("server hello carries no random");
  auto cipher = r.Varint();
  if (!cipher) return common::Fail(common::Errorf("server hello cipher: %w", cipher.error()));
  if (*cipher != CipherSuite) {
    return common::Fail(common::Errorf("server chose cipher %#x, only %#x is offered", *cipher, CipherSuite));
  }
  auto share = r.Bytes();
  if (!share) return common::Fail(common::Errorf("server hello key share: %w", share.error()));
  Reader k(*share);
  auto curve = k.Varint();
  if (!curve) return common::Fail(common::Errorf("key share curve: %w", curve.error()));
  if (*curve != CurveX25519)
    return common::Fail(common::Errorf("server chose curve %#x, only x25519 is offered", *curve));
  auto key = k.Bytes();
  if (!key || key->size() != 32 || !k.Done()) return common::Fail("invalid x25519 public key in server hello");
  auto extension = r.Bytes();
  if (!extension) return common::Fail(common::Errorf("server hello extension: %w", extension.error()));
  return ServerHello{std::string(*random), std::string(*key), CipherSuite, std::string(body)};
}

// Both keys are rebuilt from raw bytes for each exchange, and a failure to build the own key shows
// up as a null ctx. On any failure the shared buffer is wiped before returning, and the error
// names the peer key when that is what OpenSSL refused.
Result<std::string> x25519Shared(const PrivateKey& privateKey, std::string_view peerPublicKey) {
  std::unique_ptr<EVP_PKEY, PkeyFree> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytesOf(peerPublicKey), peerPublicKey.size()));
  if (!peer) return common::Fail(common::Errorf("server key share: %w", opensslError("x25519 public key")));
  std::unique_ptr<EVP_PKEY, PkeyFree> own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.bytes.data(), privateKey.bytes.size()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(own ? EVP_PKEY_CTX_new(own.get(), nullptr) : nullptr);
  std::string shared(32, '\0');
  size_t len = shared.size();
  // OpenSSL refuses a low-order peer key, whose agreement would be all zeros.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &len) != 1 || len != 32) {
    OPENSSL_cleanse(shared.data(), shared.size());
    return common::Fail(common::Errorf("x25519 exchange: %w", opensslError("x25519 derive")));
  }
  return shared;
}

// HMAC-SHA256 keyed by the salt over the secret, which is the extract step of HKDF; the output is
// always 32 bytes.
std::array<unsigned char, 32> hkdfExtract(std::string_view salt, std::string_view secret) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), salt.data(), static_cast<int>(salt.size()), bytesOf(secret), secret.size(), out.data(), &len);
  return out;
}

// The expand step of HKDF: T(i) = HMAC(secret, T(i-1) | info | i), counting i from 1, with the
// blocks joined and cut to `length`. A request for 16 bytes needs one 32-byte block, cut to 16; a
// request for 40 bytes takes T(1) and the first eight bytes of T(2).
std::string hkdfExpand(std::string_view secret, std::string_view info, size_t length) {
  std::string out;
  std::string block;  // T(i-1)
  for (unsigned char i = 1; out.size() < length; ++i) {
    std::string input = block;
    input += info;
    input.push_back(static_cast<char>(i));
    unsigned char t[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), bytesOf(input), input.size(), t, &len);
    block.assign(reinterpret_cast<const char*>(t), len);
    out += block;
  }
  out.resize(length);
  return out;
}

TrafficSecrets deriveFromShared(std::string_view shared, std::string_view clientRandom, std::string_view serverPayload,
                                const KeyLabels& labels) {
  const std::string zeros(32, '\0');
  // The early secret is an extract over two 32-byte zero strings. The handshake secret then
  // extracts the shared secret, using the early secret as salt.
  const auto early = hkdfExtract(zeros, zeros);
  auto handshake = hkdfExtract(std::string_view(reinterpret_cast<const char*>(early.data()), early.size()), shared);

  // The labels key the expansion and the handshake secret enters only through this digest,
  // as the stations compute it.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  EVP_DigestUpdate(md.get(), handshake.data(), handshake.size());
  EVP_DigestUpdate(md.get(), clientRandom.data(), clientRandom.size());
  EVP_DigestUpdate(md.get(), serverPayload.data(), serverPayload.size());
  EVP_DigestFinal_ex(md.get(), digest, &len);
  // The handshake secret is wiped as soon as it is hashed; only the digest goes on to the
  // expansions.
  OPENSSL_cleanse(handshake.data(), handshake.size());
  const std::string_view info(reinterpret_cast<const char*>(digest), len);

  // All four outputs expand the same digest, each under its own label as the HMAC key. A change to
  // any label, to the shared secret, to the client random or to any byte of the server hello
  // therefore changes all four.
  TrafficSecrets s;
  s.ServerKey = hkdfExpand(labels.ServerKey, info, trafficKeySize);
  s.ServerIV = hkdfExpand(labels.ServerIV, info, nonceSize);
  s.ClientKey = hkdfExpand(labels.ClientKey, info, trafficKeySize);
  s.ClientIV = hkdfExpand(labels.ClientIV, info, nonceSize);
  return s;
}

// The shared secret lives only between the exchange and the derivation and is wiped afterwards. If
// the exchange fails, TR_TRY returns its error, and x25519Shared has already wiped the buffer.
Result<TrafficSecrets> DeriveTrafficSecrets(const PrivateKey& privateKey, const ServerHello& hello,
                                            std::string_view clientRandom, const KeyLabels& labels) {
  std::string shared = TR_TRY(x25519Shared(privateKey, hello.PublicKey));
  TrafficSecrets secrets = deriveFromShared(shared, clientRandom, hello.Payload, labels);
  OPENSSL_cleanse(shared.data(), shared.size());
  return secrets;
}

// Copies the static IV and XORs the sequence into bytes 8 to 11, low byte first: sequence
// 0x01020304 flips those bytes by 0x04, 0x03, 0x02 and 0x01. Distinct sequences give distinct
// nonces under one IV. AES-GCM needs each nonce used only once per key, so a sequence number must
// not be sealed twice with the same Sealer.
Result<std::array<unsigned char, nonceSize>> Nonce(std::string_view staticIV, uint32_t sequence) {
  if (staticIV.size() != nonceSize) {
    return common::Fail(common::Errorf("static iv is %d bytes, want %d", staticIV.size(), nonceSize));
  }
  std::array<unsigned char, nonceSize> nonce{};
  std::memcpy(nonce.data(), staticIV.data(), nonceSize);
  for (int i = 0; i < 4; ++i) nonce[8 + i] ^= static_cast<unsigned char>(sequence >> (8 * i));
  return nonce;
}

// Checks the key length, the cipher and the IV length up front, so that later sealing and opening
// can fail only inside OpenSSL. The Sealer keeps its own copies of key and IV and holds no OpenSSL
// context.
Result<Sealer> NewSealer(std::string_view key, std::string_view staticIV) {
  if (key.size() != trafficKeySize) {
    return common::Fail(common::Errorf("aes key: %w", common::Errorf("invalid key size %d", key.size())));
  }
  if (aes128gcm() == nullptr) return common::Fail(common::Errorf("aes-gcm: %w", opensslError("AES-128-GCM")));
  if (staticIV.size() != nonceSize) {
    return common::Fail(common::Errorf("static iv is %d bytes, want %d", staticIV.size(), nonceSize));
  }
  Sealer s;
  std::memcpy(s.key_.data(), key.data(), trafficKeySize);
  s.staticIV_ = std::string(staticIV);
  return s;
}

// Grows `out` by the plaintext length plus the 16-byte tag and writes the ciphertext, then the
// tag, into that space. GCM writes nothing at Final, so the tag lands right after the ciphertext.
// The update is skipped for an empty plaintext, leaving just the tag. On any failure `out` is cut
// back to its old size, so text already in it survives.
Result<void> Sealer::sealAppend(uint32_t sequence, std::string_view plaintext, std::string& out) const {
  const auto nonce = TR_TRY(Nonce(staticIV_, sequence));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const size_t start = out.size();
  out.resize(start + plaintext.size() + kTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
  int len = 0, tail = 0;
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes128gcm(), key_.data(), nonce.data(), nullptr) != 1 ||
      (!plaintext.empty() &&
       EVP_EncryptUpdate(ctx.get(), dst, &len, bytesOf(plaintext), static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plaintext.size()) != 1) {
    out.resize(start);
    return common::Fail(opensslError("aes-gcm seal"));
  }
  return {};
}

Result<std::string> Sealer::Seal(uint32_t sequence, std::string_view plaintext) const {
  std::string out;
  TR_TRY(sealAppend(sequence, plaintext, out));
  return out;
}

// Opens in place: the expected tag is set first, the ciphertext is decrypted over itself, and only
// EVP_DecryptFinal_ex checks the tag. A record shorter than the tag is refused before OpenSSL is
// called.
Result<void> Sealer::openInPlace(uint32_t sequence, std::string& record) const {
  const auto nonce = TR_TRY(Nonce(staticIV_, sequence));
  auto refuse = [&](Error cause) {
    return common::Fail(common::Errorf("frame %d failed authentication: %w", sequence, cause));
  };
  if (record.size() < kTagSize) return refuse(ErrAuthentication);
  const size_t textSize = record.size() - kTagSize;
  auto* data = reinterpret_cast<unsigned char*>(record.data());
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes128gcm(), key_.data(), nonce.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, data + textSize) != 1 ||
      (textSize > 0 && EVP_DecryptUpdate(ctx.get(), data, &len, data, static_cast<int>(textSize)) != 1)) {
    return refuse(opensslError("aes-gcm open"));
  }
  if (EVP_DecryptFinal_ex(ctx.get(), data + len, &tail) != 1) {
    // A failed tag check may leave entries on OpenSSL's error queue; clearing them keeps a later
    // opensslError from reporting them.
    ERR_clear_error();
    // Nothing of an unauthenticated record may be used.
    OPENSSL_cleanse(data, textSize);
    return refuse(ErrAuthentication);
  }
  // Dropping the trailing tag leaves just the plaintext.
  record.resize(textSize);
  return {};
}

// Works on a copy, so the caller's ciphertext is left as it was.
Result<std::string> Sealer::Open(uint32_t sequence, std::string_view ciphertext) const {
  std::string record(ciphertext);
  TR_TRY(openInPlace(sequence, record));
  return record;
}

}  // namespace dhproto
