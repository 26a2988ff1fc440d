/*
 * Reads and writes protobuf wire data without a schema. Reader methods advance one offset through
 * a borrowed buffer. Field reads a tag; the caller then reads the value with Varint, Bytes,
 * String, Fixed32 or Fixed64, or passes the tag's wire type to Skip. The Append functions build
 * the same format onto a caller's string. CountNested combines Field, Skip and Bytes to tally
 * nested fields without decoding their contents.
 */
#include "datahost/protocol/wire.h"

#include "common/format.h"

namespace dhproto {

const Error ErrTruncated("protobuf buffer ended mid-field");
const Error ErrUnsupportedWireType("unsupported protobuf wire type");

namespace {

// Lengths past the largest signed 32-bit value are refused before any bounds arithmetic.
constexpr uint64_t kMaxLength = 2147483647;

Error unsupportedWire(int64_t wire) { return common::Errorf("%w: %d", ErrUnsupportedWireType, wire); }

}  // namespace

// Each byte adds its seven low bits at shift 7 × its index, so "\xac\x02" gives 0x2C + 2 × 128 =
// 44 + 256 = 300. The offset moves before any check, so a truncated or overflowing varint leaves
// every byte it read consumed.
Result<uint64_t> Reader::Varint() {
  uint64_t value = 0;
  for (int taken = 0;; ++taken) {
    if (Done()) return common::Fail(ErrTruncated);
    const auto b = static_cast<uint8_t>(buffer_[static_cast<size_t>(offset_)]);
    ++offset_;
    const int shift = 7 * taken;
    if (shift >= 64) return common::Fail("varint overflows uint64");
    // The tenth byte sits at shift 63: its bits above the lowest fall off, as the station does.
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return value;
  }
}

Result<FieldTag> Reader::Field() {
  // A tag packs number × 8 + wire type, so 0x12 is field 2, wire 2. The number is checked before
  // the wire type, so a tag of 7 reports the zero field number rather than wire type 7.
  const uint64_t tag = TR_TRY(Varint());
  const auto number = static_cast<int64_t>(tag >> 3);
  if (number == 0) return common::Fail(common::Errorf("field number %d is invalid", number));
  const auto wire = static_cast<int64_t>(tag & 7);
  if (wire != WireVarint && wire != WireFixed64 && wire != WireBytes && wire != WireFixed32) {
    return common::Fail(unsupportedWire(wire));
  }
  return FieldTag{number, wire};
}

// The length varint stays consumed even when the length is refused, so after an error the offset
// sits just past it.
Result<std::string_view> Reader::Bytes() {
  const uint64_t length = TR_TRY(Varint());
  if (length > kMaxLength) {
    return common::Fail(common::Errorf("length-delimited field claims %d bytes", length));
  }
  if (static_cast<int64_t>(length) > Remaining()) return common::Fail(ErrTruncated);
  const auto view = buffer_.substr(static_cast<size_t>(offset_), static_cast<size_t>(length));
  offset_ += static_cast<int64_t>(length);
  return view;
}

Result<std::string> Reader::String() {
  const std::string_view view = TR_TRY(Bytes());
  return std::string(view);
}

// Fixed-width values are little-endian; a short buffer leaves the offset where it was.
template <class T>
Result<T> readFixed(std::string_view buffer, int64_t& offset) {
  constexpr int64_t width = sizeof(T);
  if (static_cast<int64_t>(buffer.size()) - offset < width) return common::Fail(ErrTruncated);
  T v = 0;
  // Bytes are folded from last to first, so 01 02 03 04 yields 0x04030201.
  for (int64_t i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(buffer[static_cast<size_t>(offset + i)]);
  offset += width;
  return v;
}

Result<uint32_t> Reader::Fixed32() { return readFixed<uint32_t>(buffer_, offset_); }
Result<uint64_t> Reader::Fixed64() { return readFixed<uint64_t>(buffer_, offset_); }

Result<void> Reader::Skip(int64_t wire) {
  switch (wire) {
    case WireVarint:
      TR_TRY(Varint());
      return {};
    case WireFixed64:
    case WireFixed32: {
      const int64_t width = wire == WireFixed64 ? 8 : 4;
      // Checking Remaining before moving keeps the offset unchanged on a short buffer, the same as
      // readFixed.
      if (Remaining() < width) return common::Fail(ErrTruncated);
      offset_ += width;
      return {};
    }
    case WireBytes:
      TR_TRY(Bytes());
      return {};
    default:
      return common::Fail(unsupportedWire(wire));
  }
}

// Low seven bits go first, with the high bit set on every byte but the last: 300 becomes 0xAC
// 0x02, and the largest uint64 takes ten bytes.
std::string& AppendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

std::string& AppendTag(std::string& out, uint64_t number, int64_t wire) {
  return AppendVarint(out, number * 8 + static_cast<uint64_t>(wire));
}

std::string& AppendUint(std::string& out, uint64_t number, uint64_t value) {
  AppendTag(out, number, WireVarint);
  return AppendVarint(out, value);
}

std::string& AppendBytes(std::string& out, uint64_t number, std::string_view value) {
  AppendTag(out, number, WireBytes);
  AppendVarint(out, value.size());
  out.append(value);
  return out;
}

std::string& AppendString(std::string& out, uint64_t number, std::string_view value) {
  return AppendBytes(out, number, value);
}

int VarintSize(uint64_t value) {
  int n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// Outer fields of other numbers or wire types are skipped. The first unreadable outer tag or value
// ends the scan, and the count so far is returned.
uint64_t CountNested(std::string_view message, int64_t outer, int64_t outer2, int64_t inner) {
  uint64_t count = 0;
  Reader r(message);
  while (!r.Done()) {
    auto tag = r.Field();
    if (!tag) break;
    if (tag->wire != WireBytes || (tag->number != outer && tag->number != outer2)) {
      if (!r.Skip(tag->wire)) break;
      continue;
    }
    auto group = r.Bytes();
    if (!group) break;
    Reader g(*group);
    while (!g.Done()) {
      auto field = g.Field();
      // An inner field is counted only after its value skips cleanly, so a truncated last entry is
      // not counted. Breaking here ends only this group, and the outer scan resumes after it.
      if (!field || !g.Skip(field->wire)) break;
      if (field->number == inner && field->wire == WireBytes) ++count;
    }
  }
  return count;
}

}  // namespace dhproto
