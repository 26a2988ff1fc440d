/*
 * Turns a bar query into a "/dh/k" station request and the station's reply into a time-ordered
 * `bars::Snapshot`. `FetchBars` normalises the security, period, adjustment and count, then fills
 * a `klineRequest` (see `frequencyOf`, `periodMultiple` and the `Before` conversion). It sends the
 * request with `client.dispatchCapability`, whose codec decodes the binary body through
 * `klineResponseFromDH`. `barsFromResponse` then picks one side of the reply, scales the integer
 * prices by the reported precision, drops all-zero points, sorts the bars and rejects repeated
 * times. The snapshot records the answering station and whether more history may lie before the
 * first bar.
 */
#include "datahost/client/datahost/bars.h"

#include <algorithm>
#include <chrono>

#include "common/format.h"
#include "common/instant.h"
#include "common/text.h"
#include "datahost/client/datahost/stationtime.h"
#include "datahost/client/station/url.h"

namespace datahost {

namespace {

constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// Copies raw integers one to one; scaling happens later, in `barsFromResponse`, once the side's
// precision is known.
klinePoint pointFromDH(const dhproto::Bar& b) {
  klinePoint p;
  p.Time.Value = b.Time;
  p.Open.Value = b.Open;
  p.Close.Value = b.Close;
  p.Low.Value = b.Low;
  p.High.Value = b.High;
  p.Volume.Value = b.Volume;
  p.Money.Value = b.Money;
  return p;
}

}  // namespace

// Maps a normalised period to the request's frequency code: every minute period gives 1, "week" 3,
// "month" 4, and "day" (the fallback) 2.
uint32_t frequencyOf(std::string_view period) {
  if (period.ends_with("m")) return 1;
  if (period == "week") return 3;
  if (period == "month") return 4;
  return 2;
}

// For minute periods, reads the number before the trailing "m", so "120m" gives 120; every other
// period gives 1. The digits are not checked, so callers pass only periods that have passed
// `normalizePeriod`.
uint32_t periodMultiple(std::string_view period) {
  if (!period.ends_with("m")) return 1;
  uint32_t n = 0;
  for (char c : period.substr(0, period.size() - 1)) n = n * 10 + static_cast<uint32_t>(c - '0');
  return n;
}

// Input is lowercased and trimmed before matching, so " 60M " becomes "60m". Blank input means
// "day", and anything outside the list fails.
Result<std::string> normalizePeriod(std::string_view period) {
  std::string p = common::AsciiLowerTrim(period);
  if (p.empty()) return std::string("day");
  static constexpr std::string_view kPeriods[] = {"1m", "5m", "15m", "30m", "60m", "120m", "day", "week", "month"};
  for (std::string_view known : kPeriods) {
    if (p == known) return p;
  }
  return common::Fail(common::Errorf("unsupported bar period %q", p));
}

// Accepts the digit, short and long spellings of each mode and maps them to "none", "forward" or
// "backward". The error quotes the raw input, not the trimmed one.
Result<std::string> normalizeAdjust(std::string_view adjust) {
  const std::string a = common::AsciiLowerTrim(adjust);
  if (a.empty() || a == "0" || a == "none") return std::string("none");
  if (a == "1" || a == "qfq" || a == "forward") return std::string("forward");
  if (a == "2" || a == "hfq" || a == "backward") return std::string("backward");
  return common::Fail(common::Errorf("unsupported adjustment %q", adjust));
}

// Only values from 10000000 to 99991231 are read as YYYYMMDD; all others go to `stationSeconds`.
// For example, 20240102 splits into year 2024, month 1, day 2, and a bad month such as 20241340
// makes `CivilInstant` fail.
Result<int64_t> normalizeBarTime(uint64_t value) {
  if (value < 10000000ULL || value > 99991231ULL) return stationSeconds("bar time", value);
  auto midnight = common::CivilInstant(static_cast<int64_t>(value / 10000), static_cast<int>(value / 100 % 100),
                                       static_cast<int>(value % 100), 0, 0, 0, 0);
  if (!midnight) return common::Fail(common::Errorf("invalid DataHost bar date %d", value));
  return midnight->Seconds;
}

// The scale flags decide whether the optional precisions are set, so a missing scale stays
// distinct from a scale of 0.
klineResponse klineResponseFromDH(const dhproto::KlineResponse& in) {
  klineResponse out;
  out.LeftDatas.reserve(in.Historical.size());
  for (const dhproto::Bar& b : in.Historical) out.LeftDatas.push_back(pointFromDH(b));
  if (in.HasHistoricalScale) out.LeftPDP = flexibleUint32{in.HistoricalScale};
  out.RightDatas.reserve(in.Live.size());
  for (const dhproto::Bar& b : in.Live) out.RightDatas.push_back(pointFromDH(b));
  if (in.HasLiveScale) out.RightPDP = flexibleUint32{in.LiveScale};
  return out;
}

Result<std::vector<market::Bar>> barsFromResponse(const klineResponse& reply) {
  // The left list wins whenever it has points; the right one serves only when the left is empty.
  // Each list uses the precision from its own side.
  const bool left = !reply.LeftDatas.empty();
  const std::vector<klinePoint>& points = left ? reply.LeftDatas : reply.RightDatas;
  const std::optional<flexibleUint32>& pdp = left ? reply.LeftPDP : reply.RightPDP;
  std::vector<market::Bar> out;
  // An empty reply returns no bars and no error, before any precision check.
  if (points.empty()) return out;
  // Without a precision every price would come back 10^precision too large; refuse to guess.
  if (!pdp) {
    return common::Fail(
        common::Errorf("DataHost bar response has %s data without a price precision", left ? "left" : "right"));
  }
  if (pdp->Value > 8) return common::Fail(common::Errorf("invalid DataHost price precision %d", pdp->Value));
  // With precision 2, an open of 1234 becomes 12.34. Money is scaled the same way, but volume is
  // left as a count.
  const double scale = kPow10[pdp->Value];
  out.reserve(points.size());
  bool sorted = true;
  for (const klinePoint& p : points) {
    // A point whose four prices are all zero is skipped, whatever its volume.
    if (p.Open.Value == 0 && p.Close.Value == 0 && p.High.Value == 0 && p.Low.Value == 0) continue;
    const int64_t time = TR_TRY(normalizeBarTime(p.Time.Value));
    // Records whether the bars already arrive in order, so the sort is paid only when needed.
    if (!out.empty() && time < out.back().Time) sorted = false;
    out.push_back(market::Bar{.Time = time,
                              .Open = static_cast<double>(p.Open.Value) / scale,
                              .High = static_cast<double>(p.High.Value) / scale,
                              .Low = static_cast<double>(p.Low.Value) / scale,
                              .Close = static_cast<double>(p.Close.Value) / scale,
                              .Volume = static_cast<double>(p.Volume.Value),
                              .Amount = static_cast<double>(p.Money.Value) / scale});
  }
  if (!sorted) {
    std::stable_sort(out.begin(), out.end(), [](const market::Bar& a, const market::Bar& b) { return a.Time < b.Time; });
  }
  // Runs after sorting, so only equal neighbouring times remain to catch. Any repeated time fails
  // the whole response.
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i].Time == out[i - 1].Time) {
      return common::Fail(common::Errorf("DataHost returned duplicate or unordered bar time %d", out[i].Time));
    }
  }
  return out;
}

Result<bars::Snapshot> FetchBars(Client& client, const Context& ctx, const Query& query) {
  auto security = NormalizeSecurity(query.Security);
  if (!security) return common::Fail(queryError(security.error()));
  auto period = normalizePeriod(query.Period);
  if (!period) return common::Fail(queryError(period.error()));
  auto adjust = normalizeAdjust(query.Adjust);
  if (!adjust) return common::Fail(queryError(adjust.error()));
  // Only a count of 0 takes the default. Any other value outside the min–max range is refused, not
  // clamped.
  const uint32_t count = query.Count == 0 ? defaultBarCount : query.Count;
  if (count < minBarCount || count > maxBarCount) {
    return common::Fail(queryError(common::Errorf("bar count must be between 50 and %d", maxBarCount)));
  }

  klineRequest request;
  request.Sec = *security;
  request.Frequency = frequencyOf(*period);
  request.FreqMultiple = periodMultiple(*period);
  // A `Before` value from 1 to 9999999999 is taken as Unix seconds and turned into milliseconds,
  // so 1700000000 becomes 1700000000000. Larger values pass as milliseconds, and 0 stays 0, which
  // asks for the latest bars.
  request.LeftTime = query.Before >= 1 && query.Before <= 9999999999ULL ? query.Before * 1000 : query.Before;
  request.LeftCount = count;
  request.Adjust = *adjust == "forward" ? dhproto::AdjustForward
                   : *adjust == "backward" ? dhproto::AdjustBackward
                                           : dhproto::AdjustNone;

  klineResponse reply;
  const tcpCodec codec{
      .encode = [&] { return dhproto::EncodeRequest("/dh/k", request); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        // The decode budget is sized from the requested count. Each decode replaces `reply` with
        // the converted response.
        reply = klineResponseFromDH(TR_TRY(dhproto::DecodeKlineResponse(body, &ctx, dhproto::BarsBudget(count))));
        return {};
      },
  };
  // `request` and `reply` are passed next to the codec, and the codec lambdas capture them by
  // reference, so both must outlive the call. The returned string names the answering station.
  const std::string source = TR_TRY(client.dispatchCapability(ctx, "/dh/k", request, reply, codec));
  bars::Snapshot snap;
  snap.Bars = TR_TRY(barsFromResponse(reply));
  snap.Status = snap.Bars.empty() ? "empty" : "connected";
  snap.Source = source;
  snap.Security = std::move(*security);
  snap.Period = std::move(*period);
  snap.Adjust = std::move(*adjust);
  // True once the kept bars reach the requested count. Dropped all-zero points can leave this
  // false even when the station sent a full page.
  snap.HasMoreBefore = snap.Bars.size() >= count;
  if (!snap.Bars.empty()) {
    snap.FirstTime = snap.Bars.front().Time;
    snap.EndTime = snap.Bars.back().Time;
  }
  return snap;
}

}  // namespace datahost
