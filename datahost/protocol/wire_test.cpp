/*
 * Table-driven tests for Reader and the Append functions. Each reader test checks the value or
 * error text and also Offset afterwards, since callers keep reading from where a failed read
 * leaves the cursor. Writer tests compare exact bytes, then read every written value back through
 * Field and Varint.
 */
#include "datahost/protocol/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace dhproto {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// What a read left behind: the value text or the error, and the offset afterwards.
struct VarintRow {
  std::string name;
  std::string in;
  uint64_t want = 0;
  std::string err;  // empty: success
  int64_t offsetAfter = 0;
};

TEST(ReaderTest, VarintTable) {
  const uint64_t all = std::numeric_limits<uint64_t>::max();
  // The tenth byte sits at shift 63, so 0x7F and 0x01 both keep only bit 0 and give all ones,
  // while 0x02 loses its bit and leaves 0. An eleventh byte fails only after being read, hence
  // offset 11. A lone 0x80 consumes its byte before running out.
  const VarintRow rows[] = {
      {"zero", "\x00"s, 0, "", 1},
      {"one byte", "\x7f", 127, "", 1},
      {"two bytes", "\xac\x02", 300, "", 2},
      {"trailing bytes stay", "\x01\x02", 1, "", 1},
      {"empty", "", 0, "protobuf buffer ended mid-field", 0},
      {"lone continuation", "\x80", 0, "protobuf buffer ended mid-field", 1},
      {"ten bytes max", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", all, "", 10},
      {"tenth byte 01", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", all, "", 10},
      {"tenth byte bits dropped", "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x02"s, 0, "", 10},
      {"eleven bytes", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 0, "varint overflows uint64", 11},
  };
  for (const auto& row : rows) {
    Reader r(row.in);
    auto got = r.Varint();
    if (row.err.empty()) {
      ASSERT_TRUE(got.has_value()) << row.name << ": " << got.error().Message();
      EXPECT_EQ(*got, row.want) << row.name;
    } else {
      ASSERT_FALSE(got.has_value()) << row.name;
      EXPECT_EQ(got.error().Message(), row.err) << row.name;
    }
    // The offset is compared on success and failure alike, because a failed read must still leave
    // a known position.
    EXPECT_EQ(r.Offset(), row.offsetAfter) << row.name;
  }
}

// An empty buffer is already Done, and a tag read from it fails with an error matching
// ErrTruncated.
TEST(ReaderTest, EmptyBuffer) {
  Reader r = NewReader("");
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(r.Remaining(), 0);
  auto f = r.Field();
  ASSERT_FALSE(f);
  EXPECT_TRUE(common::Is(f.error(), ErrTruncated));
}

TEST(ReaderTest, FieldTable) {
  struct Row {
    std::string in;
    int64_t number, wire;
    std::string err;
    bool unsupported = false;
  };
  // 0x08, 0x0D, 0x09 and 0x12 are field 1 or 2 with wires 0, 5, 1 and 2. 0x07 fails on field 0
  // before its wire 7 is looked at. 0x0B to 0x0F are field 1 with the refused wires. A lone 0x88
  // is a continuation byte with nothing after it.
  const Row rows[] = {
      {"\x08", 1, WireVarint, ""},
      {"\x0d", 1, WireFixed32, ""},
      {"\x09", 1, WireFixed64, ""},
      {"\x12", 2, WireBytes, ""},
      {"\x80\xf1\x04", 10000, WireVarint, ""},
      {"\x07", 0, 0, "field number 0 is invalid"},
      {"\x0b", 0, 0, "unsupported protobuf wire type: 3", true},
      {"\x0c", 0, 0, "unsupported protobuf wire type: 4", true},
      {"\x0e", 0, 0, "unsupported protobuf wire type: 6", true},
      {"\x0f", 0, 0, "unsupported protobuf wire type: 7", true},
      {"\x88", 0, 0, "protobuf buffer ended mid-field"},
  };
  for (const auto& row : rows) {
    Reader r(row.in);
    auto got = r.Field();
    if (row.err.empty()) {
      ASSERT_TRUE(got) << row.number;
      EXPECT_EQ(got->number, row.number);
      EXPECT_EQ(got->wire, row.wire);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), row.err);
      // Only the wire-type refusals must match ErrUnsupportedWireType; truncation and the zero
      // field number must not.
      EXPECT_EQ(common::Is(got.error(), ErrUnsupportedWireType), row.unsupported) << row.err;
    }
    // The tag is consumed even when refused.
    EXPECT_EQ(r.Offset(), static_cast<int64_t>(row.in.size()));
  }
}

TEST(ReaderTest, BytesAndString) {
  // Three length-prefixed values follow one another: "abc", an empty one, and "xy" read through
  // String. The s suffix on the joined literal keeps the embedded zero length byte.
  const std::string buf = "\x03" "abc" "\x00" "\x02" "xy"s;
  Reader r(buf);
  auto a = r.Bytes();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "abc");
  EXPECT_EQ(a->data(), buf.data() + 1);  // a view, not a copy
  auto empty = r.Bytes();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto s = r.String();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "xy");
  EXPECT_TRUE(r.Done());
}

// A length above kMaxLength fails after its varint is consumed, offset 5. A length within the
// limit but beyond the buffer fails with the length consumed and the bytes not.
TEST(ReaderTest, BytesRefusals) {
  // 2^31 as a varint, then nothing.
  Reader big("\x80\x80\x80\x80\x08"sv);
  auto got = big.Bytes();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "length-delimited field claims 2147483648 bytes");
  EXPECT_EQ(big.Offset(), 5);

  Reader shortBuf("\x05" "abcd");
  got = shortBuf.Bytes();
  ASSERT_FALSE(got);
  EXPECT_TRUE(common::Is(got.error(), ErrTruncated));
  EXPECT_EQ(shortBuf.Offset(), 1);  // the length was consumed, the bytes were not

  // The largest length accepted by the limit is still checked against what remains.
  Reader maxLen("\xff\xff\xff\xff\x07" "a");
  got = maxLen.Bytes();
  ASSERT_FALSE(got);
  EXPECT_TRUE(common::Is(got.error(), ErrTruncated));
}

TEST(ReaderTest, FixedLittleEndian) {
  Reader r("\x01\x02\x03\x04\x01\x02\x03\x04\x05\x06\x07\x08"sv);
  auto a = r.Fixed32();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 0x04030201u);
  auto b = r.Fixed64();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, 0x0807060504030201ull);
  EXPECT_TRUE(r.Done());

  // A short fixed read fails without moving the offset, unlike Bytes, which keeps its consumed
  // length.
  Reader three("\x01\x02\x03");
  EXPECT_FALSE(three.Fixed32());
  EXPECT_EQ(three.Offset(), 0);
  Reader seven("1234567");
  EXPECT_FALSE(seven.Fixed64());
  EXPECT_EQ(seven.Offset(), 0);
}

TEST(ReaderTest, SkipTable) {
  struct Row {
    int64_t wire;
    std::string in;
    std::string err;
    int64_t offsetAfter;
  };
  // Successful skips stop before the trailing "!", showing each step took only its own value.
  // Failing fixed steps leave offset 0 and a short Bytes leaves 1. Any wire type outside the four,
  // negative ones included, fails before reading.
  const Row rows[] = {
      {WireVarint, "\xac\x02!", "", 2},
      {WireFixed64, "12345678!", "", 8},
      {WireFixed32, "1234!", "", 4},
      {WireBytes, "\x02xy!", "", 3},
      {WireFixed64, "1234567", "protobuf buffer ended mid-field", 0},
      {WireFixed32, "123", "protobuf buffer ended mid-field", 0},
      {WireBytes, "\x05" "ab", "protobuf buffer ended mid-field", 1},
      {3, "abc", "unsupported protobuf wire type: 3", 0},
      {-1, "abc", "unsupported protobuf wire type: -1", 0},
  };
  for (const auto& row : rows) {
    Reader r(row.in);
    auto got = r.Skip(row.wire);
    if (row.err.empty()) {
      EXPECT_TRUE(got) << row.wire;
    } else {
      ASSERT_FALSE(got) << row.wire;
      EXPECT_EQ(got.error().Message(), row.err);
    }
    EXPECT_EQ(r.Offset(), row.offsetAfter) << row.wire;
  }
}

TEST(WriterTest, Table) {
  struct Row {
    std::string got, want;
  };
  std::string a, b, c, d, e, f;
  // Each writer call appends to its own string. The last row nests calls to show the returned
  // reference is the same string, which gets 300 and then 1.
  const Row rows[] = {
      {AppendUint(a, 1, 0), "\x08\x00"s},
      {AppendString(b, 1, "sh600000"), "\x0a\x08sh600000"},
      {AppendTag(c, 10000, WireVarint), "\x80\xf1\x04"},
      {AppendVarint(d, std::numeric_limits<uint64_t>::max()), "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {AppendBytes(e, 2, ""), "\x12\x00"s},
      {AppendVarint(AppendVarint(f, 300), 1), "\xac\x02\x01"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want);
}

TEST(WriterTest, RoundTrip) {
  // Every value written reads back through the reader, including varint boundaries.
  const uint64_t values[] = {0, 1, 127, 128, 16383, 16384, (1ull << 32) - 1, 1ull << 63, ~0ull};
  std::string buf;
  for (uint64_t v : values) {
    AppendUint(buf, 3, v);
    EXPECT_EQ(VarintSize(v), static_cast<int>([&] { std::string t; return AppendVarint(t, v).size(); }()));
  }
  // 536870911 is 2^29 − 1, so its tag number × 8 + 2 needs a five-byte varint, and a 300-byte
  // value needs a two-byte length.
  AppendString(buf, 536870911, std::string(300, 'z'));
  Reader r(buf);
  for (uint64_t v : values) {
    auto tag = r.Field();
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->number, 3);
    EXPECT_EQ(tag->wire, WireVarint);
    auto got = r.Varint();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, v);
  }
  auto tag = r.Field();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->number, 536870911);
  auto s = r.String();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 300u);
  EXPECT_TRUE(r.Done());
}

}  // namespace
}  // namespace dhproto
