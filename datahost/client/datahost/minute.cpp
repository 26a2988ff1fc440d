#include "datahost/client/datahost/minute.h"

#include <algorithm>
#include <numeric>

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

// The two shapes a day group comes in: the HTTP face's record and the binary reply's group,
// whose entries stay encoded until its day is converted.
std::optional<uint64_t> dayOf(const dhMinuteSession& g) {
  return g.TradingDay ? std::optional<uint64_t>(g.TradingDay->Value) : std::nullopt;
}
std::optional<uint64_t> dayOf(const dhproto::MinuteGroup& g) { return g.TradingDay; }
double prevCloseOf(const dhMinuteSession& g, double scale) { return number(g.PrevClose, scale); }
double prevCloseOf(const dhproto::MinuteGroup& g, double scale) { return static_cast<double>(g.PrevClose) / scale; }
size_t countOf(const dhMinuteSession& g) { return g.Datas.size(); }
size_t countOf(const dhproto::MinuteGroup& g) { return g.Entries; }

// A part of the reply: its name in messages, its day groups and their price precision.
template <class Group>
struct minutePart {
  const char* name;
  std::vector<Group>& groups;
  std::optional<uint32_t> pdp;
};

// A trading day converted: its session's fields and its points, with the order they go out in.
struct minuteDay {
  uint64_t TradingDay = 0;
  double PrevClose = 0;
  bool HasPoints = false;  // some group of the day carried points (else "points" is null)
  std::vector<minute::Point> Points;
  // The points in time order; empty when they already are. A reply's points fit 32 bits: 256 MiB
  // unpacked holds fewer.
  std::vector<uint32_t> Order;

  template <class Each>
  Result<void> eachInOrder(Each&& each) const {
    for (size_t i = 0; i < Points.size(); ++i) TR_TRY(each(Points[Order.empty() ? i : Order[i]]));
    return {};
  }
};

// leastPointBytes: the JSON text of the shortest point (one digit a number, a time in UTC); no
// point of a reply takes less.
uint64_t leastPointBytes() {
  static const uint64_t bytes = common::json::Encode(minute::Point{.Time = common::Instant::Unix(1)})->size();
  return bytes;
}

}  // namespace

dhMinutePoint minutePointFromDH(const dhproto::MinuteEntry& e) {
  return dhMinutePoint{.Time = flexibleUint64{e.TimeSeconds},
                       .Now = flexibleInt64{e.Now},
                       .Volume = flexibleUint64{e.Volume},
                       .Money = flexibleInt64{e.Money},
                       .AvgPrice = static_cast<double>(e.AveragePrice),
                       .NumTrades = flexibleUint32{e.NumTrades},
                       .BuyVolume = flexibleUint64{e.BuyVolume},
                       .SellVolume = flexibleUint64{e.SellVolume},
                       .IOPV = flexibleInt64{e.IOPV},
                       .OpenInterest = flexibleUint64{e.OpenInterest}};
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

namespace {

// convertPoints appends a group's points, converted at the part's scale, looking at the call's
// deadline as it goes. The HTTP face's points are released once converted.
Result<void> convertPoints(dhMinuteSession& g, double scale, common::ContextPacer& pacer,
                           std::vector<minute::Point>& out) {
  for (const dhMinutePoint& p : g.Datas) {
    TR_TRY(pacer.Step());
    out.push_back(TR_TRY(minutePoint(p, scale)));
  }
  std::vector<dhMinutePoint>().swap(g.Datas);
  return {};
}

Result<void> convertPoints(const dhproto::MinuteGroup& g, double scale, common::ContextPacer& pacer,
                           std::vector<minute::Point>& out) {
  return dhproto::ForEachMinuteEntry(g.Message, [&](const dhproto::MinuteEntry& e) -> Result<void> {
    TR_TRY(pacer.Step());
    out.push_back(TR_TRY(minutePoint(minutePointFromDH(e), scale)));
    return {};
  });
}

bool earlier(const minute::Point& a, const minute::Point& b) {
  return a.Time.Seconds != b.Time.Seconds ? a.Time.Seconds < b.Time.Seconds : a.Time.Nanos < b.Time.Nanos;
}

// mergeDays merges the groups of both parts into one session per trading day and hands the days
// to `emit` in ascending order, each with its points in time order (equal times in reply order,
// history first). A day's groups are found through an index sorted by day and its points are
// given their room once, so the merge takes time linear in the points however many groups a day
// has; one day is converted at a time, and the call's deadline is looked at as points are.
template <class Group, class Emit>
Result<void> mergeDays(minutePart<Group> left, minutePart<Group> right, const Context* ctx, Emit&& emit) {
  struct dayGroup {
    uint64_t day;
    size_t order;  // the group's place in the reply, history first
    Group* group;
    double scale;
  };
  std::vector<dayGroup> index;
  for (const minutePart<Group>* p : {&left, &right}) {
    if (p->groups.empty()) continue;
    if (!p->pdp) {
      return common::Fail(common::Errorf("DataHost minute response has %s data without a price precision", p->name));
    }
    if (*p->pdp > 8) return common::Fail(common::Errorf("invalid DataHost price precision %d", *p->pdp));
    const double scale = pow10Scale(*p->pdp);
    for (Group& g : p->groups) {
      const std::optional<uint64_t> day = dayOf(g);
      if (!day) return common::Fail(common::Error("DataHost minute session has no trading day"));
      index.push_back(dayGroup{*day, index.size(), &g, scale});
    }
  }
  std::sort(index.begin(), index.end(),
            [](const dayGroup& a, const dayGroup& b) { return a.day != b.day ? a.day < b.day : a.order < b.order; });
  common::ContextPacer pacer(ctx);
  minuteDay day;
  for (size_t first = 0; first < index.size();) {
    size_t end = first;
    size_t points = 0;
    for (; end < index.size() && index[end].day == index[first].day; ++end) points += countOf(*index[end].group);
    // The first group of a day sets its previous close, in its own part's scale.
    day.TradingDay = index[first].day;
    day.PrevClose = prevCloseOf(*index[first].group, index[first].scale);
    day.HasPoints = points > 0;
    day.Points.clear();
    day.Points.reserve(points);
    day.Order.clear();
    for (size_t i = first; i < end; ++i) TR_TRY(convertPoints(*index[i].group, index[i].scale, pacer, day.Points));
    // Groups come in time order as a rule; only a day out of order is sorted, through an index.
    if (!std::is_sorted(day.Points.begin(), day.Points.end(), earlier)) {
      day.Order.resize(day.Points.size());
      std::iota(day.Order.begin(), day.Order.end(), uint32_t{0});
      std::sort(day.Order.begin(), day.Order.end(), [&](uint32_t a, uint32_t b) {
        const minute::Point &pa = day.Points[a], &pb = day.Points[b];
        return earlier(pa, pb) || (!earlier(pb, pa) && a < b);
      });
    }
    TR_TRY(emit(day));
    first = end;
  }
  return {};
}

}  // namespace

Result<std::vector<minute::Session>> minuteSessions(dhMinuteResponse reply) {
  std::vector<minute::Session> sessions;
  TR_TRY(mergeDays(minutePart<dhMinuteSession>{"left", reply.LeftDatas, precisionOf(reply.LeftPDP)},
                   minutePart<dhMinuteSession>{"right", reply.RightDatas, precisionOf(reply.RightPDP)}, nullptr,
                   [&](const minuteDay& day) -> Result<void> {
                     minute::Session& s = sessions.emplace_back(
                         minute::Session{.TradingDay = day.TradingDay, .PrevClose = day.PrevClose});
                     if (!day.HasPoints) return {};
                     s.Points.emplace().reserve(day.Points.size());
                     return day.eachInOrder([&](const minute::Point& p) -> Result<void> {
                       s.Points->push_back(p);
                       return {};
                     });
                   }));
  return sessions;
}

Result<MinuteSource> MinuteSource::New(Client* client) {
  if (!client) return common::Fail(common::Error("datahost minute source requires a client"));
  return MinuteSource(client);
}

Result<void> MinuteSource::Minute(const Context& ctx, const minute::Query& query, ValueText& out) const {
  auto security = NormalizeSecurity(query.Security);
  if (!security) return common::Fail(badQuery(minute::ErrBadQuery, security.error().Message()));
  minuteRequest request;
  request.Sec = *security;
  request.LeftDayCount = query.Days;
  // The sessions are written as the reply is converted, day by day.
  ValueList sessions(ctx, out);
  const auto write = [&sessions](const minuteDay& day) -> Result<void> {
    minute::Session session{.TradingDay = day.TradingDay, .PrevClose = day.PrevClose};
    if (!day.HasPoints) return sessions.Add(session);
    session.Points.emplace();
    TR_TRY(sessions.Open(session));
    TR_TRY(day.eachInOrder([&](const minute::Point& p) { return sessions.Item(p); }));
    return sessions.Close();
  };
  dhMinuteResponse reply;
  bool written = false;  // a TCP station's reply is converted as it is decoded
  const tcpCodec codec{
      .encode = [&] { return dhproto::EncodeRequest("/dh/m", request); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        sessions.Restart();
        // No point takes less than the shortest one: a reply that could not be answered is
        // refused before anything of it is built.
        TR_TRY(out.Expect(dhproto::CountNested(body, 1, 3, 1) * leastPointBytes()));
        dhproto::MinuteIndex m = TR_TRY(dhproto::IndexMinuteResponse(body, &ctx, dhproto::MinuteBudget(query.Days)));
        TR_TRY(mergeDays(minutePart<dhproto::MinuteGroup>{"left", m.Historical, m.HistoricalScale},
                         minutePart<dhproto::MinuteGroup>{"right", m.Live, m.LiveScale}, &ctx, write));
        written = true;
        return {};
      },
  };
  const std::string source = TR_TRY(client_->dispatchCapability(ctx, "/dh/m", request, reply, codec));
  if (!written) {
    sessions.Restart();
    TR_TRY(mergeDays(minutePart<dhMinuteSession>{"left", reply.LeftDatas, precisionOf(reply.LeftPDP)},
                     minutePart<dhMinuteSession>{"right", reply.RightDatas, precisionOf(reply.RightPDP)}, &ctx,
                     write));
  }
  return sessions.Finish(minute::Snapshot{.Status = "ok", .Source = source, .Security = std::move(*security)});
}

}  // namespace datahost
