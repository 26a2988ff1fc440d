// Transfer packages: a payload sealed with AES-256-GCM under a key derived from a passphrase
// (PBKDF2-HMAC-SHA256), wrapped in a small JSON envelope that can travel between machines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vault {

inline constexpr int transferVersion = 1;
inline constexpr int transferIterations = 600000;
inline constexpr int transferMinIterations = 100000;
inline constexpr int transferMaxIterations = 2000000;
inline constexpr size_t transferMinPassLen = 12;
inline constexpr std::string_view transferFormat = "vexo-secret-transfer";
inline constexpr std::string_view transferKDF = "pbkdf2-hmac-sha256";
inline constexpr std::string_view transferAAD = "vexo-secret-transfer/v1";

// pbkdf2SHA256 derives `length` bytes (RFC 8018 with HMAC-SHA256); iterations of 1 or less
// yield the first round alone.
std::string pbkdf2SHA256(std::string_view password, std::string_view salt, int iterations, size_t length);

// passphraseLongEnough: at least `min` code points.
bool passphraseLongEnough(std::string_view passphrase, size_t min);

// sealTransfer encrypts `payload` under `passphrase` and returns the envelope, indented by two
// spaces. The passphrase length is the caller's check.
common::Result<std::string> sealTransfer(std::string_view payload, std::string_view passphrase);

// openTransfer checks the envelope and returns the decrypted payload. A wrong passphrase or
// any altered byte fails with `wrongPassphrase` itself.
common::Result<std::string> openTransfer(std::string_view package, std::string_view passphrase,
                                         const common::Error& wrongPassphrase);

}  // namespace vault
