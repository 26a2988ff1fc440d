#include "datahost/client/datahost/minute.h"

#include <algorithm>
#include <unordered_map>

#include "common/format.h"
#include "datahost/client/datahost/query.h"
#include "datahost/client/datahost/quote.h"
#include "datahost/protocol/request.h"

namespace datahost {

namespace {

// The request of "/dh/m"; fields in byte order of their keys, as the JSON body is written.
struct minuteRequest {
  uint64_t LeftBegin = 0;
  uint32_t LeftDayCount = 0;
  uint64_t LeftEnd = 0;
  uint64_t RightBegin = 0;
  uint64_t RightEnd = 0;
  std::string Sec;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("left_begin", &minuteRequest::LeftBegin),
                      Field("left_day_count", &minuteRequest::LeftDayCount),
                      Field("left_end", &minuteRequest::LeftEnd),
                      Field("right_begin", &minuteRequest::RightBegin),
                      Field("right_end", &minuteRequest::RightEnd),
                      Field("sec", &minuteRequest::Sec)};
  }
};

template <class T>
double number(const std::optional<T>& v, double scale = 1) {
  return v ? static_cast<double>(v->Value) / scale : 0;
}

std::vector<dhMinuteSession> sessionsFromDH(const std::vector<dhproto::MinuteDay>& days) {
  std::vector<dhMinuteSession> out;
  out.reserve(days.size());
  for (const dhproto::MinuteDay& d : days) {
    dhMinuteSession s;
    s.TradingDay = flexibleUint64{d.TradingDay};
    s.PrevClose = flexibleInt64{d.PrevClose};
    s.Datas.reserve(d.Entries.size());
    for (const dhproto::MinuteEntry& e : d.Entries) {
      s.Datas.push_back(dhMinutePoint{.Time = flexibleUint64{e.TimeSeconds},
                                      .Now = flexibleInt64{e.Now},
                                      .Volume = flexibleUint64{e.Volume},
                                      .Money = flexibleInt64{e.Money},
                                      .AvgPrice = static_cast<double>(e.AveragePrice),
                                      .NumTrades = flexibleUint32{e.NumTrades},
                                      .BuyVolume = flexibleUint64{e.BuyVolume},
                                      .SellVolume = flexibleUint64{e.SellVolume},
                                      .IOPV = flexibleInt64{e.IOPV},
                                      .OpenInterest = flexibleUint64{e.OpenInterest}});
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

dhMinuteResponse minuteResponseFromDH(const dhproto::Minutes& in) {
  return dhMinuteResponse{.LeftDatas = sessionsFromDH(in.Historical),
                          .LeftPDP = flexibleUint32{in.HistoricalScale},
                          .RightDatas = sessionsFromDH(in.Live),
                          .RightPDP = flexibleUint32{in.LiveScale}};
}

Result<minute::Point> minutePoint(const dhMinutePoint& p, double scale) {
  if (!p.Time) return common::Fail(common::Error("DataHost minute point has no timestamp"));
  minute::Point out;
  out.Time = TR_TRY(snapshotTime(p.Time->Value));
  out.Last = number(p.Now, scale);
  out.Amount = number(p.Money, scale);
  out.IOPV = number(p.IOPV, scale);
  out.Volume = number(p.Volume);
  out.BuyVolume = number(p.BuyVolume);
  out.SellVolume = number(p.SellVolume);
  out.OpenInterest = number(p.OpenInterest);
  out.Trades = p.NumTrades ? p.NumTrades->Value : 0;
  out.AveragePrice = p.AvgPrice.value_or(0);
  return out;
}

Result<std::vector<minute::Session>> minuteSessions(const dhMinuteResponse& reply) {
  std::vector<minute::Session> sessions;
  std::unordered_map<uint64_t, size_t> byDay;
  struct part {
    const char* name;
    const std::vector<dhMinuteSession>& groups;
    const std::optional<flexibleUint32>& pdp;
  };
  for (const part& p : {part{"left", reply.LeftDatas, reply.LeftPDP}, part{"right", reply.RightDatas, reply.RightPDP}}) {
    if (p.groups.empty()) continue;
    if (!p.pdp) {
      return common::Fail(common::Errorf("DataHost minute response has %s data without a price precision", p.name));
    }
    if (p.pdp->Value > 8) return common::Fail(common::Errorf("invalid DataHost price precision %d", p.pdp->Value));
    const double scale = pow10Scale(p.pdp->Value);
    for (const dhMinuteSession& group : p.groups) {
      if (!group.TradingDay) return common::Fail(common::Error("DataHost minute session has no trading day"));
      auto [it, fresh] = byDay.try_emplace(group.TradingDay->Value, sessions.size());
      if (fresh) {
        sessions.push_back(minute::Session{.TradingDay = group.TradingDay->Value,
                                           .PrevClose = number(group.PrevClose, scale)});
      }
      minute::Session& session = sessions[it->second];
      if (group.Datas.empty()) continue;
      if (!session.Points) session.Points.emplace();
      session.Points->reserve(session.Points->size() + group.Datas.size());
      for (const dhMinutePoint& point : group.Datas) session.Points->push_back(TR_TRY(minutePoint(point, scale)));
    }
  }
  std::sort(sessions.begin(), sessions.end(),
            [](const minute::Session& a, const minute::Session& b) { return a.TradingDay < b.TradingDay; });
  for (minute::Session& s : sessions) {
    if (!s.Points) continue;
    std::stable_sort(s.Points->begin(), s.Points->end(), [](const minute::Point& a, const minute::Point& b) {
      return a.Time.Seconds != b.Time.Seconds ? a.Time.Seconds < b.Time.Seconds : a.Time.Nanos < b.Time.Nanos;
    });
  }
  return sessions;
}

Result<MinuteSource> MinuteSource::New(Client* client) {
  if (!client) return common::Fail(common::Error("datahost minute source requires a client"));
  return MinuteSource(client);
}

Result<minute::Snapshot> MinuteSource::Minute(const Context& ctx, const minute::Query& query) const {
  auto security = NormalizeSecurity(query.Security);
  if (!security) return common::Fail(badQuery(minute::ErrBadQuery, security.error().Message()));
  minuteRequest request;
  request.Sec = *security;
  request.LeftDayCount = query.Days;
  dhMinuteResponse reply;
  const tcpCodec codec{
      .encode = [&] { return dhproto::EncodeRequest("/dh/m", request); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        reply = minuteResponseFromDH(
            TR_TRY(dhproto::DecodeMinuteResponse(body, &ctx, dhproto::MinuteBudget(query.Days))));
        return {};
      },
  };
  const std::string source = TR_TRY(client_->dispatchCapability(ctx, "/dh/m", request, reply, codec));
  minute::Snapshot out;
  out.Sessions = TR_TRY(minuteSessions(reply));
  out.Status = "ok";
  out.Source = source;
  out.Security = std::move(*security);
  return out;
}

}  // namespace datahost
