#include "datahost/protocol/serverinfo.h"

#include "datahost/protocol/decoding.h"

namespace dhproto {

namespace {

// Errors of a market-day message come back as the reader gave them.
Result<MarketDay> decodeMarketDay(std::string_view message) {
  MarketDay d;
  TR_TRY(forEachField(message, [&d](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number == 1 && tag.wire == WireBytes) {
      d.Code = TR_TRY(r.String());
    } else if (tag.number == 2 && tag.wire == WireVarint) {
      d.TradingDay = lowUint32(TR_TRY(r.Varint()));
    } else {
      return false;
    }
    return true;
  }));
  return d;
}

Result<MarketStatus> decodeMarketStatus(std::string_view message) {
  MarketStatus s;
  TR_TRY(forEachField(
      message,
      [&s](const FieldTag& tag, Reader& r) -> Result<bool> {
        if (tag.number == 1 && tag.wire == WireBytes) {
          s.Market = TR_TRY(r.String());
        } else if (tag.number == 2 && tag.wire == WireVarint) {
          s.TradingDay = readSigned(TR_TRY(r.Varint()));
        } else {
          return false;
        }
        return true;
      },
      "market status field %d: %w"));
  return s;
}

}  // namespace

Result<ServerInfo> DecodeServerInfoResponse(std::string_view body, const common::Context* ctx) {
  DecodeMeter meter({"server info", maxRequestedRows, 0}, ctx);
  ServerInfo info;
  // Not forEachField: a value error names its field, but a market day's own error does not.
  Reader r(body);
  while (!r.Done()) {
    const FieldTag tag = TR_TRY(r.Field());
    if (tag.number == 1 && tag.wire == WireVarint) {
      info.Version = DH_TRY_FIELD(r.Varint(), "server info field %d: %w", tag.number);
    } else if (tag.number == 2 && tag.wire == WireVarint) {
      info.Timestamp = DH_TRY_FIELD(r.Varint(), "server info field %d: %w", tag.number);
    } else if (tag.number == 4 && tag.wire == WireBytes) {
      const std::string_view message = DH_TRY_FIELD(r.Bytes(), "server info field %d: %w", tag.number);
      TR_TRY(meter.Rows());
      info.Markets.push_back(TR_TRY(decodeMarketDay(message)));
    } else {
      DH_TRY_FIELD(r.Skip(tag.wire), "server info field %d: %w", tag.number);
    }
  }
  // The stamp goes on as sent: the clock and the readiness check hold it to the bounds both
  // faces share.
  return info;
}

Result<StatusResponse> DecodeStatusResponse(std::string_view body, const common::Context* ctx) {
  DecodeMeter meter({"status", maxRequestedRows, 0}, ctx);
  StatusResponse out;
  TR_TRY(forEachField(body, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    return appendMessage(tag, r, 1, out.Markets, meter, decodeMarketStatus);
  }));
  return out;
}

}  // namespace dhproto
