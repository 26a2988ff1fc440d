/*
 * Fetches one security's latest quote and turns the station's scaled integers into prices. Quote
 * normalizes the security, then hands dispatchCapability both the request map with the reply
 * object and a tcpCodec whose lambdas encode the binary request and decode into that same reply.
 * Binary replies pass through snapshotFromDH, so quoteFrom sees one shape either way. quoteFrom
 * divides prices by 10^pdp.
 */
#include "datahost/client/datahost/quote.h"

#include <map>

#include "common/format.h"
#include "datahost/client/datahost/query.h"
#include "datahost/protocol/request.h"

namespace datahost {

namespace {

template <class T>
double scaled(const std::optional<T>& v, double scale) {
  // An absent member reads as 0; Now 1234 at scale 100 gives 12.34.
  return v ? static_cast<double>(v->Value) / scale : 0;
}

}  // namespace

common::Error badQuery(const common::Error& sentinel, std::string_view reason) {
  return queryError(common::Errorf("%w: %s", sentinel, reason));
}

dhSnapshot snapshotFromDH(const dhproto::Snapshot& in) {
  dhSnapshot out;
  out.Time = flexibleUint64{in.Time};
  out.PDP = flexibleUint32{in.Scale};
  out.Open = flexibleInt64{in.Open};
  out.Now = flexibleInt64{in.Now};
  out.High = flexibleInt64{in.High};
  out.Low = flexibleInt64{in.Low};
  out.PrevClose = flexibleInt64{in.PrevClose};
  out.Volume = flexibleUint64{in.Volume};
  out.Money = flexibleInt64{in.Money};
  out.Status = flexibleInt64{in.Status};
  // The binary face cannot tell an absent limit from zero; zero means none there.
  if (in.UpLimit != 0) out.UpLimit = flexibleInt64{in.UpLimit};
  if (in.DownLimit != 0) out.DownLimit = flexibleInt64{in.DownLimit};
  return out;
}

Result<quote::Snapshot> quoteFrom(const dhSnapshot& in) {
  // Precision is capped at 8 before pow10Scale, whose table ends at 10^8. With PDP 2, Open 1234
  // becomes 12.34, while Volume is divided by 1 and stays whole. Limits stay empty when absent, so
  // the JSON omits them.
  if (!in.Time || !in.PDP) return common::Fail(common::Error("DataHost snapshot is missing time or price precision"));
  if (in.PDP->Value > 8) return common::Fail(common::Errorf("invalid DataHost price precision %d", in.PDP->Value));
  quote::Snapshot out;
  out.ObservedAt = TR_TRY(snapshotTime(in.Time->Value));
  const double scale = pow10Scale(in.PDP->Value);
  out.Open = scaled(in.Open, scale);
  out.High = scaled(in.High, scale);
  out.Low = scaled(in.Low, scale);
  out.Last = scaled(in.Now, scale);
  out.Close = scaled(in.PrevClose, scale);
  out.Amount = scaled(in.Money, scale);
  out.Volume = scaled(in.Volume, 1);
  if (in.UpLimit) out.UpLimit = scaled(in.UpLimit, scale);
  if (in.DownLimit) out.DownLimit = scaled(in.DownLimit, scale);
  return out;
}

Result<QuoteSource> QuoteSource::New(Client* client) {
  // Rejecting null here lets Quote use client_ without a check.
  if (!client) return common::Fail(common::Error("datahost quote source requires a client"));
  return QuoteSource(client);
}

Result<quote::Snapshot> QuoteSource::Quote(const Context& ctx, const quote::Query& query) const {
  auto security = NormalizeSecurity(query.Security);
  // The failure reads "invalid quote query: <reason>" and is marked as the caller's mistake.
  if (!security) return common::Fail(badQuery(quote::ErrBadQuery, security.error().Message()));
  const std::map<std::string, std::string> request{{"sec", *security}};
  dhSnapshot reply;
  const tcpCodec codec{
      .encode = [&] { return dhproto::SnapshotRequest{*security}.Encode(); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        reply = snapshotFromDH(TR_TRY(dhproto::DecodeSnapshotResponse(body)));
        return {};
      },
  };
  // The string dispatch returns becomes the snapshot's Source.
  const std::string source = TR_TRY(client_->dispatchCapability(ctx, "/dh/s", request, reply, codec));
  quote::Snapshot out = TR_TRY(quoteFrom(reply));
  // Status is set only after conversion succeeded; any failure above returns before it.
  out.Status = "ok";
  out.Source = source;
  out.Security = std::move(*security);
  return out;
}

}  // namespace datahost
