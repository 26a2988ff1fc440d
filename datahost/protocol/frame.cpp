#include "datahost/protocol/frame.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/memory.h"
#include "common/text.h"
#include "datahost/protocol/wire.h"

namespace dhproto {

const Error ErrFrameTooLarge("frame body exceeds the maximum");
const Error ErrShortFrame("frame ended early");
const Error ErrEOF("EOF");
const Error ErrUnexpectedEOF("unexpected EOF");

namespace {

constexpr std::string_view kOffsetKey = "@ChunkFileOffSet";
constexpr std::string_view kOffsetKeyPlain = "ChunkFileOffSet";

// Header numbers are strict: ten bytes at most and the tenth no larger than 1, so every value
// fits 64 bits; the end of the stream before the first byte stays the bare end of the stream.
Result<uint64_t> readHeaderVarint(BufferedReader& reader) {
  uint64_t value = 0;
  for (int i = 0;; ++i) {
    auto b = reader.ReadByte();
    if (!b) {
      if (i > 0 && common::Is(b.error(), ErrEOF)) return common::Fail(ErrUnexpectedEOF);
      return common::Fail(b.error());
    }
    if (i == 9 && *b > 1) return common::Fail("varint overflows a 64-bit integer");
    value |= static_cast<uint64_t>(*b & 0x7F) << (7 * i);
    if (*b < 0x80) return value;
  }
}

}  // namespace

Result<uint8_t> BufferedReader::ReadByte() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    end_ = TR_TRY(source_.Read(buf_.data(), buf_.size()));
  }
  return static_cast<uint8_t>(buf_[begin_++]);
}

Result<size_t> BufferedReader::ReadSome(char* dst, size_t n) {
  if (n == 0) return size_t{0};
  if (begin_ == end_) {
    if (n >= buf_.size()) return source_.Read(dst, n);
    begin_ = end_ = 0;
    end_ = TR_TRY(source_.Read(buf_.data(), buf_.size()));
  }
  const size_t take = std::min(n, end_ - begin_);
  std::memcpy(dst, buf_.data() + begin_, take);
  begin_ += take;
  return take;
}

Result<size_t> StringSource::Read(char* dst, size_t n) {
  if (data_.empty()) return common::Fail(ErrEOF);
  const size_t take = std::min(n, data_.size());
  std::memcpy(dst, data_.data(), take);
  data_.remove_prefix(take);
  return take;
}

void encodeFrameHeader(std::string& out, uint8_t flags, uint8_t frameType, uint32_t sequence, uint32_t optionLength,
                       uint64_t payloadLength) {
  out.push_back(static_cast<char>(flags));
  out.push_back(static_cast<char>(frameType));
  AppendVarint(out, sequence);
  AppendVarint(out, optionLength);
  AppendVarint(out, payloadLength);
}

std::string EncodeFrame(uint8_t flags, uint8_t frameType, uint32_t sequence, uint32_t optionLength,
                        std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 17);
  encodeFrameHeader(out, flags, frameType, sequence, optionLength, payload.size());
  out.append(payload);
  return out;
}

Result<WireFrame> ReadWireFrame(BufferedReader& reader, const FrameProgress& progress) {
  WireFrame frame;
  frame.Flags = TR_TRY(reader.ReadByte());
  auto type = reader.ReadByte();
  if (!type) return common::Fail(ErrShortFrame);
  frame.Type = *type;

  auto sequence = readHeaderVarint(reader);
  if (!sequence) return common::Fail(common::Errorf("read frame sequence: %w", sequence.error()));
  if (*sequence > UINT32_MAX) return common::Fail(common::Errorf("read frame sequence: %w", ErrShortFrame));
  frame.Sequence = static_cast<uint32_t>(*sequence);

  auto optionLength = readHeaderVarint(reader);
  if (!optionLength) return common::Fail(common::Errorf("read frame option length: %w", optionLength.error()));
  if (*optionLength > MaxBodySize)
    return common::Fail(common::Errorf("read frame option length: %w", ErrFrameTooLarge));
  frame.OptionLength = static_cast<uint32_t>(*optionLength);

  auto payloadLength = readHeaderVarint(reader);
  if (!payloadLength) return common::Fail(common::Errorf("read frame payload length: %w", payloadLength.error()));
  if (*payloadLength > MaxBodySize) return common::Fail(common::Errorf("%w: %d", ErrFrameTooLarge, *payloadLength));

  if (progress) {
    progress(frame.Sequence, 2 + VarintSize(*sequence) + VarintSize(*optionLength) + VarintSize(*payloadLength));
  }

  // The buffer grows as bytes arrive rather than at the announced length: a header that lies
  // about its length costs nothing until the bytes are really there.
  const auto length = static_cast<size_t>(*payloadLength);
  size_t step = 64 << 10;  // doubles up to 4 MiB, so a short stream fills little
  size_t filled = 0;
  while (filled < length) {
    if (filled == frame.Payload.size()) {
      frame.Payload.resize(filled + std::min(step, length - filled));
      step = std::min<size_t>(step * 2, 4 << 20);
    }
    auto got = reader.ReadSome(frame.Payload.data() + filled, frame.Payload.size() - filled);
    if (!got) return common::Fail(ErrShortFrame);
    filled += *got;
    if (progress) progress(frame.Sequence, *got);
  }
  return frame;
}

void appendRawBytes(std::string& out, std::string_view bytes) {
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

std::string encodeOptionMap(const OptionTable& options) {
  if (options.empty()) return {};
  std::string pairs;
  for (const auto& [key, value] : options) {
    appendRawBytes(pairs, key);
    appendRawBytes(pairs, value);
  }
  std::string out(1, '\0');
  appendRawBytes(out, pairs);
  return out;
}

std::string EncodeInvokeSection(std::string_view function, const OptionTable& options) {
  std::string record(1, static_cast<char>(invokeMessageProtobuf));
  appendRawBytes(record, function);
  record.push_back('\0');
  std::string out;
  AppendVarint(out, optionSectionInvoke);
  appendRawBytes(out, record);
  out += encodeOptionMap(options);
  return out;
}

Result<OptionTable> DecodeOptionSection(std::string_view raw) {
  OptionTable options;
  size_t pairsRead = 0;
  Reader r(raw);
  while (!r.Done()) {
    auto kind = r.Varint();
    if (!kind) break;
    auto block = r.Bytes();
    if (!block) break;
    if (*kind != 0 && *kind != 1) continue;
    Reader pairs(*block);
    while (!pairs.Done()) {
      auto key = pairs.Bytes();
      auto value = pairs.Bytes();
      if (!key || !value) break;
      if (++pairsRead > MaxFrameOptions) {
        return common::Fail(common::Errorf("option section holds more than %d options", MaxFrameOptions));
      }
      options.insert_or_assign(std::string(*key), std::string(*value));
    }
  }
  return options;
}

Error ParseErrorBody(std::string_view body) {
  // Every item is optional: a short body still names what it carries. The station's own texts
  // are cut to a few KiB: a body may hold up to 256 MiB of them once decompressed.
  Reader r(body);
  const uint64_t errorType = r.Varint().value_or(0);
  const uint64_t code = r.Varint().value_or(0);
  const std::string_view message = r.Bytes().value_or(std::string_view());
  const std::string_view source = r.Bytes().value_or(std::string_view());
  return common::Errorf("station error type %d code %d from %s: %s",
                        static_cast<int32_t>(static_cast<uint32_t>(errorType)),
                        static_cast<int32_t>(static_cast<uint32_t>(code)), common::CutPeerText(source),
                        message.empty() ? std::string("remote error") : common::CutPeerText(message));
}

Result<uint64_t> parseOffset(std::string_view value) {
  if (value.empty()) return common::Fail(common::Errorf("%s is empty", kOffsetKey));
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') {
      return common::Fail(common::Errorf("%s %q is not a number", kOffsetKey, common::CutPeerText(value)));
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > MaxBodySize) {
      return common::Fail(
          common::Errorf("%s %q exceeds the maximum body size", kOffsetKey, common::CutPeerText(value)));
    }
  }
  return n;
}

namespace {

const std::string* chunkOffset(const Frame& frame) {
  for (std::string_view key : {kOffsetKey, kOffsetKeyPlain}) {
    auto it = frame.Options.find(std::string(key));
    if (it != frame.Options.end()) return &it->second;
  }
  return nullptr;
}

}  // namespace

namespace {

// join is Reassemble over frames it may only read, or take the bodies out of.
template <class Frames>
Result<std::string> join(Frames& frames) {
  constexpr bool kTake = !std::is_const_v<Frames>;
  if (frames.empty()) return common::Fail("no frames to reassemble");
  if (frames.size() == 1) {
    if (frames[0].Chunked())
      return common::Fail("the last frame is still marked as continuing; the transfer is incomplete");
    if constexpr (kTake) {
      return std::move(frames[0].Body);
    } else {
      return frames[0].Body;
    }
  }
  size_t total = 0;
  for (const Frame& f : frames) total += f.Body.size();
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < frames.size(); ++i) {
    auto& frame = frames[i];
    if (i > 0) {
      if (const std::string* declared = chunkOffset(frame)) {
        auto offset = parseOffset(*declared);
        if (!offset) return common::Fail(common::Errorf("chunk %d: %w", i, offset.error()));
        if (*offset != out.size()) {
          return common::Fail(
              common::Errorf("chunk %d starts at %d but %d bytes have arrived", i, *offset, out.size()));
        }
      }
    }
    out += frame.Body;
    if constexpr (kTake) std::string().swap(frame.Body);
    if (i + 1 < frames.size() && !frame.Chunked()) {
      return common::Fail(common::Errorf("frame %d is not marked as continuing but more follow", i));
    }
  }
  if (frames.back().Chunked())
    return common::Fail("the last frame is still marked as continuing; the transfer is incomplete");
  return out;
}

}  // namespace

Result<std::string> Reassemble(const std::vector<Frame>& frames) { return join(frames); }

Result<std::string> Reassemble(std::vector<Frame>&& frames) { return join(frames); }

namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

// The size of the pieces a large body is decoded into.
constexpr size_t kPieceBytes = 8u << 20;

// The shared decoder: made once per process; its contexts are lent to one call at a time, so
// concurrent sessions decode side by side without making a context per reply.
class ZstdDecoder {
 public:
  static Result<ZstdDecoder*> Make() {
    auto d = std::make_unique<ZstdDecoder>();
    DCtxPtr first(ZSTD_createDCtx());
    if (!first) return common::Fail("zstd: cannot create a decompression context");
    d->idle_.push_back(std::move(first));
    return d.release();
  }

  Result<std::string> Decode(std::string_view body) {
    DCtxPtr ctx = borrow();
    if (!ctx) return common::Fail("zstd: cannot create a decompression context");
    auto out = decodeWith(ctx.get(), body);
    giveBack(std::move(ctx));
    return out;
  }

  size_t pooledBytes() {
    std::lock_guard lock(mu_);
    size_t total = 0;
    for (const DCtxPtr& ctx : idle_) total += ZSTD_sizeof_DCtx(ctx.get());
    return total;
  }

 private:
  DCtxPtr borrow() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        DCtxPtr ctx = std::move(idle_.back());
        idle_.pop_back();
        return ctx;
      }
    }
    return DCtxPtr(ZSTD_createDCtx());
  }

  void giveBack(DCtxPtr ctx) {
    // A 17-byte frame may declare a 128 MiB window; a context keeping that buffer would hold it
    // for the life of the process. Contexts of ordinary replies stay small and are kept.
    if (ZSTD_sizeof_DCtx(ctx.get()) > maxPooledZstdBytes) return;
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(ctx));
  }

  static Result<std::string> decodeWith(ZSTD_DCtx* ctx, std::string_view body) {
    if (body.empty()) return std::string();
    ZSTD_DCtx_reset(ctx, ZSTD_reset_session_and_parameters);
    // The output grows with what is really decoded: the size a frame declares is the peer's
    // word, and reserving it up front would let 17 bytes claim 256 MiB. A declaration above
    // the limit is refused at once all the same.
    const unsigned long long declared = ZSTD_getFrameContentSize(body.data(), body.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared > MaxDecompressedSize) {
      return tooLarge();
    }
    // It is decoded into pieces of a fixed size and then joined, each piece let go as it is
    // copied: one text grown by doubling would hold its old block beside the copy, twice the
    // body for one just past a power of two. A piece's room is not filled first: only what the
    // decoder writes is touched, so a body costs the memory it takes, not the room made for it.
    std::vector<std::string> pieces;
    ZSTD_inBuffer in{body.data(), body.size(), 0};
    size_t produced = 0;  // in all pieces
    size_t filled = 0;    // in the last one
    for (;;) {
      if (pieces.empty() || filled == pieces.back().size()) {
        // One byte past the limit is room enough to see that a body goes over it.
        const size_t room = std::min<size_t>(pieces.empty() ? ZSTD_DStreamOutSize() : kPieceBytes,
                                             MaxDecompressedSize + 1 - produced);
        pieces.emplace_back().resize_and_overwrite(room, [](char*, size_t n) { return n; });
        filled = 0;
      }
      std::string& piece = pieces.back();
      ZSTD_outBuffer dst{piece.data(), piece.size(), filled};
      const size_t ret = ZSTD_decompressStream(ctx, &dst, &in);
      if (ZSTD_isError(ret)) return common::Fail(std::string("zstd: ") + ZSTD_getErrorName(ret));
      produced += dst.pos - filled;
      filled = dst.pos;
      if (produced > MaxDecompressedSize) return tooLarge();
      if (in.pos == in.size) {
        if (ret == 0) break;  // the last frame is complete
        // With output room left and no input, the decoder is waiting for bytes that never come.
        if (dst.pos < dst.size) return common::Fail("zstd: compressed data ends inside a frame");
      }
    }
    pieces.back().resize(filled);
    if (pieces.size() == 1) return std::move(pieces.front());
    // Each piece's pages go back as they are copied, so the two overlap by a step at most.
    constexpr size_t kStep = 1u << 20;
    std::string out;
    out.resize_and_overwrite(produced, [&](char* at, size_t n) {
      for (std::string& piece : pieces) {
        for (size_t from = 0; from < piece.size(); from += kStep) {
          const size_t len = std::min(kStep, piece.size() - from);
          at = std::copy_n(piece.data() + from, len, at);
          common::ReleasePages(piece.data() + from, len);
        }
        std::string().swap(piece);
      }
      return n;
    });
    return out;
  }

  static std::unexpected<Error> tooLarge() {
    return common::Fail(common::Errorf("zstd: decoded size exceeds %d bytes", MaxDecompressedSize));
  }

  std::mutex mu_;
  std::vector<DCtxPtr> idle_;
};

Result<ZstdDecoder*> zstdDecoder() {
  // Made on first use, once; a failure is remembered rather than retried.
  static const Result<ZstdDecoder*> decoder = ZstdDecoder::Make();
  return decoder;
}

}  // namespace

size_t zstdPooledBytes() {
  auto decoder = zstdDecoder();
  return decoder ? (*decoder)->pooledBytes() : 0;
}

Result<std::string> Decompress(uint8_t compression, std::string_view body) {
  if (compression == 0) return std::string(body);
  if (compression == FlagCompressZstd) {
    ZstdDecoder* decoder = TR_TRY(zstdDecoder());
    auto out = decoder->Decode(body);
    if (!out) return common::Fail(common::Errorf("decompress zstd frame: %w", out.error()));
    return out;
  }
  return common::Fail(common::Errorf("frame uses compression %#x, which this build does not implement", compression));
}

}  // namespace dhproto
