// Test helper: byte strings written as hex, and length-prefixed nesting of hand-written fields.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/error.h"

namespace dhproto::testing {

// A security code in the station's form, the bytes 73 68 36 30 30 30 30 30.
inline const std::string kSec = "sh600000";

// H turns "0a 08 73 68" (blanks anywhere) into those bytes.
inline std::string H(std::string_view hex) {
  std::string out;
  int half = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) throw std::invalid_argument("bad hex digit in test data");
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<char>(half * 16 + v));
      half = -1;
    }
  }
  if (half >= 0) throw std::invalid_argument("odd number of hex digits in test data");
  return out;
}

// N is a length-delimited field: the tag bytes given in hex, a one-byte length, the bytes.
inline std::string N(std::string_view tagHex, const std::string& inner) {
  if (inner.size() > 127) throw std::invalid_argument("nested test message too long for a one-byte length");
  return H(tagHex) + std::string(1, static_cast<char>(inner.size())) + inner;
}

// zstdCompress: `in` as one zstd frame, the form of a compressed payload.
inline std::string zstdCompress(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 1));
  return out;
}

// ResidentKiB: the process's resident memory now ("VmRSS") or at its peak ("VmHWM").
inline uint64_t ResidentKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return 0;
}

// ResetPeak starts the process's peak ("VmHWM") again from what it holds now, which it gives.
inline uint64_t ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return ResidentKiB("VmRSS");
}

// Err is the text of a failed result, or "" for a success.
template <class T>
std::string Err(const common::Result<T>& r) {
  return r ? std::string() : r.error().Message();
}

}  // namespace dhproto::testing
