/*
 * Tests the station handshake against a reference built straight on OpenSSL: hello encoding and
 * parsing, X25519 agreement, the key schedule, nonces and AES-GCM sealing. Small helpers build
 * inputs: counting makes recognisable byte runs, serverHello assembles station hellos field by
 * field, and hexOf renders bytes for comparison. The reference functions referenceShared, hkdf,
 * referenceSecrets, referenceNonce, referenceSeal and referenceOpen recompute each step
 * independently, and SameSecrets compares key sets. Table-driven tests pin exact error messages.
 * One pinned exchange fixes every byte from both hello bodies through to a sealed record in each
 * direction.
 */
#include "datahost/protocol/handshake.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/format.h"
#include "datahost/protocol/frame.h"
#include "datahost/protocol/testbytes.h"
#include "datahost/protocol/wire.h"

namespace dhproto {
namespace {

using namespace std::string_literals;

// Returns n bytes rising by one from `from`, keeping only the low eight bits of each value;
// counting(0xf0, 3) gives f0 f1 f2. Keys, randoms and IVs built this way are easy to spot in hex
// output.
std::string counting(unsigned char from, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(from + i));
  return s;
}

// serverHello writes a station hello from its parts; `share` replaces the key share when set.
std::string serverHello(std::string_view random, uint64_t cipher, uint64_t curve, std::string_view key,
                        bool extension = true, std::string_view trailing = "", const std::string* share = nullptr) {
  // Field order is the raw random, the cipher as a varint, the key-share block (curve varint, then
  // key), an optional empty extension block, then `trailing`.
  std::string out;
  appendRawBytes(out, random);
  AppendVarint(out, cipher);
  std::string ks;
  AppendVarint(ks, curve);
  appendRawBytes(ks, key);
  // A row can pass a malformed key-share block here, such as one with bytes after the key, instead
  // of the well-formed one built above.
  appendRawBytes(out, share != nullptr ? *share : ks);
  if (extension) appendRawBytes(out, "");
  // Appended with no framing, so these bytes lie after the extension block.
  out += trailing;
  return out;
}

// Given in the struct's field order (server key, server IV, client key, client IV) with the 14,
// 13, 14 and 13 byte lengths the parser demands; the first KeyLabelsTable row is these labels
// joined by commas.
const KeyLabels kLabels{"ABCDEFGHIJKLMN", "abcdefghijklm", "NOPQRSTUVWXYZa", "nopqrstuvwxyz"};

// Two lowercase hex digits per byte, so pinned values and failure output compare as readable text.
std::string hexOf(std::string_view bytes) {
  std::string hex;
  for (unsigned char c : bytes) hex += common::Sprintf("%02x", c);
  return hex;
}

// OpenSSL's raw-key and cipher calls take unsigned char pointers; this views a string's bytes that
// way without copying.
const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The reference side below is written straight from the key schedule with OpenSSL's own X25519,
// HKDF and AES-GCM, sharing no code with the handshake, so a wrong label, digest input or nonce
// byte order there cannot agree with it by construction.

// referenceShared: X25519 of a raw private key with a raw peer key.
std::string referenceShared(std::string_view privateKey, std::string_view peerPublic) {
  // Each OpenSSL object sits in a unique_ptr with its free function, so every early return
  // releases it.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(privateKey), privateKey.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u8(peerPublic), peerPublic.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(own.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  // X25519 output is 32 bytes; len is in-out and holds the written size after the derive call.
  std::string shared(32, '\0');
  size_t len = shared.size();
  if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &len) != 1) {
    // Failure comes back as text rather than aborting the test, so any comparison against expected
    // bytes then fails and shows this message.
    return "x25519 failed";
  }
  return shared;
}

// hkdf runs OpenSSL's RFC 5869 HKDF over SHA-256 in one mode: extract (key = input keying
// material, salt) or expand (key = pseudorandom key, info).
std::string hkdf(int mode, std::string_view key, std::string_view saltOrInfo, size_t length) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  // The fourth parameter's name follows the mode: salt when extracting, info when expanding.
  const bool extract = mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  // OSSL_PARAM takes non-const pointers, hence the casts; these buffers are only inputs. The mode
  // entry points at the local `mode`, which stays alive through the derive call below.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(extract ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO,
                                        const_cast<char*>(saltOrInfo.data()), saltOrInfo.size()),
      OSSL_PARAM_construct_end()};
  std::string out(length, '\0');
  // The parameters are applied to the context by this call, and exactly `length` bytes are derived
  // into out.
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), length, params) != 1) {
    return "hkdf failed";
  }
  return out;
}

// referenceSecrets: early secret from zeros, handshake secret from the shared secret, then one
// digest of handshake secret, client random and the station's hello body as the info of four
// expansions, each keyed with its label.
TrafficSecrets referenceSecrets(std::string_view shared, std::string_view clientRandom, std::string_view helloBody,
                                const KeyLabels& labels) {
  // Early secret: extract with 32 zero bytes as both key material and salt.
  const std::string zeros(32, '\0');
  const std::string early = hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, zeros, zeros, 32);
  // The shared secret is the key material and the early secret the salt.
  const std::string handshake = hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, shared, early, 32);
  // Digest input order is handshake secret, client random, then the whole hello body including any
  // trailing bytes; a different order gives different keys throughout.
  const std::string input = handshake + std::string(clientRandom) + std::string(helloBody);
  std::string digest(32, '\0');
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), reinterpret_cast<unsigned char*>(digest.data()), &len, EVP_sha256(), nullptr);
  // Each label is passed as the HKDF key and the digest as the info, so each of the four outputs
  // depends on one label only.
  const auto expand = [&](const std::string& label, size_t n) {
    return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, label, digest, n);
  };
  // 16-byte keys for AES-128 and 12-byte IVs to match the nonce size.
  return TrafficSecrets{.ClientKey = expand(labels.ClientKey, 16),
                        .ClientIV = expand(labels.ClientIV, 12),
                        .ServerKey = expand(labels.ServerKey, 16),
                        .ServerIV = expand(labels.ServerIV, 12)};
}

// referenceNonce: the IV with the sequence XOR-ed into bytes 8 to 11, lowest byte first.
std::string referenceNonce(std::string iv, uint32_t sequence) {
  // iv is taken by value, so the caller's copy is untouched. Example: sequence 258 is 0x00000102,
  // so byte 8 is XOR-ed with 0x02, byte 9 with 0x01, and bytes 10 and 11 with zero.
  iv[8] ^= static_cast<char>(sequence & 0xFF);
  iv[9] ^= static_cast<char>((sequence >> 8) & 0xFF);
  iv[10] ^= static_cast<char>((sequence >> 16) & 0xFF);
  iv[11] ^= static_cast<char>((sequence >> 24) & 0xFF);
  return iv;
}

// referenceSeal: AES-128-GCM, no additional data, the 16-byte tag after the ciphertext.
std::string referenceSeal(std::string_view key, std::string_view iv, uint32_t sequence, std::string_view plain) {
  const std::string nonce = referenceNonce(std::string(iv), sequence);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // GCM ciphertext is as long as the plaintext, so it fills the first plain.size() bytes and the
  // tag fills the last 16.
  std::string out(plain.size() + 16, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, tail = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, u8(key), u8(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &len, u8(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, dst + plain.size()) != 1) {
    return "seal failed";
  }
  return out;
}

// referenceOpen: the inverse of referenceSeal; "open failed" when the tag does not match.
std::string referenceOpen(std::string_view key, std::string_view iv, uint32_t sequence, std::string sealed) {
  // Fewer than 16 bytes cannot hold a tag.
  if (sealed.size() < 16) return "open failed";
  const std::string nonce = referenceNonce(std::string(iv), sequence);
  std::string tag = sealed.substr(sealed.size() - 16);
  sealed.resize(sealed.size() - 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(sealed.size(), '\0');
  int len = 0, tail = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, u8(key), u8(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u8(sealed),
                        static_cast<int>(sealed.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) != 1) {
    return "open failed";
  }
  return out;
}

::testing::AssertionResult SameSecrets(const TrafficSecrets& got, const TrafficSecrets& want) {
  // Returning an AssertionResult lets a mismatch print both key sets in hex rather than a bare
  // false.
  if (got.ClientKey == want.ClientKey && got.ClientIV == want.ClientIV && got.ServerKey == want.ServerKey &&
      got.ServerIV == want.ServerIV) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "client key " << hexOf(got.ClientKey) << " iv " << hexOf(got.ClientIV)
                                       << ", server key " << hexOf(got.ServerKey) << " iv " << hexOf(got.ServerIV)
                                       << "; want " << hexOf(want.ClientKey) << " " << hexOf(want.ClientIV) << ", "
                                       << hexOf(want.ServerKey) << " " << hexOf(want.ServerIV);
}

// Pins the bytes of a hello with known random and key. A fresh hello is then checked only by
// length, since its random and key differ on every run.
TEST(HandshakeTest, ClientHelloBytes) {
  ClientHello hello;
  hello.Random = counting(0x00, 16);
  hello.PublicKey = counting(0x20, 32);
  const std::string body = MarshalClientHello(hello);
  const std::string want = "\x10"s + counting(0, 16) + "\x03\xab\x80\x03" "\x22\x1d\x20"s + counting(0x20, 32) +
                           "\x07\x66\x00\x00\x00\x00\x00\x00" "\x00\x00"s;
  EXPECT_EQ(body, want);
  EXPECT_EQ(body.size(), 66u);

  auto fresh = NewClientHello();
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(fresh->second.Random.size(), clientRandomSize);
  EXPECT_EQ(fresh->second.PublicKey.size(), 32u);
  EXPECT_EQ(MarshalClientHello(fresh->second).size(), 66u);
}

// Each row is a malformed station hello and the exact error it must produce. The cut rows stop the
// body at different fields, checking that each field's truncation is reported under that field's
// own name.
TEST(HandshakeTest, ParseServerHelloTable) {
  const std::string key = counting(0x40, 32);
  std::string extraAfterKey;
  // A key-share block with curve 29, the full 32-byte key and one extra byte. It shows that bytes
  // after the key make the key invalid rather than being ignored.
  AppendVarint(extraAfterKey, 29);
  appendRawBytes(extraAfterKey, key);
  extraAfterKey += "!";
  struct Row {
    std::string name, body, err;
  };
  const Row rows[] = {
      {"no random", serverHello("", CipherSuite, 29, key), "server hello carries no random"},
      {"empty body", "", "server hello carries no random"},
      {"other cipher", serverHello("r", 0xC02C, 29, key), "server chose cipher 0xc02c, only 0xc02b is offered"},
      {"cut cipher", "\x01r\x80"s, "server hello cipher: protobuf buffer ended mid-field"},
      {"no key share", "\x01r\xab\x80\x03"s, "server hello key share: protobuf buffer ended mid-field"},
      {"curve 23", serverHello("r", CipherSuite, 23, key), "server chose curve 0x17, only x25519 is offered"},
      {"empty key share", "\x01r\xab\x80\x03\x00"s, "key share curve: protobuf buffer ended mid-field"},
      {"31-byte key", serverHello("r", CipherSuite, 29, key.substr(1)), "invalid x25519 public key in server hello"},
      {"byte after key", serverHello("r", CipherSuite, 29, key, true, "", &extraAfterKey),
       "invalid x25519 public key in server hello"},
      {"no extension", serverHello("r", CipherSuite, 29, key, false),
       "server hello extension: protobuf buffer ended mid-field"},
  };
  for (const Row& row : rows) {
    auto got = ParseServerHello(row.body);
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().Message(), row.err) << row.name;
  }
  // A missing extension also matches the ErrTruncated sentinel through common::Is, so callers can
  // test the kind of failure without matching text.
  auto cut = ParseServerHello(serverHello("r", CipherSuite, 29, key, false));
  EXPECT_TRUE(common::Is(cut.error(), ErrTruncated));

  // Bytes after the extension are accepted, and Payload keeps the entire body including them,
  // because the key schedule digests the body whole.
  const std::string body = serverHello("rnd", CipherSuite, 29, key, true, "trailing");
  auto ok = ParseServerHello(body);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Random, "rnd");
  EXPECT_EQ(ok->PublicKey, key);
  EXPECT_EQ(ok->Cipher, CipherSuite);
  EXPECT_EQ(ok->Payload, body);
}

// The handshake derives keys from the client's side (fresh private key, station public key), while
// the reference works from the station's side (fixed private key, client public key). Equal
// results show that both ends of the agreement meet.
TEST(HandshakeTest, KeysMatchTheScheduleComputedApart) {
  auto client = NewClientHello();
  ASSERT_TRUE(client);
  const std::string stationPrivate = counting(0x50, 32);
  std::string stationPublic(32, '\0');
  {
    // The station public key comes from its fixed private key through OpenSSL alone; the scoped
    // block frees the key at once.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(stationPrivate), 32), EVP_PKEY_free);
    size_t len = 32;
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(stationPublic.data()), &len), 1);
  }
  const std::string body = serverHello("station random", CipherSuite, 29, stationPublic);
  const std::string shared = referenceShared(stationPrivate, client->second.PublicKey);

  // Trailing bytes after the extension enter the digest, and a label enters only its own key.
  KeyLabels relabelled = kLabels;
  // The row passes only if the handshake feeds the ClientKey label into the client key expansion,
  // as the reference does.
  relabelled.ClientKey[0] = 'Z';
  const struct {
    std::string name, body;
    KeyLabels labels;
  } rows[] = {
      {"plain hello", body, kLabels},
      {"trailing byte", body + "x", kLabels},
      {"other client key label", body, relabelled},
  };
  // Each row's own body goes to the reference, matching the Payload that ParseServerHello keeps
  // for the handshake.
  for (const auto& row : rows) {
    auto hello = ParseServerHello(row.body);
    ASSERT_TRUE(hello) << row.name;
    auto mine = DeriveTrafficSecrets(client->first, *hello, client->second.Random, row.labels);
    ASSERT_TRUE(mine) << row.name << ": " << mine.error().Message();
    EXPECT_TRUE(SameSecrets(*mine, referenceSecrets(shared, client->second.Random, row.body, row.labels))) << row.name;
  }
}

// One whole exchange with fixed keys and randoms (the X25519 pair of RFC 7748, section 6.1), pinned
// byte for byte: both hello bodies, the agreed secret, the traffic keys and a sealed record each way.
TEST(HandshakeTest, PinnedExchange) {
  using testing::H;
  // PrivateKey cannot be copied, so the fixed bytes are copied straight into its array.
  PrivateKey clientPrivate;
  const std::string alice = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  std::memcpy(clientPrivate.bytes.data(), alice.data(), 32);
  const std::string bob = H("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  ClientHello hello;
  hello.Random = counting(0x10, 16);
  // The matching public key is supplied directly; MarshalClientHello encodes it and does not
  // derive it.
  hello.PublicKey = H("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hexOf(MarshalClientHello(hello)),
            "10101112131415161718191a1b1c1d1e1f03ab8003221d20"
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a07660000000000000000");

  const std::string stationBody = H(
      "1073746174696f6e2072616e646f6d2121ab8003221d20"
      "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f00");
  auto station = ParseServerHello(stationBody);
  ASSERT_TRUE(station) << station.error().Message();
  // The agreed secret is pinned from the station's side; DeriveTrafficSecrets must reach the same
  // value from the client's side.
  const std::string shared = referenceShared(bob, hello.PublicKey);
  ASSERT_EQ(hexOf(shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  auto secrets = DeriveTrafficSecrets(clientPrivate, *station, hello.Random, kLabels);
  ASSERT_TRUE(secrets) << secrets.error().Message();
  const TrafficSecrets pinned{.ClientKey = H("9b5333f80ec1dfe3ccc4863c694467a9"),
                              .ClientIV = H("f0d47bff7db256c2d33faf91"),
                              .ServerKey = H("adb8f1456c7f1971528c8bd35d211852"),
                              .ServerIV = H("984efb07019cbba9bbe83e19")};
  // The pinned keys are checked against both the reference and the handshake, so a wrong pin shows
  // which side disagrees.
  EXPECT_TRUE(SameSecrets(referenceSecrets(shared, hello.Random, stationBody, kLabels), pinned));
  EXPECT_TRUE(SameSecrets(*secrets, pinned));

  // Sequence 0x01020304 reaches all four nonce bytes the sequence touches.
  constexpr uint32_t kSequence = 0x01020304;
  // Client traffic is sealed by the handshake's Sealer and opened by the reference; server traffic
  // below goes the other way, so both implementations are exercised in each role.
  auto client = NewSealer(secrets->ClientKey, secrets->ClientIV);
  ASSERT_TRUE(client);
  auto request = client->Seal(kSequence, "ping");
  ASSERT_TRUE(request);
  // Forty hex digits are 20 bytes: four of plaintext plus the 16-byte tag.
  EXPECT_EQ(hexOf(*request), "a33c4832d22140f640c00e12c68630d984cbbee3");
  EXPECT_EQ(referenceOpen(pinned.ClientKey, pinned.ClientIV, kSequence, *request), "ping");

  const std::string reply = referenceSeal(pinned.ServerKey, pinned.ServerIV, kSequence, "pong");
  EXPECT_EQ(hexOf(reply), "0b3c637c99d520c62016f55fb782e9c78312a90b");
  auto server = NewSealer(secrets->ServerKey, secrets->ServerIV);
  ASSERT_TRUE(server);
  auto opened = server->Open(kSequence, reply);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(*opened, "pong");
}

TEST(HandshakeTest, KeyScheduleKnownAnswer) {
  // RFC 5869 test case 1 pins the HMAC-SHA256 extract and expand steps.
  const std::string ikm(22, '\x0b');
  const std::string salt = counting(0x00, 13);
  // Salt comes first in hkdfExtract, matching the header's parameter order.
  const auto prk = hkdfExtract(salt, ikm);
  const std::string prkBytes(reinterpret_cast<const char*>(prk.data()), 32);
  EXPECT_EQ(hexOf(prkBytes), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes is more than one 32-byte SHA-256 output, so expansion runs more than one round.
  EXPECT_EQ(hexOf(hkdfExpand(prkBytes, counting(0xf0, 10), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(HandshakeTest, LowOrderStationKeyIsRefused) {
  auto client = NewClientHello();
  ASSERT_TRUE(client);
  // The parser accepts this key; the refusal is expected only later, at derivation.
  auto hello = ParseServerHello(serverHello("r", CipherSuite, 29, std::string(32, '\0')));
  ASSERT_TRUE(hello);
  auto got = DeriveTrafficSecrets(client->first, *hello, client->second.Random, kLabels);
  ASSERT_FALSE(got);
  // rfind(prefix, 0) == 0 tests that the message begins with the prefix; the rest comes from the
  // exchange's own error and is not pinned.
  EXPECT_EQ(got.error().Message().rfind("x25519 exchange: ", 0), 0u) << got.error().Message();
}

TEST(HandshakeTest, NonceTable) {
  const std::string zeros(12, '\0');
  const std::string iv = counting(1, 12);
  const struct {
    std::string iv;
    uint32_t sequence;
    std::string want;
  } rows[] = {
      {zeros, 258, std::string(8, '\0') + "\x02\x01\x00\x00"s},
      {iv, 0, iv},
      {iv, 0xFFFFFFFF, counting(1, 8) + "\xf6\xf5\xf4\xf3"},
  };
  for (const auto& row : rows) {
    auto got = Nonce(row.iv, row.sequence);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), row.want) << row.sequence;
  }
  // An 11-byte IV is refused with a message rather than producing a nonce.
  auto bad = Nonce(std::string(11, '\0'), 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "static iv is 11 bytes, want 12");
}

TEST(HandshakeTest, SealerRoundTripAndRefusals) {
  auto sealer = NewSealer(counting(1, 16), counting(100, 12));
  ASSERT_TRUE(sealer);
  // An empty, a one-byte and a 100000-byte plaintext all round-trip, each growing by exactly the
  // 16-byte tag.
  for (const std::string& text : {""s, "x"s, std::string(100000, 'q')}) {
    auto sealed = sealer->Seal(7, text);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), text.size() + 16);
    auto opened = sealer->Open(7, *sealed);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, text);
  }
  auto sealed = sealer->Seal(7, "payload");
  ASSERT_TRUE(sealed);
  // A different sequence gives a different nonce, so an intact record still fails authentication,
  // and the message names the sequence that was tried.
  EXPECT_EQ(sealer->Open(8, *sealed).error().Message(), "frame 8 failed authentication: message authentication failed");
  std::string flipped = *sealed;
  // Flipping one bit of ciphertext must break the tag check.
  flipped[0] ^= 1;
  EXPECT_FALSE(sealer->Open(7, flipped));
  // A record shorter than a tag gets the same authentication message as a forged one.
  EXPECT_EQ(sealer->Open(7, "short").error().Message(), "frame 7 failed authentication: message authentication failed");
  auto otherKey = NewSealer(counting(2, 16), counting(100, 12));
  ASSERT_TRUE(otherKey);
  // Same IV but another key must also fail.
  EXPECT_FALSE(otherKey->Open(7, *sealed));

  EXPECT_EQ(NewSealer(counting(1, 15), counting(100, 12)).error().Message(), "aes key: invalid key size 15");
  // The IV-length message is the same one Nonce gives.
  EXPECT_EQ(NewSealer(counting(1, 16), counting(100, 11)).error().Message(), "static iv is 11 bytes, want 12");
}

TEST(HandshakeTest, KeyLabelsTable) {
  const std::string refusal =
      "FORMULA_DATAHOST_KEY_LABELS must hold four ASCII labels separated by commas, of 14, 13, 14 and 13 bytes "
      "(server key, server IV, client key, client IV)";
  const struct {
    std::string in;
    bool ok;
  } rows[] = {
      {"ABCDEFGHIJKLMN,abcdefghijklm,NOPQRSTUVWXYZa,nopqrstuvwxyz", true},
      {"ABCDEFGHIJKLMN,abcdefghijklm,NOPQRSTUVWXYZa", false},
      {"ABCDEFGHIJKLMN,abcdefghijklm,NOPQRSTUVWXYZa,nopqrstuvwxyz,", false},
      {"ABCDEFGHIJKLM,abcdefghijklmn,NOPQRSTUVWXYZa,nopqrstuvwxyz", false},
      {"ABCDEFGHIJKLMN,abcdefghijkl\xc3\xa9,NOPQRSTUVWXYZa,nopqrstuvwxy", false},
      {"", false},
  };
  for (const auto& row : rows) {
    auto got = ParseKeyLabels(row.in);
    EXPECT_EQ(got.has_value(), row.ok) << row.in;
    // The message is compared only when the row fails as expected; a wrong acceptance is already
    // reported by the has_value check.
    if (!row.ok && !got) {
      EXPECT_EQ(got.error().Message(), refusal);
    }
  }
  auto parsed = ParseKeyLabels(rows[0].in);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ServerKey, kLabels.ServerKey);
  EXPECT_EQ(parsed->ClientIV, kLabels.ClientIV);

  ::unsetenv("FORMULA_DATAHOST_KEY_LABELS");
  auto placeholders = KeyLabelsFromEnv();
  ASSERT_TRUE(placeholders);
  // The placeholders have the same lengths the parser demands.
  EXPECT_EQ(placeholders->ServerKey.size(), 14u);
  EXPECT_EQ(placeholders->ClientIV.size(), 13u);
  ::setenv("FORMULA_DATAHOST_KEY_LABELS", "bad", 1);
  // A set but malformed value is refused instead of falling back to the placeholders.
  EXPECT_FALSE(KeyLabelsFromEnv());
  ::unsetenv("FORMULA_DATAHOST_KEY_LABELS");
}

}  // namespace
}  // namespace dhproto
