// Protobuf wire encoding without schemas: a field reader over borrowed bytes and append routines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace dhproto {

using common::Error;
using common::Result;

// Wire types the station uses; groups (3, 4) and the unassigned 6 and 7 are refused.
inline constexpr int64_t WireVarint = 0;
inline constexpr int64_t WireFixed64 = 1;
inline constexpr int64_t WireBytes = 2;
inline constexpr int64_t WireFixed32 = 5;

extern const Error ErrTruncated;            // "protobuf buffer ended mid-field"
extern const Error ErrUnsupportedWireType;  // "unsupported protobuf wire type"

// One tag: the field number (never 0) and an accepted wire type.
struct FieldTag {
  int64_t number = 0;
  int64_t wire = 0;
};

// Reader is a cursor over bytes it borrows and never changes; one thread at a time. Nothing is
// allocated on success except by String. After a failure the position is well defined (callers
// reading error bodies and option sections keep going): Varint consumed every byte it took,
// Bytes its length, Field its tag; Fixed32, Fixed64 and the fixed steps of Skip nothing.
class Reader {
 public:
  Reader() = default;
  explicit Reader(std::string_view buffer) : buffer_(buffer) {}

  int64_t Offset() const { return offset_; }
  int64_t Remaining() const { return static_cast<int64_t>(buffer_.size()) - offset_; }
  bool Done() const { return Remaining() <= 0; }

  // Field reads one tag: ErrTruncated, "varint overflows uint64", "field number 0 is invalid",
  // or ErrUnsupportedWireType wrapped as "<text>: <wire>".
  [[nodiscard]] Result<FieldTag> Field();
  // Varint reads a base-128 number of at most ten bytes; the eleventh byte is an overflow.
  [[nodiscard]] Result<uint64_t> Varint();
  // Bytes reads a length-prefixed value as a view into the buffer (no copy).
  [[nodiscard]] Result<std::string_view> Bytes();
  // String is Bytes copied into a new text.
  [[nodiscard]] Result<std::string> String();
  [[nodiscard]] Result<uint32_t> Fixed32();
  [[nodiscard]] Result<uint64_t> Fixed64();
  // Skip steps over one value of the given wire type.
  [[nodiscard]] Result<void> Skip(int64_t wire);

 private:
  std::string_view buffer_;
  int64_t offset_ = 0;
};

inline Reader NewReader(std::string_view buffer) { return Reader(buffer); }

// Writers append to `out` and return it; they never fail and never check field numbers.
// Signed values are the caller's business (the station uses plain varints, no zigzag).
std::string& AppendVarint(std::string& out, uint64_t value);
std::string& AppendTag(std::string& out, uint64_t number, int64_t wire);
std::string& AppendUint(std::string& out, uint64_t number, uint64_t value);
std::string& AppendBytes(std::string& out, uint64_t number, std::string_view value);
std::string& AppendString(std::string& out, uint64_t number, std::string_view value);

// CountNested counts the length-delimited `inner` fields inside the length-delimited fields
// numbered `outer` or `outer2` of `message`, skipping everything else, without decoding them. It
// reads as far as the bytes are well formed and counts what it has seen; the decoder reports
// what is wrong with the rest. A caller prices what a reply would build before building it.
uint64_t CountNested(std::string_view message, int64_t outer, int64_t outer2, int64_t inner);

// VarintSize is the length of the shortest varint of `value` (1 to 10).
int VarintSize(uint64_t value);

}  // namespace dhproto
