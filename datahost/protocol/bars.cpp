#include "datahost/protocol/bars.h"

#include "datahost/protocol/decoding.h"

namespace dhproto {

Result<Bar> decodeBar(std::string_view message) {
  Bar b;
  // Only varints are listed; a listed number in another form is skipped like an unlisted one.
  TR_TRY(forEachField(
      message,
      [&b](const FieldTag& tag, Reader& r) -> Result<bool> {
        if (tag.wire != WireVarint) return false;
        const uint64_t v = TR_TRY(r.Varint());
        switch (tag.number) {
          case 1: b.Time = v; break;
          case 2: b.Open = readSigned(v); break;
          case 3: b.Close = readSigned(v); break;
          case 4: b.Low = readSigned(v); break;
          case 5: b.High = readSigned(v); break;
          case 6: b.Volume = v; break;
          case 7: b.Money = readSigned(v); break;
          case 11:
            b.OpenInterest = v;
            b.HasOpenInterest = true;
            break;
          case 15:
            b.SettlePrice = readSigned(v);
            b.HasSettlePrice = true;
            break;
          default: break;  // an unlisted varint: read and dropped, as a skip would
        }
        return true;
      },
      "bar field %d: %w"));
  // Every real bar has its time: one without is refused at once, so that a flood of empty
  // bars costs no more than its first.
  if (b.Time == 0) return common::Fail("bar carries no time");
  TR_TRY(checkInstant("bar time", b.Time));
  return b;
}

Result<KlineResponse> DecodeKlineResponse(std::string_view body, const common::Context* ctx,
                                          const ReplyBudget& budget) {
  DecodeMeter meter(budget, ctx);
  return decodeTwoParts<KlineResponse>(body, meter, decodeBar, "bar history", "bar live");
}

}  // namespace dhproto
