// Frames of the DataHost binary protocol: layout, option sections, error bodies, chunk joining
// and body decompression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace dhproto {

using common::Error;
using common::Result;

inline constexpr uint8_t FlagChunk = 0x04;         // one chunk of a reply; more follow
inline constexpr uint8_t FlagCrypto = 0x08;        // the payload is sealed
inline constexpr uint8_t FlagCompressMask = 0x30;  // the bits naming the body compression
inline constexpr uint8_t FlagCompressZstd = 0x10;

inline constexpr uint8_t TypeHandshake = 2;
inline constexpr uint8_t TypeInvoke = 5;
inline constexpr uint8_t TypeError = 21;

inline constexpr uint32_t MaxBodySize = 64u << 20;             // option length, payload, chunk offset
inline constexpr uint64_t MaxDecompressedSize = 256ull << 20;  // a decompressed body

inline constexpr uint64_t optionSectionInvoke = 5;
// Options in one frame: a reply carries at most its chunk offset and a few more.
inline constexpr size_t MaxFrameOptions = 256;
inline constexpr uint8_t invokeMessageProtobuf = 1;

extern const Error ErrFrameTooLarge;  // "frame body exceeds the maximum"
extern const Error ErrShortFrame;     // "frame ended early"
extern const Error ErrEOF;            // the byte stream ended where a frame could start
extern const Error ErrUnexpectedEOF;  // the byte stream ended inside a header number

// Options of a frame, ordered by key bytes (the order the writer emits them in).
using OptionTable = std::map<std::string, std::string>;

// A frame as read from the stream, payload still sealed when FlagCrypto is set.
struct WireFrame {
  uint8_t Flags = 0;
  uint8_t Type = 0;
  uint32_t Sequence = 0;
  uint32_t OptionLength = 0;
  std::string Payload;
};

// A frame after its payload was opened and its option section split off.
struct Frame {
  uint8_t Type = 0;
  uint8_t Flags = 0;
  uint32_t Sequence = 0;
  OptionTable Options;
  std::string Body;

  bool Chunked() const { return (Flags & FlagChunk) != 0; }
  uint8_t Compression() const { return Flags & FlagCompressMask; }
};

// Source is a byte stream: Read fills at least one byte of `dst` or fails (ErrEOF at the end).
class Source {
 public:
  virtual ~Source() = default;
  virtual Result<size_t> Read(char* dst, size_t n) = 0;
};

// BufferedReader reads a Source through a buffer; large reads bypass it.
class BufferedReader {
 public:
  explicit BufferedReader(Source& source, size_t size = 4096) : source_(source), buf_(size) {}

  [[nodiscard]] Result<uint8_t> ReadByte();
  // ReadSome: at least one and at most n bytes, whatever one read of the source gave.
  [[nodiscard]] Result<size_t> ReadSome(char* dst, size_t n);

 private:
  Source& source_;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;
};

// StringSource serves the bytes of a string, then ErrEOF; for parsing frames held in memory.
class StringSource : public Source {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  Result<size_t> Read(char* dst, size_t n) override;

 private:
  std::string_view data_;
};

// EncodeFrame writes flags, type, the three header varints and the payload; never fails.
// optionLength is that of the unsealed option section, also for a sealed payload.
std::string EncodeFrame(uint8_t flags, uint8_t frameType, uint32_t sequence, uint32_t optionLength,
                        std::string_view payload);
// encodeFrameHeader appends the header of a frame whose payload has `payloadLength` bytes.
void encodeFrameHeader(std::string& out, uint8_t flags, uint8_t frameType, uint32_t sequence, uint32_t optionLength,
                       uint64_t payloadLength);

// FrameProgress hears of a frame's bytes as they arrive: the header's, once it has been read,
// then each piece of the payload, with the frame's sequence number.
using FrameProgress = std::function<void(uint32_t sequence, size_t bytes)>;

// ReadWireFrame reads exactly one frame: the bare read error when the stream fails before the
// first byte, ErrShortFrame when it ends later, the header errors wrapped with their field, or
// "<ErrFrameTooLarge>: <length>" for a payload over MaxBodySize (refused before allocating).
[[nodiscard]] Result<WireFrame> ReadWireFrame(BufferedReader& reader, const FrameProgress& progress = nullptr);

// EncodeInvokeSection is the invoke record naming `function`, then the option map if any.
std::string EncodeInvokeSection(std::string_view function, const OptionTable& options = {});
// encodeOptionMap is nothing for no options, else kind 0 and the pairs in key order.
std::string encodeOptionMap(const OptionTable& options);
// DecodeOptionSection collects the pairs of every map record; malformed rest is dropped. More
// than MaxFrameOptions pairs are refused ("option section holds more than 256 options"): a
// 64 MiB section could otherwise hold millions of keys.
[[nodiscard]] Result<OptionTable> DecodeOptionSection(std::string_view raw);
// ParseErrorBody describes the station's error; it always yields an error.
Error ParseErrorBody(std::string_view body);

// Reassemble joins the bodies of a reply's frames, checking their chunk offsets and flags.
[[nodiscard]] Result<std::string> Reassemble(const std::vector<Frame>& frames);
// The same, taking the bodies out of `frames` as they are joined (a single frame's body is
// moved), so that a large reply is never held twice.
[[nodiscard]] Result<std::string> Reassemble(std::vector<Frame>&& frames);
// parseOffset reads a chunk offset option: decimal digits only, at most MaxBodySize.
[[nodiscard]] Result<uint64_t> parseOffset(std::string_view value);

// Decompress undoes the body compression named by `compression` (0 or Zstandard).
[[nodiscard]] Result<std::string> Decompress(uint8_t compression, std::string_view body);
// A pooled zstd context that a frame made hold more than this (its window buffer follows the
// window the frame declares, up to 128 MiB) is freed after the reply rather than kept.
inline constexpr size_t maxPooledZstdBytes = 16u << 20;
// zstdPooledBytes: what the idle pooled contexts hold in all (for tests).
size_t zstdPooledBytes();

// appendRawBytes appends a length-prefixed block (varint length, then the bytes).
void appendRawBytes(std::string& out, std::string_view bytes);

}  // namespace dhproto
