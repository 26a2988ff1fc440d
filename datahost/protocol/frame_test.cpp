/*
 * Tests the frame layer on in-memory bytes. Frames built with EncodeFrame are read back through
 * ReadWireFrame using small reader buffers. The parsers for option sections, error bodies and
 * chunk offsets are checked against tables that pair each input with its exact message. Reassemble
 * and Decompress are driven through both their success and refusal paths. The last three tests run
 * in a child process through EXPECT_EXIT, so that address-space limits, allocator tuning and
 * peak-memory readings stay out of the main test process.
 */
#include "datahost/protocol/frame.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>

#include <string>
#include <vector>

#include "common/format.h"
#include "common/memory.h"
#include "datahost/protocol/testbytes.h"
#include "datahost/protocol/wire.h"

namespace dhproto {
namespace {

using namespace std::string_literals;
using testing::zstdCompress;

// Parses one frame through a 16-byte buffer, so any payload longer than that is read past the
// buffer; bytes after the frame are left unread.
Result<WireFrame> readOne(std::string_view bytes) {
  StringSource source(bytes);
  BufferedReader reader(source, 16);  // small, so payloads cross the buffer
  return ReadWireFrame(reader);
}

// Type and Sequence stay zero; the Reassemble rows differ only in body, flags and options.
Frame chunk(std::string body, uint8_t flags, OptionTable options = {}) {
  Frame f;
  f.Flags = flags;
  f.Body = std::move(body);
  f.Options = std::move(options);
  return f;
}

// A header is flags, then type, then varints for sequence, option length and payload length. 66
// fits one varint byte as 0x42, so the hello is 5 header bytes plus 66 payload bytes, 71 in all.
// Sequence 300 is binary 10 0101100: the low seven bits 0x2c with the continuation bit set give
// 0xac, then 0x02 follows. Payload length 200 likewise gives 0xc8 0x01.
TEST(FrameTest, EncodeHeaderBytes) {
  const std::string hello = EncodeFrame(0, TypeHandshake, 0, 0, std::string(66, 'x'));
  EXPECT_EQ(hello.substr(0, 5), "\x00\x02\x00\x00\x42"s);
  EXPECT_EQ(hello.size(), 71u);
  const std::string invoke = EncodeFrame(8, TypeInvoke, 300, 9, std::string(200, 'p'));
  EXPECT_EQ(invoke.substr(0, 7), "\x08\x05\xac\x02\x09\xc8\x01"s);
}

// Frames written back to back into one stream must each come back with every header field and
// payload intact. The rows include the largest sequence, an empty payload, and a 5000-byte payload
// far larger than the 64-byte buffer.
TEST(FrameTest, RoundTripEveryKind) {
  struct Row {
    uint8_t flags, type;
    uint32_t sequence, optionLength;
    std::string payload;
  };
  const Row rows[] = {
      {0, TypeHandshake, 0, 0, std::string(66, 'h')},
      {FlagCrypto, TypeInvoke, 1, 10, std::string(5000, 'q')},
      {FlagCrypto | FlagChunk | FlagCompressZstd, 9, UINT32_MAX, 3, "abc"},
      {0, TypeError, 77, 0, ""},
      {0xC3, 200, 5, 0, "z"},  // unknown flags and types are carried through
  };
  std::string stream;
  for (const Row& row : rows) stream += EncodeFrame(row.flags, row.type, row.sequence, row.optionLength, row.payload);
  StringSource source(stream);
  BufferedReader reader(source, 64);
  for (const Row& row : rows) {
    auto got = ReadWireFrame(reader);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Flags, row.flags);
    EXPECT_EQ(got->Type, row.type);
    EXPECT_EQ(got->Sequence, row.sequence);
    EXPECT_EQ(got->OptionLength, row.optionLength);
    EXPECT_EQ(got->Payload, row.payload);
  }
  // A sixth read starts with no bytes left. Checking with SameAs, where the table below uses
  // common::Is on wrapped errors, tells a clean end of the stream from a frame cut partway
  // through.
  auto end = ReadWireFrame(reader);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().SameAs(ErrEOF));  // the end of the stream, unchanged
}

// Each malformed stream maps to one exact message and, where a sentinel exists, to the Error it
// wraps. A stream that ends after the flags byte gives a bare ErrShortFrame. One that ends just
// where the sequence would start keeps ErrEOF, prefixed with the field name.
TEST(FrameTest, ReadFailures) {
  std::string seq32;  // sequence 2^32
  seq32 = "\x00\x05"s;
  AppendVarint(seq32, 1ull << 32);
  // optOk and optBig share the prefix flags 0, type 5, sequence 1 and differ only in the option
  // length. payBig has option length 0 and a payload length one past the limit.
  std::string optOk = "\x00\x05\x01"s, optBig = optOk, payBig = "\x00\x05\x01\x00"s;
  AppendVarint(optOk, MaxBodySize);
  AppendVarint(optOk, 0);
  AppendVarint(optBig, MaxBodySize + 1);
  AppendVarint(payBig, MaxBodySize + 1);
  // These bytes are far fewer than the 67108865 declared, so the row passes only if the length is
  // refused before any payload is read.
  payBig += "these bytes are never read";

  struct Row {
    std::string name, in, err;
    const Error* is;
  };
  // A varint of nine 0xff bytes ending in 0x02 needs more than 64 bits, so that row has no
  // sentinel and is checked by message alone. The payload row's message ends in the refused length
  // in decimal, 64 MiB plus one.
  const Row rows[] = {
      {"after flags", "\x08", "frame ended early", &ErrShortFrame},
      {"cut payload", "\x00\x05\x01\x00\x05" "abc"s, "frame ended early", &ErrShortFrame},
      {"sequence 2^32", seq32, "read frame sequence: frame ended early", &ErrShortFrame},
      {"cut sequence", "\x00\x05\x80"s, "read frame sequence: unexpected EOF", &ErrUnexpectedEOF},
      {"no sequence", "\x00\x05"s, "read frame sequence: EOF", &ErrEOF},
      {"sequence overflow", "\x00\x05\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"s,
       "read frame sequence: varint overflows a 64-bit integer", nullptr},
      {"option too large", optBig, "read frame option length: frame body exceeds the maximum", &ErrFrameTooLarge},
      {"payload too large", payBig, "frame body exceeds the maximum: 67108865", &ErrFrameTooLarge},
      {"cut payload length", "\x00\x05\x01\x00\x80"s, "read frame payload length: unexpected EOF", &ErrUnexpectedEOF},
  };
  for (const Row& row : rows) {
    auto got = readOne(row.in);
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().Message(), row.err) << row.name;
    if (row.is != nullptr) {
      EXPECT_TRUE(common::Is(got.error(), *row.is)) << row.name;
    }
  }
  auto ok = readOne(optOk);  // the option length limit itself is accepted
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->OptionLength, MaxBodySize);
}

// Pairs come out in key order whatever order they were given in, since OptionTable is a std::map:
// b then a is encoded as a then b. An invoke section carrying options decodes to just those
// options, so the invoke record adds no pairs.
TEST(FrameTest, InvokeSectionAndOptionMap) {
  EXPECT_EQ(EncodeInvokeSection("/dh/k"), "\x05\x08\x01\x05/dh/k\x00"s);
  EXPECT_EQ(encodeOptionMap({{"b", "2"}, {"a", "1"}}), "\x00\x08\x01" "a\x01" "1\x01" "b\x01" "2"s);
  EXPECT_EQ(encodeOptionMap({}), "");
  const std::string section = EncodeInvokeSection("fc/f", {{"k", "v"}});
  EXPECT_EQ(DecodeOptionSection(section), (OptionTable{{"k", "v"}}));
}

// Decoding keeps whatever parsed before a fault and drops the rest. A value whose length runs past
// its block loses only its own pair, and a block whose length runs past the section yields
// nothing. A repeated key keeps its later value, and a record of an unknown kind is skipped by its
// length. Kind 1 is read as a map just like kind 0.
TEST(FrameTest, DecodeOptionSectionTable) {
  struct Row {
    std::string name, in;
    OptionTable want;
  };
  const Row rows[] = {
      {"invoke then kind-1 map", EncodeInvokeSection("/dh/k") + "\x01\x06\x01x\x01y\x00\x00"s, {{"x", "y"}, {"", ""}}},
      {"last value cut short", "\x00\x07\x01" "a\x01" "1\x01" "b\x05"s, {{"a", "1"}}},
      {"first block cut short", "\x00\x09\x01" "a"s, {}},
      {"later pair replaces", "\x00\x0b\x01k\x01" "1\x01k\x01" "2\x01z\x00"s, {{"k", "2"}, {"z", ""}}},
      {"unknown kind skipped", "\x07\x02zz\x00\x04\x01m\x01n"s, {{"m", "n"}}},
      {"kind varint cut", "\x80"s, {}},
      {"empty", "", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(DecodeOptionSection(row.in), row.want) << row.name;
}

TEST(FrameTest, DecodeOptionSectionRefusesMoreOptionsThanAFrameCarries) {
  // Distinct keys cost a map node each: a section of tiny pairs stops at the limit.
  auto section = [](size_t pairs) {
    std::string block;
    for (size_t i = 0; i < pairs; ++i) {
      appendRawBytes(block, std::to_string(i));
      appendRawBytes(block, "");
    }
    // A map record is kind byte 0, then the pairs as one length-prefixed block. Each key is its
    // decimal index, so all keys differ, and each value is empty.
    std::string out(1, '\0');
    appendRawBytes(out, block);
    return out;
  };
  // Exactly MaxFrameOptions pairs are still accepted; one more is refused.
  auto full = DecodeOptionSection(section(MaxFrameOptions));
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->size(), MaxFrameOptions);
  auto over = DecodeOptionSection(section(MaxFrameOptions + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "option section holds more than 256 options");
}

// A body holds varints for type and code, then the message and the source as length-prefixed
// texts. The text puts the source after "from" and the message after the colon. Code 0xFFFFFFFF
// shows as -1, so the code is read as a signed 32-bit value. A missing message reads as "remote
// error", and fields that are missing or cut short read as 0 or empty without failing.
TEST(FrameTest, ErrorBodies) {
  std::string full;
  AppendVarint(full, 3);
  AppendVarint(full, 0xFFFFFFFFull);
  appendRawBytes(full, "no such security");
  appendRawBytes(full, "quote");
  std::string noMessage;
  AppendVarint(noMessage, 1);
  AppendVarint(noMessage, (1ull << 32) + 5);  // cut to its low 32 bits
  // The station's texts are cut to a few KiB, however long the body.
  std::string longTexts;
  AppendVarint(longTexts, 1);
  AppendVarint(longTexts, 2);
  // A 1 MiB message and a 5000-byte source: each is cut to its first 4096 bytes and followed by
  // its full length.
  appendRawBytes(longTexts, std::string(1 << 20, 'm'));
  appendRawBytes(longTexts, std::string(5000, 's'));
  const struct {
    std::string in, want;
  } rows[] = {
      {full, "station error type 3 code -1 from quote: no such security"},
      {noMessage, "station error type 1 code 5 from : remote error"},
      {"", "station error type 0 code 0 from : remote error"},
      {"\x02\x80"s, "station error type 2 code 0 from : remote error"},
      {longTexts, "station error type 1 code 2 from " + std::string(4096, 's') + "… (5000 bytes in all): " +
                      std::string(4096, 'm') + "… (1048576 bytes in all)"},
  };
  for (const auto& row : rows) {
    const std::string got = ParseErrorBody(row.in).Message();
    // Comparing with EXPECT_TRUE and printing a short excerpt keeps a mismatch on the megabyte row
    // from printing both texts whole.
    EXPECT_TRUE(got == row.want) << got.size() << " bytes: " << got.substr(0, 120);
  }
}

// Offsets accept ASCII decimal digits only, leading zeros included, up to MaxBodySize (67108864)
// inclusive. A value too long for 64 bits is reported as too large rather than as malformed. A
// sign, a space or a full-width digit is not a number, and an overlong value is quoted cut to 4096
// bytes.
TEST(FrameTest, ParseOffsetTable) {
  const struct {
    std::string in;
    uint64_t want;
    std::string err;
  } rows[] = {
      {"0", 0, ""},
      {"0004", 4, ""},
      {"67108864", 67108864, ""},
      {"67108865", 0, "@ChunkFileOffSet \"67108865\" exceeds the maximum body size"},
      {"99999999999999999999999", 0, "@ChunkFileOffSet \"99999999999999999999999\" exceeds the maximum body size"},
      {"", 0, "@ChunkFileOffSet is empty"},
      {"+4", 0, "@ChunkFileOffSet \"+4\" is not a number"},
      {std::string(5000, 'x'), 0, "@ChunkFileOffSet \"" + std::string(4096, 'x') + "… (5000 bytes in all)\" is not a number"},
      {" 4", 0, "@ChunkFileOffSet \" 4\" is not a number"},
      {"４", 0, "@ChunkFileOffSet \"４\" is not a number"},
  };
  for (const auto& row : rows) {
    auto got = parseOffset(row.in);
    if (row.err.empty()) {
      ASSERT_TRUE(got) << row.in;
      EXPECT_EQ(*got, row.want);
    } else {
      ASSERT_FALSE(got) << row.in;
      EXPECT_EQ(got.error().Message(), row.err);
    }
  }
}

// An offset may sit under "@ChunkFileOffSet" or "ChunkFileOffSet", and the @ key is used when both
// are present. The first frame needs no offset, and a lone unchunked frame's offset is ignored
// even when it is wrong. Each later offset must equal the bytes joined so far: after "abcd" it
// must say 4. Every frame but the last must carry FlagChunk, and the last must not.
TEST(FrameTest, ReassembleTable) {
  using Frames = std::vector<Frame>;
  const struct {
    std::string name;
    Frames frames;
    std::string want, err;
  } rows[] = {
      {"single ignores its offset", {chunk("abc", 0, {{"@ChunkFileOffSet", "9"}})}, "abc", ""},
      {"in order with offsets",
       {chunk("ab", FlagChunk), chunk("cd", FlagChunk, {{"ChunkFileOffSet", "2"}}), chunk("e", 0, {{"@ChunkFileOffSet", "4"}})},
       "abcde", ""},
      {"without offsets", {chunk("ab", FlagChunk), chunk("cd", 0)}, "abcd", ""},
      {"offset mismatch", {chunk("abcd", FlagChunk), chunk("e", 0, {{"@ChunkFileOffSet", "5"}})}, "",
       "chunk 1 starts at 5 but 4 bytes have arrived"},
      {"@ key wins over plain",
       {chunk("abcd", FlagChunk), chunk("e", 0, {{"@ChunkFileOffSet", "5"}, {"ChunkFileOffSet", "4"}})}, "",
       "chunk 1 starts at 5 but 4 bytes have arrived"},
      {"bad offset", {chunk("ab", FlagChunk), chunk("c", 0, {{"ChunkFileOffSet", "x1"}})}, "",
       "chunk 1: @ChunkFileOffSet \"x1\" is not a number"},
      {"unmarked middle", {chunk("ab", 0), chunk("c", 0)}, "", "frame 0 is not marked as continuing but more follow"},
      {"incomplete", {chunk("ab", FlagChunk), chunk("c", FlagChunk)}, "",
       "the last frame is still marked as continuing; the transfer is incomplete"},
      {"incomplete single", {chunk("ab", FlagChunk)}, "",
       "the last frame is still marked as continuing; the transfer is incomplete"},
      {"none", {}, "", "no frames to reassemble"},
  };
  for (const auto& row : rows) {
    // row is const here, so this calls the overload taking const std::vector<Frame>&, which leaves
    // the bodies in place.
    auto got = Reassemble(row.frames);
    if (row.err.empty()) {
      ASSERT_TRUE(got) << row.name << ": " << got.error().Message();
      EXPECT_EQ(*got, row.want) << row.name;
    } else {
      ASSERT_FALSE(got) << row.name;
      EXPECT_EQ(got.error().Message(), row.err) << row.name;
    }
  }
}

TEST(FrameTest, Decompress) {
  std::string plain;
  // The decimals 0 to 99999 joined give 488890 bytes: 10 + 180 + 2700 + 36000 + 450000.
  for (int i = 0; i < 100000; ++i) plain += std::to_string(i);
  const std::string packed = zstdCompress(plain);

  auto got = Decompress(FlagCompressZstd, packed);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, plain);

  // A whole stream: every frame in it is decoded.
  got = Decompress(FlagCompressZstd, packed + zstdCompress("tail"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, plain + "tail");

  got = Decompress(0, "as is");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "as is");

  // Other values under FlagCompressMask are refused by their %#x form, and an empty body gets the
  // same refusal.
  for (uint8_t c : {uint8_t{0x20}, uint8_t{0x30}}) {
    got = Decompress(c, packed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(),
              common::Sprintf("frame uses compression %#x, which this build does not implement", c));
  }
  EXPECT_EQ(Decompress(0x30, "").error().Message(), "frame uses compression 0x30, which this build does not implement");

  // A zstd frame cut in half and bytes that are not zstd at all both fail with the "decompress
  // zstd frame: " prefix; rfind at position 0 checks only that prefix.
  for (const std::string& bad : {packed.substr(0, packed.size() / 2), "not zstd at all"s}) {
    got = Decompress(FlagCompressZstd, bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message().rfind("decompress zstd frame: ", 0), 0u) << got.error().Message();
  }
}

TEST(FrameTest, DecompressRefusesPastTheLimit) {
  // 257 frames of 1 MiB of zeros each, none declaring its size: the decoder must stop by
  // counting what it has produced.
  const std::string zeros(1 << 20, '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // With the content size flag off, the frame header declares no size, as the assertion below
  // confirms. The decoder therefore cannot learn the output length from the header.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string frame(ZSTD_compressBound(zeros.size()), '\0');
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
  // With ZSTD_e_end, ZSTD_compressStream2 returns the number of bytes still to flush. The loop
  // ends at 0, once the whole frame is in `frame`, which was sized by ZSTD_compressBound.
  while (ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end) != 0) {
  }
  frame.resize(out.pos);
  ZSTD_freeCCtx(cctx);
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);

  std::string atLimit;
  // 256 frames of 1 MiB decode to exactly MaxDecompressedSize, which must still pass. A 257th
  // frame takes the output 1 MiB over, and the failure must name 268435456, which is 256 << 20.
  for (int i = 0; i < 256; ++i) atLimit += frame;
  auto got = Decompress(FlagCompressZstd, atLimit);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), MaxDecompressedSize);

  got = Decompress(FlagCompressZstd, atLimit + frame);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "decompress zstd frame: zstd: decoded size exceeds 268435456 bytes");
}

// declaringHeader: a 17-byte zstd body that declares 200 MiB of content and a window of
// 2^`windowLog` bytes, then holds one empty raw block that is not the last.
std::string declaringHeader(int windowLog) {
  std::string header = "\x28\xB5\x2F\xFD"s;          // magic number
  header += '\xC0';                                      // eight-byte content size, no single segment
  // The window descriptor keeps windowLog minus 10 in its top five bits. windowLog 27 gives 17 <<
  // 3 = 0x88, a 128 MiB window; windowLog 20 gives 0x50, a 1 MiB window.
  header += static_cast<char>((windowLog - 10) << 3);  // the window's exponent, no mantissa
  const uint64_t declared = uint64_t{200} << 20;
  // The declared 200 MiB goes in little-endian order, low byte first.
  for (int i = 0; i < 8; ++i) header += static_cast<char>((declared >> (8 * i)) & 0xFF);
  // With the last-block bit clear the frame never finishes, so decoding these 17 bytes ends in an
  // error rather than in output.
  header += "\x00\x00\x00"s;
  return header;
}

// A body that declares a 128 MiB window makes the decoder allocate that window; the pooled
// context must not keep it once the reply is done.
TEST(FrameTest, APooledContextDoesNotKeepALargeWindow) {
  const std::string header = declaringHeader(27);
  ASSERT_EQ(header.size(), 17u);

  // This body fails. The context it made grow must then be freed rather than pooled, so that the
  // pool stays within maxPooledZstdBytes (16 MiB).
  EXPECT_FALSE(Decompress(FlagCompressZstd, header));
  EXPECT_LE(zstdPooledBytes(), maxPooledZstdBytes);
  // The pool still serves.
  auto got = Decompress(FlagCompressZstd, zstdCompress("after"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "after");
}

#if !defined(__SANITIZE_ADDRESS__)
// A body of 17 bytes that declares 200 MiB: the output grows with what is decoded, so the
// decoder needs next to nothing, where making room for the declared size first took it all.
TEST(FrameTest, DecompressSpendsWhatThePeerSentNotWhatItDeclared) {
  // Only a 1 MiB window is declared, so a decoder whose output grows with what it decodes fits
  // easily under the limit below.
  const std::string header = declaringHeader(20);  // a 1 MiB window
  ASSERT_EQ(header.size(), 17u);
  ASSERT_EQ(ZSTD_getFrameContentSize(header.data(), header.size()), uint64_t{200} << 20);

  // The child caps its address space at its current size plus 64 MiB; the current size is read in
  // pages from the first field of /proc/self/statm. A 200 MiB reservation cannot fit under that
  // cap. The child exits 0 only on the cut-frame error, so a failed allocation or any other result
  // fails the test. Both child tests are left out under AddressSanitizer, whose own reservations
  // would break this limit and the peak reading below.
  EXPECT_EXIT(
      {
        // Room for the decoder's window, nowhere near the declared size.
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        statm >> pages;
        limit.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + (uint64_t{64} << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        auto got = Decompress(FlagCompressZstd, header);
        std::exit(!got && got.error().Message() == "decompress zstd frame: zstd: compressed data ends inside a frame" ? 0
                                                                                                                     : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// An 80 MiB body is held once while it is decoded: growing one text by doubling held 64 MiB
// beside its 64 MiB copy, and pieces kept by the allocator once copied held it twice.
TEST(FrameTest, DecompressHoldsTheBodyOnce) {
  // The child builds at least 80 MiB of decimal text from i * 7919 % 1000003. Once the inner scope
  // frees that text, only its zstd packing and a base-31 checksum remain. The child then decodes
  // and reads the peak resident size in KiB. Exit 2 means a failed or short result, 3 a checksum
  // mismatch, and 4 a peak above the body's size in KiB plus 16 * 1024 KiB.
  EXPECT_EXIT(
      {
        common::TuneAllocator();  // as toolrelay runs: freed memory stays for reuse
        std::string packed;
        uint64_t sum = 0;
        {
          std::string plain;
          for (uint64_t i = 0; plain.size() < (uint64_t{80} << 20); ++i) plain += std::to_string(i * 7919 % 1000003);
          for (unsigned char c : plain) sum = sum * 31 + c;
          packed = zstdCompress(plain);
        }
        const uint64_t before = testing::ResetPeak();
        auto got = Decompress(FlagCompressZstd, packed);
        const uint64_t peak = testing::ResidentKiB("VmHWM");
        if (!got || got->size() < (uint64_t{80} << 20)) std::exit(2);
        uint64_t check = 0;
        for (unsigned char c : *got) check = check * 31 + c;
        if (check != sum) std::exit(3);
        // The body, and room for the decoder's window and one step of the copy.
        std::exit(peak - before <= got->size() / 1024 + 16 * 1024 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace dhproto
