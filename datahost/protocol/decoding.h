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

// ReplyBudget is the most one reply may make its decoder build: rows (messages appended to a
// list, nested ones included), elements (the values of a column or a packed run) and groups (the
// day or security groups that hold the rows of "m" and "rd"). Where the request bounds the reply
// the caller sizes the budget from it (BarsBudget, MinuteBudget, RealDataBudget); the other
// replies have fixed budgets below. Past a budget the reply is refused: a few KiB of zstd can
// otherwise unpack into millions of records.
struct ReplyBudget {
  std::string_view what;  // the reply's name in messages
  uint64_t rows = 0;
  uint64_t elements = 0;
  uint64_t groups = 0;
  const char* groupUnit = "groups";  // what a group is, in messages
  uint64_t groupRows = 0;            // rows one group may hold; 0: no bound of its own
};

// Rows of a reply bounded by its request: at most 2048 trades, one day's auction and price
// levels, 127 days of capital flow, one row per security of a market for the rankings.
inline constexpr uint64_t maxRequestedRows = 65536;
// Values of the column replies: what 4 MiB of JSON could carry at two bytes a value.
inline constexpr uint64_t maxReplyElements = 2097152;
// The most securities a block holds: the whole A-share market (about 5,500) several times over.
inline constexpr uint64_t maxBlockMembers = 20000;
// The longest trading day in minutes, with its opening point: a market open round the clock.
inline constexpr uint64_t maxDayMinutes = 24 * 60 + 1;

// BarsBudget: the bars asked for, and as many again for the live list beside them.
constexpr ReplyBudget BarsBudget(uint32_t count) { return {"bars", 2 * uint64_t{count}}; }
// MinuteBudget: the days asked for plus the live part, one of them possibly in both parts, and
// each at most the longest trading day of entries.
constexpr ReplyBudget MinuteBudget(uint32_t days) {
  const uint64_t groups = uint64_t{days} + 2;
  return {"minute", groups * maxDayMinutes, 0, groups, "days", maxDayMinutes};
}
// RealDataBudget: every member of the largest block, each with at most one bar a minute over
// `minutes`, the minutes between the request's begin and end (a daily request: one day's
// worth). A reply that large is bounded in the end by MaxDecompressedSize.
constexpr ReplyBudget RealDataBudget(uint64_t minutes) {
  return {"real data", maxBlockMembers * (minutes + 1), 0, maxBlockMembers, "securities", minutes + 1};
}
// realDataMinutes: the whole minutes from begin to end (milliseconds, end excluded), rounded up.
constexpr uint64_t realDataMinutes(int64_t beginMs, int64_t endMs) {
  if (endMs <= beginMs) return 0;
  return (static_cast<uint64_t>(endMs) - static_cast<uint64_t>(beginMs) + 59999) / 60000;
}

// DecodeMeter counts what the decoding of one reply builds against its budget, and looks at the
// call's context every few thousand steps, so that no reply decodes past the call's deadline.
// Over either it fails: "<ErrReplyBudget>: <what> reply holds more than <n> rows" (or values,
// or the budget's groups), or the context's own error.
class DecodeMeter {
 public:
  DecodeMeter(const ReplyBudget& budget, const common::Context* ctx) : budget_(budget), pacer_(ctx) {}

  [[nodiscard]] common::Result<void> Rows(uint64_t n = 1) { return take(rows_, n, budget_.rows, "rows"); }
  [[nodiscard]] common::Result<void> Elements(uint64_t n = 1) {
    return take(elements_, n, budget_.elements, "values");
  }
  [[nodiscard]] common::Result<void> Groups(uint64_t n = 1) {
    return take(groups_, n, budget_.groups, budget_.groupUnit);
  }
  // GroupRows checks the `n` rows one group holds so far: "<ErrReplyBudget>: <what> reply
  // holds more than <n> rows in one of its <groups>".
  [[nodiscard]] common::Result<void> GroupRows(uint64_t n) const {
    if (budget_.groupRows == 0 || n <= budget_.groupRows) return {};
    return common::Fail(common::Errorf("%w: %s reply holds more than %d rows in one of its %s", ErrReplyBudget,
                                       budget_.what, budget_.groupRows, budget_.groupUnit));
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
  uint64_t groups_ = 0;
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

// appendMessage: when the tag is `number` with wire type 2, counts one row (or, with `group`
// set, one group) on `meter`, decodes its message with `decode` and appends the result to `list`.
template <class Entry, class Decode>
common::Result<bool> appendMessage(const FieldTag& tag, Reader& r, int64_t number, std::vector<Entry>& list,
                                   DecodeMeter& meter, Decode&& decode, bool group = false) {
  if (tag.number != number || tag.wire != WireBytes) return false;
  TR_TRY(group ? meter.Groups() : meter.Rows());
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

// TwoParts: the body shape of "k" and "m", a historical and a live list of items, each with its
// price precision; the Has flags record whether each precision field occurred at all.
template <class Item>
struct TwoParts {
  std::vector<Item> Historical;
  uint32_t HistoricalScale = 0;
  bool HasHistoricalScale = false;
  std::vector<Item> Live;
  uint32_t LiveScale = 0;
  bool HasLiveScale = false;
  bool operator==(const TwoParts&) const = default;
};

// decodeTwoParts reads the body shape of "k" and "m": the historical items in field 1 with
// their precision in 2, the live items in 3 with theirs in 4; each part then passes
// requireScale under its name.
// With `groups` set the items are groups on the meter (the days of "m"), else rows.
template <class Reply, class Decode>
common::Result<Reply> decodeTwoParts(std::string_view body, DecodeMeter& meter, Decode&& decode,
                                     std::string_view historyName, std::string_view liveName, bool groups = false) {
  Reply out;
  TR_TRY(forEachField(body, [&](const FieldTag& tag, Reader& r) -> common::Result<bool> {
    if (TR_TRY(appendMessage(tag, r, 1, out.Historical, meter, decode, groups))) return true;
    if (TR_TRY(appendMessage(tag, r, 3, out.Live, meter, decode, groups))) return true;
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
