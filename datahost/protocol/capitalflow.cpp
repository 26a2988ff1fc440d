/*
 * Decodes an "scf" reply: realtime order-size rows in field 1 and daily history rows in field 2,
 * both appended through appendMessage and counted on one meter capped at maxRequestedRows rows.
 * Each nested message is read with forEachField. A field with an unexpected number or wire type
 * makes its callback return false, and that field is skipped.
 */
#include "datahost/protocol/capitalflow.h"

#include "datahost/protocol/decoding.h"

namespace dhproto {

namespace {

// The station writes the bid first (field 1) and the ask second (field 2).
Result<AskBid> decodeAskBid(std::string_view message) {
  AskBid p;
  TR_TRY(forEachField(message, [&p](const FieldTag& tag, Reader& r) -> Result<bool> {
    // A field of another number or wire type is skipped. For example, a bid sent as a varint
    // leaves Bid at 0.
    if ((tag.number != 1 && tag.number != 2) || tag.wire != WireFixed32) return false;
    (tag.number == 1 ? p.Bid : p.Ask) = floatBits(TR_TRY(r.Fixed32()));
    return true;
  }));
  return p;
}

Result<RealtimeCapital> decodeRealtimeCapital(std::string_view message) {
  RealtimeCapital c;
  // The slot is the field number minus one, so fields 1 to 4 fill Super to Small and fields 5 to 8
  // fill the initiative pairs.
  AskBid* const slots[] = {&c.SuperOrder,      &c.LargeOrder,      &c.MediumOrder,      &c.SmallOrder,
                           &c.InitiativeSuper, &c.InitiativeLarge, &c.InitiativeMedium, &c.InitiativeSmall};
  TR_TRY(forEachField(message, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number >= 1 && tag.number <= 8 && tag.wire == WireBytes) {
      // A repeated pair replaces the whole pair, not just the values it carries.
      *slots[tag.number - 1] = TR_TRY(decodeAskBid(TR_TRY(r.Bytes())));
      return true;
    }
    // A total sent in any wire type but fixed32 is skipped, as the test with "48 05" shows.
    if (tag.number != 9 || tag.wire != WireFixed32) return false;
    c.TotalAmount = floatBits(TR_TRY(r.Fixed32()));
    return true;
  }));
  return c;
}

Result<HistoricalCapital> decodeHistoricalCapital(std::string_view message) {
  HistoricalCapital h;
  TR_TRY(forEachField(message, [&h](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number >= 1 && tag.number <= 3 && tag.wire == WireFixed32) {
      const float v = floatBits(TR_TRY(r.Fixed32()));
      (tag.number == 1 ? h.BuySellMoney : tag.number == 2 ? h.InitiativeMoney : h.Amount) = v;
      return true;
    }
    if (tag.number != 4 || tag.wire != WireVarint) return false;
    // The date keeps only what lowUint32 makes of the varint.
    h.Date = lowUint32(TR_TRY(r.Varint()));
    return true;
  }));
  // A row whose date is absent, zero or sent as fixed32 is refused.
  if (h.Date == 0) return common::Fail("historical capital row carries no date");
  return h;
}

}  // namespace

Result<SingleCapitalFlow> DecodeSingleCapitalResponse(std::string_view body, const common::Context* ctx) {
  DecodeMeter meter({"capital flow", maxRequestedRows, 0}, ctx);
  SingleCapitalFlow out;
  TR_TRY(forEachField(body, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    // The first appendMessage answers whether field 1 was a realtime row. If not, field 2 is
    // tried, and any other field is skipped.
    if (TR_TRY(appendMessage(tag, r, 1, out.Realtime, meter, decodeRealtimeCapital))) return true;
    return appendMessage(tag, r, 2, out.Historical, meter, decodeHistoricalCapital);
  }));
  return out;
}

}  // namespace dhproto
