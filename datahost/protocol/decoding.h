// Helpers shared by the reply decoders: integer narrowing, instant limits and error wrapping.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/format.h"
#include "common/instant.h"
#include "datahost/protocol/wire.h"

namespace dhproto {

// ErrReplyBudget: a reply would make its decoder build more rows or values than a real reply of
// its kind holds (see ReplyBudget).
extern const common::Error ErrReplyBudget;  // "reply exceeds what a real reply holds"

// ReplyBudget is the most one reply of a kind may make its decoder build: rows (messages appended
// to a list, nested ones included) and elements (the values of a column or a packed run). The
// HTTP face reads at most 4 MiB of JSON, so a real reply carries at most about 2 million values
// (two bytes each) and far fewer rows; the binary face carries the same data. Past a budget the
// reply is refused: a few KiB of zstd can otherwise unpack into millions of empty records.
struct ReplyBudget {
  std::string_view what;  // the reply's name in messages
  uint64_t rows = 0;
  uint64_t elements = 0;
};

// Rows of a reply bounded by its request: at most 1024 bars, 2048 trades, one day's auction and
// price levels, 127 days of capital flow, one row per security of a market for the rankings.
inline constexpr uint64_t maxRequestedRows = 65536;
// Rows of a reply whose length the request leaves open (minute days, a block's real data): what
// 4 MiB of JSON could carry at 16 bytes a row.
inline constexpr uint64_t maxOpenRows = 262144;
// Values of the column replies: what 4 MiB of JSON could carry at two bytes a value.
inline constexpr uint64_t maxReplyElements = 2097152;

// DecodeMeter counts what the decoding of one reply builds against its budget, and looks at the
// call's context every few thousand steps, so that no reply decodes past the call's deadline.
// Over either it fails: "<ErrReplyBudget>: <what> reply holds more than <n> rows" (or values),
// or the context's own error.
class DecodeMeter {
 public:
  DecodeMeter(const ReplyBudget& budget, const common::Context* ctx) : budget_(budget), pacer_(ctx) {}

  [[nodiscard]] common::Result<void> Rows(uint64_t n = 1) { return take(rows_, n, budget_.rows, "rows"); }
  [[nodiscard]] common::Result<void> Elements(uint64_t n = 1) {
    return take(elements_, n, budget_.elements, "values");
  }

 private:
  common::Result<void> take(uint64_t& used, uint64_t n, uint64_t limit, const char* unit) {
    if (n > limit - std::min(used, limit)) {
      return common::Fail(
          common::Errorf("%w: %s reply holds more than %d %s", ErrReplyBudget, budget_.what, limit, unit));
    }
    used += n;
    return pacer_.Step();
  }

  const ReplyBudget budget_;
  common::ContextPacer pacer_;
  uint64_t rows_ = 0;
  uint64_t elements_ = 0;
};

// Varints carry the 64-bit pattern of the value; a signed field reads it as two's complement
// (the station never uses the zigzag form) and a narrower field keeps the low bits.
inline int64_t readSigned(uint64_t v) { return static_cast<int64_t>(v); }
inline uint32_t lowUint32(uint64_t v) { return static_cast<uint32_t>(v); }
inline int32_t lowInt32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline float floatBits(uint32_t v) { return std::bit_cast<float>(v); }

// checkInstant refuses a time stamp held in an unsigned field that no instant up to the year
// 9999 can take ("<what> <value> lies past the year 9999"). Station stamps below 10^10 are
// seconds, all of them before 2287, and from there on milliseconds, so the milliseconds'
// bound serves both readings. The field is unsigned: a value with its top bit set is a very
// late time, not a negative one.
inline common::Result<void> checkInstant(std::string_view what, uint64_t value) {
  TR_TRY(common::UnixMilliInRange(what, value));
  return {};
}

// checkSignedSeconds refuses Unix seconds in a signed field outside the years 1 to 9999.
inline common::Result<void> checkSignedSeconds(std::string_view what, int64_t value) {
  TR_TRY(common::UnixInRange(what, value));
  return {};
}

// forEachField walks the fields of one message the way every decoder reads: `handle(tag, r)`
// reads a field it knows and answers true; a field it leaves is skipped by its wire type; the
// first error ends the walk. With `wrap` set (a format such as "bar field %d: %w"), an error in
// a field's value or its skip comes back wrapped with the field number; one in a tag never is.
template <class Handle>
common::Result<void> forEachField(std::string_view message, Handle&& handle, const char* wrap = nullptr) {
  Reader r(message);
  while (!r.Done()) {
    const FieldTag tag = TR_TRY(r.Field());
    common::Result<bool> known = handle(tag, r);
    common::Result<void> step;
    if (!known) {
      step = std::unexpected(std::move(known).error());
    } else if (!*known) {
      step = r.Skip(tag.wire);
    }
    if (!step) return common::Fail(wrap ? common::Errorf(wrap, tag.number, step.error()) : step.error());
  }
  return {};
}

// appendMessage: when the tag is `number` with wire type 2, counts one row on `meter`, decodes
// its message with `decode` and appends the result to `list`.
template <class Entry, class Decode>
common::Result<bool> appendMessage(const FieldTag& tag, Reader& r, int64_t number, std::vector<Entry>& list,
                                   DecodeMeter& meter, Decode&& decode) {
  if (tag.number != number || tag.wire != WireBytes) return false;
  TR_TRY(meter.Rows());
  list.push_back(TR_TRY(decode(TR_TRY(r.Bytes()))));
  return true;
}

// scaleField: when the tag is `number` as a varint, stores the price precision and notes that
// it occurred; the last one wins.
inline common::Result<bool> scaleField(const FieldTag& tag, Reader& r, int64_t number, uint32_t& scale, bool& saw) {
  if (tag.number != number || tag.wire != WireVarint) return false;
  scale = lowUint32(TR_TRY(r.Varint()));
  saw = true;
  return true;
}

// requireScale is the price-precision rule: a part without rows passes whatever its scale; a
// part with rows needs a precision field ("<what> carries <n> rows but no price precision;
// refusing to assume 0") of at most 8 ("<what> reports an implausible price precision <n>").
[[nodiscard]] common::Result<void> requireScale(std::string_view what, size_t rows, bool saw, uint32_t scale);

// decodeTwoParts reads the body shape of "k" and "m": the historical items in field 1 with
// their precision in 2, the live items in 3 with theirs in 4; each part then passes
// requireScale under its name.
template <class Reply, class Decode>
common::Result<Reply> decodeTwoParts(std::string_view body, DecodeMeter& meter, Decode&& decode,
                                     std::string_view historyName, std::string_view liveName) {
  Reply out;
  TR_TRY(forEachField(body, [&](const FieldTag& tag, Reader& r) -> common::Result<bool> {
    if (TR_TRY(appendMessage(tag, r, 1, out.Historical, meter, decode))) return true;
    if (TR_TRY(appendMessage(tag, r, 3, out.Live, meter, decode))) return true;
    if (TR_TRY(scaleField(tag, r, 2, out.HistoricalScale, out.HasHistoricalScale))) return true;
    return scaleField(tag, r, 4, out.LiveScale, out.HasLiveScale);
  }));
  TR_TRY(requireScale(historyName, out.Historical.size(), out.HasHistoricalScale, out.HistoricalScale));
  TR_TRY(requireScale(liveName, out.Live.size(), out.HasLiveScale, out.LiveScale));
  return out;
}

// wrongForm refuses a field of an entry message that is read by number alone when its tag
// declares another form than the one the number is read in: reading it anyway would take a
// length or the next tags for the value.
inline common::Error wrongForm(std::string_view what, int64_t number, int64_t wire) {
  return common::Errorf("%s field %d: %w: %d", what, number, ErrUnsupportedWireType, wire);
}

// entryVarint reads a listed field of an entry message, whose numbers each have one form, as a
// varint; another form is refused (see wrongForm).
inline common::Result<uint64_t> entryVarint(std::string_view what, const FieldTag& tag, Reader& r) {
  if (tag.wire != WireVarint) return common::Fail(wrongForm(what, tag.number, tag.wire));
  return r.Varint();
}

}  // namespace dhproto

// DH_TRY_FIELD(expr, format, number): as TR_TRY, but a failure comes back as
// Errorf(format, number, cause), for the decoders that name the field a value failed in.
#define DH_TRY_FIELD(expr, format, number)                                                               \
  ({                                                                                                     \
    auto dh_try_result_ = (expr);                                                                        \
    if (!dh_try_result_) return std::unexpected(common::Errorf(format, number, dh_try_result_.error())); \
    std::move(dh_try_result_).value();                                                                   \
  })
