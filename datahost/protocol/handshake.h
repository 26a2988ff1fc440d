// The station handshake: hello messages, X25519 agreement, the key schedule and AES-GCM record
// sealing with per-sequence nonces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace dhproto {

using common::Error;
using common::Result;

inline constexpr uint16_t ProtocolVersion = 102;
inline constexpr uint16_t CipherSuite = 0xC02B;
inline constexpr uint16_t CurveX25519 = 29;
inline constexpr size_t clientRandomSize = 16;
inline constexpr size_t trafficKeySize = 16;  // AES-128
inline constexpr size_t nonceSize = 12;

// The environment variable holding the four key-schedule labels of the stations to be reached.
inline constexpr std::string_view KeyLabelsEnv = "FORMULA_DATAHOST_KEY_LABELS";

// An X25519 private key; wiped when dropped.
class PrivateKey {
 public:
  PrivateKey() = default;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  ~PrivateKey();

  std::array<unsigned char, 32> bytes{};
};

struct ClientHello {
  std::string Random;     // clientRandomSize bytes
  std::string PublicKey;  // 32 bytes
  uint16_t Version = ProtocolVersion;
  uint16_t Cipher = CipherSuite;
  uint16_t Curve = CurveX25519;
};

struct ServerHello {
  std::string Random;     // non-empty
  std::string PublicKey;  // 32 bytes
  uint16_t Cipher = CipherSuite;
  std::string Payload;  // the whole hello body as received; it enters the key schedule
};

struct TrafficSecrets {
  std::string ClientKey, ClientIV, ServerKey, ServerIV;
};

// The four labels keying the expansion step, fixed by the stations: 14, 13, 14 and 13 bytes.
struct KeyLabels {
  std::string ServerKey, ServerIV, ClientKey, ClientIV;
};

// KeyLabelsFromEnv reads FORMULA_DATAHOST_KEY_LABELS ("server key,server iv,client key,client
// iv"); unset gives built-in placeholders, which real stations do not share. Anything but four
// ASCII labels of the right lengths fails with a message naming the variable.
[[nodiscard]] Result<KeyLabels> KeyLabelsFromEnv();
[[nodiscard]] Result<KeyLabels> ParseKeyLabels(std::string_view value);

// NewClientHello makes a fresh key pair and client random from the secure random source.
[[nodiscard]] Result<std::pair<PrivateKey, ClientHello>> NewClientHello();
// MarshalClientHello is the 66-byte hello body.
std::string MarshalClientHello(const ClientHello& hello);
// ParseServerHello checks the station's hello: random, cipher, curve, key, extension block.
[[nodiscard]] Result<ServerHello> ParseServerHello(std::string_view body);
[[nodiscard]] Result<TrafficSecrets> DeriveTrafficSecrets(const PrivateKey& privateKey, const ServerHello& hello,
                                                          std::string_view clientRandom, const KeyLabels& labels);

// The parts of the agreement and the key schedule, shared with the station side of the tests.
[[nodiscard]] Result<std::pair<PrivateKey, std::string>> generateKeyPair();
[[nodiscard]] Result<std::string> x25519Shared(const PrivateKey& privateKey, std::string_view peerPublicKey);
TrafficSecrets deriveFromShared(std::string_view shared, std::string_view clientRandom, std::string_view serverPayload,
                                const KeyLabels& labels);
std::array<unsigned char, 32> hkdfExtract(std::string_view salt, std::string_view secret);
std::string hkdfExpand(std::string_view secret, std::string_view info, size_t length);

// Nonce is the static IV with its last four bytes XOR-ed with the sequence, little-endian.
[[nodiscard]] Result<std::array<unsigned char, nonceSize>> Nonce(std::string_view staticIV, uint32_t sequence);

// Sealer seals or opens records under one AES-128-GCM key and static IV; no counter is kept,
// so one sealer serves several threads at once.
class Sealer {
 public:
  // Seal returns the ciphertext followed by the 16-byte tag.
  [[nodiscard]] Result<std::string> Seal(uint32_t sequence, std::string_view plaintext) const;
  // sealAppend appends the sealed record to `out` (the frame being built) without a copy.
  [[nodiscard]] Result<void> sealAppend(uint32_t sequence, std::string_view plaintext, std::string& out) const;
  // Open checks and decrypts a record; "frame <sequence> failed authentication: ..." otherwise.
  [[nodiscard]] Result<std::string> Open(uint32_t sequence, std::string_view ciphertext) const;
  // openInPlace decrypts `record` into itself and drops the tag.
  [[nodiscard]] Result<void> openInPlace(uint32_t sequence, std::string& record) const;

 private:
  friend Result<Sealer> NewSealer(std::string_view key, std::string_view staticIV);
  std::array<unsigned char, trafficKeySize> key_{};
  std::string staticIV_;
};

[[nodiscard]] Result<Sealer> NewSealer(std::string_view key, std::string_view staticIV);

}  // namespace dhproto
