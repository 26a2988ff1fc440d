/*
 * Serves exchange breadth, market readiness and derivative bar fields by sending one station
 * request through the shared client and then checking the query and the answer strictly. Each
 * method first rejects bad queries before anything is dispatched. It then hands a request map, a
 * reply struct and a codec to client_->dispatchCapability, which fills the reply. Every refusal
 * passes through a local fail lambda, which wraps the reason in a capability error carrying that
 * method's capability code, so callers never get a partial answer. Station stamps and bar times
 * become instants through stationStamp and normalizeBarTime. Settle prices are scaled by the
 * precision of their own zone.
 */
#include "datahost/client/datahost/adapters.h"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "common/format.h"
#include "common/text.h"
#include "datahost/client/datahost/bars.h"
#include "datahost/client/datahost/calendar.h"
#include "datahost/client/datahost/query.h"
#include "datahost/client/datahost/stationtime.h"
#include "datahost/client/station/url.h"
#include "datahost/protocol/request.h"
#include "datahost/protocol/snapshot.h"
#include "model/datacapability/error.h"

namespace datahost {

namespace {

using namespace std::chrono;
namespace dc = datacapability;

// Equals 2^63. Stamps at or above it do not fit a signed 64-bit integer, so they are refused
// before stationStamp sees them. The tests accept 9223372036854775807 and refuse
// 9223372036854775808.
constexpr uint64_t kTimeLimit = uint64_t{1} << 63;

// The breadth of a whole exchange is read off its representative index.
const std::map<std::string, std::string, std::less<>>& breadthRepresentatives() {
  // The keys are lower case because the lookup uses AsciiLowerTrim, so " SSE " finds "sse". The
  // short and long name of each exchange map to the same index.
  static const std::map<std::string, std::string, std::less<>> table{
      {"sh", "sh000001"}, {"sse", "sh000001"},  {"sz", "sz399001"},
      {"szse", "sz399001"}, {"bj", "bj899050"}, {"bse", "bj899050"}};
  return table;
}

// Only the fields whose Has flags are set are copied. A bar without them leaves the optional
// empty, so DerivativeField skips it instead of reading a zero.
dhDerivativePoint derivativePointFromDH(const dhproto::Bar& b) {
  dhDerivativePoint p;
  p.Time.Value = b.Time;
  if (b.HasOpenInterest) p.OpenInterest = flexibleUint64{b.OpenInterest};
  if (b.HasSettlePrice) p.SettlePrice = flexibleInt64{b.SettlePrice};
  return p;
}

// Pairs a point with its zone's precision, because the left and right zones can scale settle
// prices differently. The pointer refers into the reply's vectors, so it is valid only while that
// reply lives.
struct zonedPoint {
  const dhDerivativePoint* point;
  uint32_t pdp;
};

}  // namespace

// Historical bars become the left zone and live bars the right zone, each with its own scale as
// the precision.
dhKlineDerivative klineDerivativeFromDH(const dhproto::KlineResponse& in) {
  dhKlineDerivative out;
  out.LeftPDP.Value = in.HistoricalScale;
  out.RightPDP.Value = in.LiveScale;
  out.LeftDatas.reserve(in.Historical.size());
  for (const dhproto::Bar& b : in.Historical) out.LeftDatas.push_back(derivativePointFromDH(b));
  out.RightDatas.reserve(in.Live.size());
  for (const dhproto::Bar& b : in.Live) out.RightDatas.push_back(derivativePointFromDH(b));
  return out;
}

// Answers with exactly one point for the target time. The counts come from one realtime snapshot
// of the exchange's representative index, and that snapshot must have been observed inside the
// query's window.
Result<std::vector<dc::BreadthPoint>> CapabilityAdapter::Breadth(Context ctx, const dc::BreadthQuery& q) {
  auto fail = [](std::string reason) {
    return common::Fail(dc::NewError("DC-MARKET-BREADTH", "Breadth", std::move(reason)));
  };
  const auto& reps = breadthRepresentatives();
  const auto rep = reps.find(common::AsciiLowerTrim(q.Market));
  // A market missing from the table, or any non-blank board, is refused, because only a whole
  // exchange can be answered.
  if (rep == reps.end() || !common::TrimSpace(q.Board).empty()) {
    return fail("DC snapshot requires a supported exchange representative; board breadth is not available");
  }
  // A zero instant means "not given". All three are needed, because the snapshot can only be
  // checked against a window.
  if (q.TargetTime.IsZero() || q.ObservationFrom.IsZero() || q.ObservationThrough.IsZero()) {
    return fail("target time and observation window are required for a realtime snapshot");
  }
  if (q.ObservationThrough.Before(q.ObservationFrom)) return fail("observation window is invalid");
  // The single point is reported at TargetTime, so it must be the last formula time. Instants are
  // compared exactly, down to the nanosecond.
  if (q.Times.empty() || !q.Times.back().Equal(q.TargetTime)) {
    return fail("target time must be the final requested formula time");
  }
  for (size_t i = 0; i < q.Times.size(); ++i) {
    // Each time is compared with the one before it, which also catches a zero first time and
    // repeated times.
    if (q.Times[i].IsZero() || (i > 0 && !q.Times[i].After(q.Times[i - 1]))) {
      return fail("requested formula times must be non-zero and strictly increasing");
    }
  }

  const std::map<std::string, std::string> request{{"sec", rep->second}};
  dhBreadthSnapshot reply;
  // The codec covers the binary face of the station. Its decode writes into the same reply the
  // other face fills, so the checks after dispatch apply to both faces.
  const tcpCodec codec{
      .encode = [&] { return dhproto::EncodeRequest("/dh/s", request); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        const dhproto::Snapshot s = TR_TRY(dhproto::DecodeSnapshotResponse(body));
        reply = dhBreadthSnapshot{.Time = flexibleUint64{s.Time}};
        // An absent count stays empty rather than zero, so the check after dispatch refuses it.
        if (s.HasUpAll) reply.UpAll = flexibleUint32{s.UpAll};
        if (s.HasDownAll) reply.DownAll = flexibleUint32{s.DownAll};
        return {};
      },
  };
  // A transport failure is not a capability error yet, so its text becomes the reason of one.
  if (auto sent = client_->dispatchCapability(ctx, "/dh/s", request, reply, codec); !sent) {
    return fail(sent.error().Message());
  }
  if (!reply.Time || !reply.UpAll || !reply.DownAll) return fail("snapshot is missing time, up_all, or down_all");
  if (reply.Time->Value == 0 || reply.Time->Value >= kTimeLimit) {
    return fail("snapshot time is zero or outside the supported range");
  }
  // The tests show stamps up to 9999999999 read as seconds and larger ones as milliseconds, shown
  // in the machine's zone.
  const dc::Instant observed = stationStamp(reply.Time->Value);
  // Before and After are strict, so a stamp equal to either end of the window is accepted.
  if (observed.Before(q.ObservationFrom) || observed.After(q.ObservationThrough)) {
    return fail("snapshot observation is outside the target bar window");
  }
  // A zero AsOf means there is no upper bound.
  if (!q.AsOf.IsZero() && observed.After(q.AsOf)) {
    return fail("snapshot observation is after the requested asOf upper bound");
  }
  return std::vector<dc::BreadthPoint>{dc::BreadthPoint{.Time = q.TargetTime,
                                                        .ObservedAt = observed,
                                                        .AdvanceCount = reply.UpAll->Value,
                                                        .DeclineCount = reply.DownAll->Value}};
}

Result<dc::Readiness> CapabilityAdapter::Readiness(Context ctx, const dc::ReadinessQuery& q) {
  auto fail = [](std::string reason) {
    return common::Fail(dc::NewError("DC-PROVIDER-READINESS", "Readiness", std::move(reason)));
  };
  // The market is trimmed and lowercased so it matches the codes, which are normalized the same
  // way below.
  const std::string market = common::AsciiLowerTrim(q.Market);
  if (market.empty()) return fail("market is required");
  const std::map<std::string, int> request{{"reserved", 0}};
  dhServerInfo reply;
  // serverInfoCodec fills the same reply for the binary face.
  if (auto sent = client_->dispatchCapability(ctx, "/dh/si", request, reply, serverInfoCodec(reply, ctx)); !sent) {
    return fail(sent.error().Message());
  }
  // A zero timestamp is treated as missing, in the same way as an absent one.
  if (!reply.Timestamp || reply.Timestamp->Value == 0) return fail("server timestamp is missing or zero");
  if (reply.Timestamp->Value >= kTimeLimit) return fail("server timestamp is outside the supported range");
  const dc::Instant observed = stationStamp(reply.Timestamp->Value);
  if (!q.AsOf.IsZero() && observed.After(q.AsOf)) {
    return fail("server observation is after the requested asOf upper bound");
  }
  if (reply.Markets.empty()) return fail("server markets are missing or empty");
  // Every entry is checked, also after the match: a malformed list is not trusted in part.
  std::set<std::string, std::less<>> seen;
  // Holds the matched market's trading day. The loop keeps going after the match so that later
  // entries are still checked.
  std::optional<uint32_t> matched;
  for (const dhServerMarket& m : reply.Markets) {
    const std::string code = common::AsciiLowerTrim(m.Code);
    if (code.empty()) return fail("server market code is missing");
    if (!m.TradingDay) return fail("server market tradingday is missing for " + code);
    // The check runs after normalization, so "sh" and " SH" count as duplicates.
    if (!seen.insert(code).second) return fail("server returned duplicate market " + code);
    if (code == market) matched = m.TradingDay->Value;
  }
  if (!matched) return fail("market is absent from the server response");
  // A trading day of zero is still returned, but it marks the market as not initialized.
  return dc::Readiness{.ObservedAt = observed, .TradingDay = matched, .Initialized = *matched != 0};
}

Result<std::vector<dc::TimedValue>> CapabilityAdapter::DerivativeField(Context ctx,
                                                                        const dc::DerivativeBarQuery& q) {
  // The operation in the error is the requested field name, so errors name what was asked for.
  auto fail = [&q](std::string reason) {
    return common::Fail(dc::NewError("DC-DERIVATIVE-BAR", q.Field, std::move(reason)));
  };
  // This is checked before the security is normalized, so this field fails the same way whatever
  // the security is.
  if (q.Field == "short-sale-volume") return fail("the audited DC protocol has no Hong Kong short-sale field");
  const bool openInterest = q.Field == "open-interest";
  // Matching is exact and case-sensitive, so "Open-Interest" is refused.
  if (!openInterest && q.Field != "settlement-price") return fail("unsupported derivative field");
  auto security = NormalizeSecurity(q.Security);
  if (!security) return fail(security.error().Message());
  auto period = normalizePeriod(q.Period);
  if (!period) return fail(period.error().Message());
  // An empty list is answered with an empty result and no request, after the field, security and
  // period have been checked.
  if (q.Times.empty()) return std::vector<dc::TimedValue>{};
  if (q.Times.size() > maxBarCount) {
    return fail(common::Sprintf("requested time count exceeds the DataHost bar limit of %d", maxBarCount));
  }
  for (size_t i = 0; i < q.Times.size(); ++i) {
    // Past the year 9999 a time's milliseconds would no longer be a date the station can answer.
    if (q.Times[i].IsZero() || q.Times[i].Seconds < 0 || q.Times[i].Seconds > common::kLastInstantSecond) {
      return fail(common::Sprintf("requested time %d is outside the supported range", i));
    }
    // Only whole seconds are compared, because the station keys bars by second. Two instants in
    // the same second count as a repeat.
    if (i > 0 && q.Times[i].Seconds <= q.Times[i - 1].Seconds) {
      return fail("requested times must be strictly increasing");
    }
  }

  klineRequest request;
  request.Sec = *security;
  request.Frequency = frequencyOf(*period);
  request.FreqMultiple = periodMultiple(*period);
  // Bars are asked for backwards from the last requested time, in milliseconds. For example,
  // 1704326400 s is sent as 1704326400000.
  request.LeftTime = static_cast<uint64_t>(q.Times.back().Seconds) * 1000;
  // Asks for at least minBarCount bars even for a few times. The tests show 4 times sending 50 and
  // 60 times sending 60.
  request.LeftCount = std::max<uint32_t>(static_cast<uint32_t>(q.Times.size()), minBarCount);
  dhKlineDerivative reply;
  const tcpCodec codec{
      .encode = [&] { return dhproto::EncodeRequest("/dh/k", request); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        // The decode budget is tied to the count that was asked for, which bounds how many bars
        // one answer may carry.
        reply = klineDerivativeFromDH(
            TR_TRY(dhproto::DecodeKlineResponse(body, &ctx, dhproto::BarsBudget(request.LeftCount))));
        return {};
      },
  };
  if (auto sent = client_->dispatchCapability(ctx, "/dh/k", request, reply, codec); !sent) {
    return fail(sent.error().Message());
  }

  // Both zones are checked whole before they are merged, so that an unordered zone is named
  // as such even when it also repeats a time of the other zone.
  std::vector<std::pair<int64_t, zonedPoint>> kept;
  kept.reserve(reply.LeftDatas.size() + reply.RightDatas.size());
  const std::pair<const std::vector<dhDerivativePoint>*, uint32_t> zones[] = {
      {&reply.LeftDatas, reply.LeftPDP.Value}, {&reply.RightDatas, reply.RightPDP.Value}};
  for (const auto& [points, pdp] : zones) {
    // The precision is checked only for a zone that has points, so an empty zone may carry any
    // value.
    if (!points->empty() && pdp > 8) return fail("invalid price precision");
    std::optional<int64_t> previous;
    for (const dhDerivativePoint& p : *points) {
      // Dates, seconds and milliseconds all become seconds here. That lets one zone's 20240102 and
      // 1704153600 collide as a repeat.
      auto time = normalizeBarTime(p.Time.Value);
      if (!time) return fail(time.error().Message());
      if (previous && *time <= *previous) {
        return fail("DataHost returned duplicate or unordered derivative bar times within a data zone");
      }
      previous = *time;
      kept.push_back({*time, zonedPoint{&p, pdp}});
    }
  }
  // The merge comes only after both zones have passed their own order check. The order check is
  // what gives the more specific error.
  std::unordered_map<int64_t, zonedPoint> byTime;
  byTime.reserve(kept.size());
  for (const auto& [time, point] : kept) {
    if (!byTime.emplace(time, point).second) {
      return fail("DataHost returned duplicate derivative bar times across data zones");
    }
  }

  std::vector<dc::TimedValue> out;
  out.reserve(q.Times.size());
  for (const dc::Instant& t : q.Times) {
    // Lookup is by whole seconds, so a requested instant matches only a bar normalized to exactly
    // that second.
    const auto hit = byTime.find(t.Seconds);
    // Times with no bar, or whose bar lacks the field, are skipped rather than filled.
    if (hit == byTime.end()) continue;
    const dhDerivativePoint& p = *hit->second.point;
    if (openInterest) {
      if (!p.OpenInterest) continue;
      out.push_back({t, static_cast<double>(p.OpenInterest->Value)});
    } else {
      if (!p.SettlePrice) continue;
      // Example: 123456 at precision 2 gives 123456 / 100 = 1234.56.
      out.push_back({t, static_cast<double>(p.SettlePrice->Value) / pow10Scale(hit->second.pdp)});
    }
  }
  // A partial answer is fine, but an answer with no values at all is refused.
  if (out.empty()) {
    return fail(std::string(openInterest ? "open_interest" : "settle_price") + " is missing for all requested times");
  }
  return out;
}

}  // namespace datahost
