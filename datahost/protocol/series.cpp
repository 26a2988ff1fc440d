/*
 * Decodes the auction, minute, trade-detail and price-distribution replies into the structs of
 * series.h. The auction, trade and price-level replies walk their top-level fields with
 * forEachField. Each entry is counted on a DecodeMeter and decoded by its own entry decoder, and
 * requireScale checks the price precision once the body is fully read. Minute replies take two
 * passes: IndexMinuteResponse meters and indexes the day groups with their entries still encoded.
 * DecodeMinuteResponse, or a caller, then decodes each group with ForEachMinuteEntry. The entry
 * decoders share one rule: a listed field number in another wire form is refused, and an unlisted
 * number is skipped.
 */
#include "datahost/protocol/series.h"

#include "datahost/protocol/decoding.h"

namespace dhproto {

using common::Errorf;
using common::Fail;

const Error ErrReplyBudget("reply exceeds what a real reply holds");

namespace {

// More decimals than this no station price has; a larger value is a corrupt reply.
constexpr uint32_t kMaxScale = 8;

// Entry messages are read by field number: every listed number has one form, and a listed
// number sent in another form is refused rather than misread (see wrongForm).

Result<AuctionEntry> decodeAuctionEntry(std::string_view entry) {
  AuctionEntry e;
  // The lambda returns true for a field it consumed and false for one forEachField should skip; an
  // error ends the whole walk.
  TR_TRY(forEachField(entry, [&e](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number < 1 || tag.number > 5) return false;
    // entryVarint refuses a listed number sent in a non-varint form and names the field, e.g.
    // field 2 as bytes fails with "auction entry field 2: unsupported protobuf wire type: 2".
    const uint64_t v = TR_TRY(entryVarint("auction entry", tag, r));
    switch (tag.number) {
      case 1: e.TimeMillis = v; break;
      // lowInt32 keeps only the low 32 bits: a varint of 2^32 + 5 yields 5, and the ten-byte
      // encoding of -1 yields -1.
      case 2: e.Price = lowInt32(v); break;
      case 3: e.Volume = v; break;
      case 4: e.BuyRemain = v; break;
      default: e.SellRemain = v; break;
    }
    return true;
  }));
  // Checked after the walk, so a repeated time is judged by its last value; 253402300800000 ms
  // lies past the year 9999 and fails.
  TR_TRY(checkInstant("auction time", e.TimeMillis));
  return e;
}

Result<MinuteEntry> decodeMinuteEntry(std::string_view entry) {
  MinuteEntry e;
  TR_TRY(forEachField(entry, [&e](const FieldTag& tag, Reader& r) -> Result<bool> {
    // Field 5 is the one fixed32 field; its four bytes are a float's bit pattern (00 00 48 41
    // gives 12.5), and sent as a varint it is refused.
    if (tag.number == 5) {
      if (tag.wire != WireFixed32) return Fail(wrongForm("minute entry", tag.number, tag.wire));
      e.AveragePrice = floatBits(TR_TRY(r.Fixed32()));
      return true;
    }
    // Field 10 is unlisted and skipped; with 5 handled above and 10 excluded, the default case
    // below can only be field 11.
    if (tag.number < 1 || tag.number > 11 || tag.number == 10) return false;
    const uint64_t v = TR_TRY(entryVarint("minute entry", tag, r));
    switch (tag.number) {
      case 1: e.TimeSeconds = v; break;
      case 2: e.Now = lowInt32(v); break;
      case 3: e.Volume = v; break;
      case 4: e.Money = readSigned(v); break;
      case 6: e.NumTrades = lowUint32(v); break;
      case 7: e.BuyVolume = v; break;
      case 8: e.SellVolume = v; break;
      case 9: e.IOPV = lowInt32(v); break;
      default: e.OpenInterest = v; break;
    }
    return true;
  }));
  // A minute entry must carry a nonzero time, so an entry that omits field 1 or sends 0 fails
  // before the range check.
  if (e.TimeSeconds == 0) return Fail("minute entry carries no time");
  TR_TRY(checkInstant("minute time", e.TimeSeconds));
  return e;
}

// indexMinuteDay reads a day group's trading day and previous close and counts its entries on
// the meter, leaving them encoded.
Result<MinuteGroup> indexMinuteDay(std::string_view day, DecodeMeter& meter) {
  // Message is a view into `day`, so the group stays valid only while the reply body it points
  // into is alive.
  MinuteGroup g{.Message = day};
  TR_TRY(forEachField(day, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number == 1 && tag.wire == WireBytes) {
      // Each entry is charged on the meter before its bytes are read, and GroupRows gets the
      // running count (1, 2, 3...), so the budget can stop the walk partway through a group.
      TR_TRY(meter.Rows());
      TR_TRY(r.Bytes());
      TR_TRY(meter.GroupRows(++g.Entries));
      return true;
    }
    // Unlike the entry decoders, a field in an unexpected form is skipped here rather than
    // refused: field 1 as a varint, field 2 as bytes, and field 3 or any other number are all
    // ignored.
    if (tag.wire != WireVarint || (tag.number != 2 && tag.number != 4)) return false;
    const uint64_t v = TR_TRY(r.Varint());
    if (tag.number == 2) {
      g.TradingDay = v;
    } else {
      // Varint fe ff ff ff 0f is 0xFFFFFFFE, whose low 32 bits read as int32 give -2.
      g.PrevClose = lowInt32(v);
    }
    return true;
  }));
  // A trading day of 0, whether absent or sent as 0, is refused only when the group holds entries;
  // an empty group passes with day 0.
  if (g.Entries > 0 && g.TradingDay == 0) return Fail("minute group carries data but no trading day");
  return g;
}

Result<TradeEntry> decodeTradeEntry(std::string_view entry) {
  TradeEntry e;
  TR_TRY(forEachField(entry, [&e](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number == 9) {
      if (tag.wire != WireBytes) return Fail(wrongForm("trade entry", tag.number, tag.wire));
      // The nested bytes are decoded as a whole snapshot reply, and its error is wrapped with %w
      // so the cause stays matchable, e.g. "trade entry snapshot: snapshot field 3: ...".
      auto snapshot = DecodeSnapshotResponse(TR_TRY(r.Bytes()));
      if (!snapshot) return Fail(Errorf("trade entry snapshot: %w", snapshot.error()));
      e.Snapshot = std::move(*snapshot);
      // HasSnapshot is set only here, so an entry without field 9 keeps it false and Snapshot
      // empty.
      e.HasSnapshot = true;
      return true;
    }
    if (tag.number < 1 || tag.number > 8) return false;
    const uint64_t v = TR_TRY(entryVarint("trade entry", tag, r));
    switch (tag.number) {
      case 1: e.TimeMillis = v; break;
      case 2: e.Price = lowInt32(v); break;
      case 3: e.Volume = readSigned(v); break;
      case 4: e.NumTrades = v; break;
      case 5: e.Money = readSigned(v); break;
      case 6: e.Direction = lowUint32(v); break;
      case 7: e.InterestDiff = readSigned(v); break;
      default: e.IOPV = lowInt32(v); break;
    }
    return true;
  }));
  TR_TRY(checkInstant("trade time", e.TimeMillis));
  return e;
}

Result<PriceLevel> decodePriceLevel(std::string_view level) {
  PriceLevel l;
  TR_TRY(forEachField(level, [&l](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number < 1 || tag.number > 6) return false;
    const uint64_t v = TR_TRY(entryVarint("price level", tag, r));
    switch (tag.number) {
      case 1: l.Price = lowInt32(v); break;
      case 2: l.BuyVolume = v; break;
      case 3: l.SellVolume = v; break;
      case 4: l.UnknownVolume = v; break;
      case 5: l.Money = readSigned(v); break;
      default: l.IOPV = lowInt32(v); break;
    }
    return true;
  }));
  return l;
}

// decodeScaledList reads the body shape of "a" and "p" (entries in field 1, their precision in
// field 2) and applies the precision rule under `what`.
template <class Reply, class Entry, class Decode>
Result<Reply> decodeScaledList(std::string_view body, std::vector<Entry> Reply::*entries, Decode&& decode,
                               std::string_view what, const common::Context* ctx) {
  DecodeMeter meter({what, maxRequestedRows, 0}, ctx);
  Reply out;
  TR_TRY(forEachField(body, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    // appendMessage returns true once it has taken field 1 as an entry; anything else falls to
    // scaleField, whose false lets forEachField skip the field, so a precision sent as fixed32 is
    // not counted as present.
    if (TR_TRY(appendMessage(tag, r, 1, out.*entries, meter, decode))) return true;
    return scaleField(tag, r, 2, out.Scale, out.HasScale);
  }));
  // Checked after the whole body, so a precision sent after the entries still counts, and a
  // repeated precision is judged by its last value.
  TR_TRY(requireScale(what, (out.*entries).size(), out.HasScale, out.Scale));
  return out;
}

}  // namespace

Result<void> requireScale(std::string_view what, size_t rows, bool saw, uint32_t scale) {
  // An empty list passes whatever precision came, none or even 9, and the value is kept as sent.
  if (rows == 0) return {};
  if (!saw) return Fail(Errorf("%s carries %d rows but no price precision; refusing to assume 0", what, rows));
  // With rows, 0 to 8 passes and 9 fails; an explicit 0 sets `saw`, so it is accepted where an
  // absent precision is refused.
  if (scale > kMaxScale) return Fail(Errorf("%s reports an implausible price precision %d", what, scale));
  return {};
}

Result<Auction> DecodeAuctionResponse(std::string_view body, const common::Context* ctx) {
  return decodeScaledList(body, &Auction::Entries, decodeAuctionEntry, "auction", ctx);
}

Result<PriceDistribution> DecodePriceDistResponse(std::string_view body, const common::Context* ctx) {
  return decodeScaledList(body, &PriceDistribution::Levels, decodePriceLevel, "price distribution", ctx);
}

Result<MinuteIndex> IndexMinuteResponse(std::string_view body, const common::Context* ctx, const ReplyBudget& budget) {
  DecodeMeter meter(budget, ctx);
  // The day decoder and decodeTwoParts share one meter, so entry rows and day groups of both parts
  // are counted on the same meter.
  auto day = [&meter](std::string_view message) { return indexMinuteDay(message, meter); };
  // The part names label each part's errors, as in "minute live reports an implausible price
  // precision 10".
  return decodeTwoParts<MinuteIndex>(body, meter, day, "minute history", "minute live", true);
}

Result<void> ForEachMinuteEntry(std::string_view group, const std::function<Result<void>(const MinuteEntry&)>& each) {
  return forEachField(group, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    // Only field 1 in bytes form is an entry; the trading day and previous close were read by the
    // index pass and are skipped here.
    if (tag.number != 1 || tag.wire != WireBytes) return false;
    TR_TRY(each(TR_TRY(decodeMinuteEntry(TR_TRY(r.Bytes())))));
    return true;
  });
}

Result<Minutes> DecodeMinuteResponse(std::string_view body, const common::Context* ctx, const ReplyBudget& budget) {
  // Indexing runs first, so the budget, precision and trading-day checks all finish before any
  // entry is decoded.
  const MinuteIndex index = TR_TRY(IndexMinuteResponse(body, ctx, budget));
  common::ContextPacer pacer(ctx);
  const auto days = [&](const std::vector<MinuteGroup>& groups) -> Result<std::vector<MinuteDay>> {
    std::vector<MinuteDay> out;
    out.reserve(groups.size());
    for (const MinuteGroup& g : groups) {
      MinuteDay& d = out.emplace_back(MinuteDay{.TradingDay = g.TradingDay, .PrevClose = g.PrevClose});
      // g.Entries was counted over the same field-1 messages that ForEachMinuteEntry decodes, so
      // the reserve matches exactly.
      d.Entries.reserve(g.Entries);
      TR_TRY(ForEachMinuteEntry(g.Message, [&](const MinuteEntry& e) -> Result<void> {
        // The index pass metered without decoding entries; stepping the pacer per entry lets the
        // end of ctx stop this second pass too.
        TR_TRY(pacer.Step());
        d.Entries.push_back(e);
        return {};
      }));
    }
    return out;
  };
  // Each part is taken into a local first: a TR_TRY returning from inside the braced
  // initializer would leave the part already built there undestroyed (g++ does not unwind a
  // statement expression's jump out of an initializer).
  std::vector<MinuteDay> historical = TR_TRY(days(index.Historical));
  std::vector<MinuteDay> live = TR_TRY(days(index.Live));
  return Minutes{.Historical = std::move(historical),
                 .HistoricalScale = index.HistoricalScale,
                 .HasHistoricalScale = index.HasHistoricalScale,
                 .Live = std::move(live),
                 .LiveScale = index.LiveScale,
                 .HasLiveScale = index.HasLiveScale};
}

Result<Trades> DecodeTradeDetailResponse(std::string_view body, const common::Context* ctx) {
  // Same row budget as the scaled lists; trade detail adds field 3, the previous close.
  DecodeMeter meter({"trade detail", maxRequestedRows, 0}, ctx);
  Trades out;
  TR_TRY(forEachField(body, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (TR_TRY(appendMessage(tag, r, 1, out.Entries, meter, decodeTradeEntry))) return true;
    if (TR_TRY(scaleField(tag, r, 2, out.Scale, out.HasScale))) return true;
    if (tag.number != 3 || tag.wire != WireVarint) return false;
    // lowUint32 keeps the low 32 bits, e.g. varint e8 07 gives 1000; it is kept even with no
    // entries, when no precision is needed.
    out.PrevClose = lowUint32(TR_TRY(r.Varint()));
    return true;
  }));
  TR_TRY(requireScale("trade detail", out.Entries.size(), out.HasScale, out.Scale));
  return out;
}

}  // namespace dhproto
