/*
 * Fetches the intraday detail of one security from a station: its trades, its call auction, its
 * volume by price level and its capital flow by order size. Each public function first normalises
 * the security and checks its limits, so a bad query never reaches a station. It then builds a
 * request whose JSON keys are in byte order and calls fetch. fetch hands client.dispatchCapability
 * a codec for the binary face, and that codec's decoder fills the same dh* reply struct that the
 * JSON face fills by key. So both faces share everything after that step: integers are divided by
 * the scale from scaleFrom, and stamp sets the status, source and security.
 */
#include "datahost/client/datahost/detail.h"

#include <chrono>
#include <map>

#include "common/format.h"
#include "datahost/client/datahost/query.h"
#include "datahost/client/datahost/quote.h"
#include "datahost/protocol/capitalflow.h"
#include "datahost/protocol/request.h"
#include "datahost/protocol/series.h"

namespace datahost {

namespace {

using common::json::Field;

// One trade row of a reply, with fields under the station's JSON keys. The integer kinds accept a
// JSON number or a quoted text and fail on null. Price, Money and IOPV are integers that are later
// divided by 10^precision.
struct dhTradeRow {
  flexibleUint64 Time;
  flexibleInt64 Price, Volume, Money, InterestDiff, IOPV;
  flexibleUint64 NumTrades;
  flexibleUint32 NType;
  static constexpr auto JsonFields() {
    return std::tuple{Field("time", &dhTradeRow::Time),         Field("price", &dhTradeRow::Price),
                      Field("volume", &dhTradeRow::Volume),     Field("money", &dhTradeRow::Money),
                      Field("interest_diff", &dhTradeRow::InterestDiff), Field("iopv", &dhTradeRow::IOPV),
                      Field("num_trades", &dhTradeRow::NumTrades), Field("ntype", &dhTradeRow::NType)};
  }
};

// PrevClose is a scaled integer like the prices in the rows.
struct dhTradeResponse {
  std::vector<dhTradeRow> Datas;
  // Left optional because a reply may omit it. scaleFrom refuses a missing precision only when
  // there are rows to scale.
  std::optional<flexibleUint32> PDP;
  flexibleUint32 PrevClose;
  static constexpr auto JsonFields() {
    return std::tuple{Field("datas", &dhTradeResponse::Datas), Field("pdp", &dhTradeResponse::PDP),
                      Field("prev_close", &dhTradeResponse::PrevClose)};
  }
};

// One call-auction row. Only Price is later scaled; the volume and the buy and sell remainders are
// handed on as sent.
struct dhAuctionRow {
  flexibleUint64 Time;
  flexibleInt64 Price;
  flexibleUint64 Volume, BuyV, SellV;
  static constexpr auto JsonFields() {
    return std::tuple{Field("time", &dhAuctionRow::Time), Field("price", &dhAuctionRow::Price),
                      Field("volume", &dhAuctionRow::Volume), Field("buyv", &dhAuctionRow::BuyV),
                      Field("sellv", &dhAuctionRow::SellV)};
  }
};

struct dhAuctionResponse {
  std::vector<dhAuctionRow> Datas;
  std::optional<flexibleUint32> PDP;
  static constexpr auto JsonFields() {
    return std::tuple{Field("datas", &dhAuctionResponse::Datas), Field("pdp", &dhAuctionResponse::PDP)};
  }
};

// One price level. Price and Money are scaled later; the three volumes are not.
struct dhPriceDistRow {
  flexibleInt64 Price, Money;
  flexibleUint64 NBuy, NSell, NUnk;
  static constexpr auto JsonFields() {
    return std::tuple{Field("price", &dhPriceDistRow::Price), Field("money", &dhPriceDistRow::Money),
                      Field("nbuy", &dhPriceDistRow::NBuy), Field("nsell", &dhPriceDistRow::NSell),
                      Field("nunk", &dhPriceDistRow::NUnk)};
  }
};

struct dhPriceDistResponse {
  std::vector<dhPriceDistRow> Datas;
  std::optional<flexibleUint32> PDP;
  static constexpr auto JsonFields() {
    return std::tuple{Field("datas", &dhPriceDistResponse::Datas), Field("pdp", &dhPriceDistResponse::PDP)};
  }
};

// The station sends these as plain doubles, so they are never scaled. A side or object the station
// leaves out stays 0, as the capital flow HTTP test shows for the large, medium and small orders.
struct dhCapitalValue {
  double Ask = 0, Bid = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field("ask", &dhCapitalValue::Ask), Field("bid", &dhCapitalValue::Bid)};
  }
};

// One realtime capital row. Its four order sizes map one to one onto capitalflow::Realtime.
struct dhCapitalRealtime {
  dhCapitalValue Super, Large, Medium, Small;
  double RealAmount = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field("bs_super_order", &dhCapitalRealtime::Super),
                      Field("bs_large_order", &dhCapitalRealtime::Large),
                      Field("bs_medium_order", &dhCapitalRealtime::Medium),
                      Field("bs_small_order", &dhCapitalRealtime::Small),
                      Field("real_amount", &dhCapitalRealtime::RealAmount)};
  }
};

// One day of capital flow history. Date may be YYYYMMDD or a Unix stamp, and capitalFlowDate
// decides which.
struct dhCapitalHistory {
  double BSMoney = 0, IntiaMoney = 0, Amount = 0;
  flexibleUint32 Date;
  static constexpr auto JsonFields() {
    return std::tuple{Field("bs_money", &dhCapitalHistory::BSMoney), Field("intia_money", &dhCapitalHistory::IntiaMoney),
                      Field("amount", &dhCapitalHistory::Amount), Field("date", &dhCapitalHistory::Date)};
  }
};

struct dhCapitalResponse {
  std::vector<dhCapitalRealtime> RealCol;
  std::vector<dhCapitalHistory> HisDatas;
  static constexpr auto JsonFields() {
    return std::tuple{Field("realcol", &dhCapitalResponse::RealCol), Field("hisdatas", &dhCapitalResponse::HisDatas)};
  }
};

// Requests; fields in byte order of their keys, as the JSON body is written.
struct secRequest {
  // Holds the security after NormalizeSecurity, for example "sh600000".
  std::string Sec;
  static constexpr auto JsonFields() { return std::tuple{Field("sec", &secRequest::Sec)}; }
};

// Trades sets only Count, EndTime and Sec, so the body always carries fillSS and left_time as 0,
// as the trades test expects.
struct tradeRequest {
  uint32_t Count = 0;
  uint64_t EndTime = 0;
  uint32_t FillSS = 0;
  uint64_t LeftTime = 0;
  std::string Sec;
  static constexpr auto JsonFields() {
    return std::tuple{Field("count", &tradeRequest::Count), Field("end_time", &tradeRequest::EndTime),
                      Field("fillSS", &tradeRequest::FillSS), Field("left_time", &tradeRequest::LeftTime),
                      Field("sec", &tradeRequest::Sec)};
  }
};

struct capitalRequest {
  // Filled from query.Days, which CapitalFlow has already capped at capitalflow::MaxDays. A value
  // of 0 is sent as is.
  uint32_t Range = 0;
  std::string Sec;
  static constexpr auto JsonFields() {
    return std::tuple{Field("range", &capitalRequest::Range), Field("sec", &capitalRequest::Sec)};
  }
};

// fetch normalises the security (input errors wrapping `bad`), dispatches the request of `path`
// and decodes a TCP reply with `fromDH`; it gives the normalised code and the station.
template <class Request, class Reply, class Decoder, class Convert>
Result<std::pair<std::string, std::string>> fetch(Client& client, const Context& ctx, std::string_view path,
                                                  Request& request, Reply& reply, Decoder decodeDH, Convert fromDH) {
  // Both lambdas capture path, request, ctx and reply by reference. The codec therefore must not
  // be kept beyond this call.
  const tcpCodec codec{
      .encode = [&] { return dhproto::EncodeRequest(path, request); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        // A decode failure returns from the lambda through TR_TRY before reply is assigned. fromDH
        // reshapes the binary decoder's struct into the JSON reply struct, so the callers read one
        // shape from either face.
        reply = fromDH(TR_TRY(decodeDH(body, &ctx)));
        return {};
      },
  };
  // dispatchCapability gives the source string, which the tests show is the address of the station
  // that answered.
  std::string source = TR_TRY(client.dispatchCapability(ctx, path, request, reply, codec));
  // request.Sec already holds the normalised code, because each caller builds the request from
  // NormalizeSecurity's result.
  return std::pair{request.Sec, std::move(source)};
}

// Sets Status to "connected" when the caller reports rows and to "empty" otherwise. The caller
// decides what counts as rows.
template <class Snap>
void stamp(Snap& out, std::string source, std::string security, bool rows) {
  out.Status = rows ? "connected" : "empty";
  out.Source = std::move(source);
  out.Security = std::move(security);
}

}  // namespace

// The security is checked before the count, and both checks come before any request. The tests
// assert that a station receives no hits for either error.
Result<trades::Snapshot> Trades(Client& client, const Context& ctx, const trades::Query& query) {
  auto security = NormalizeSecurity(query.Security);
  if (!security) return common::Fail(badQuery(trades::ErrBadQuery, security.error().Message()));
  if (query.Count < 1 || query.Count > trades::MaxCount) {
    return common::Fail(queryError(
        common::Errorf("%w: count must be 1..%d, got %d", trades::ErrBadQuery, trades::MaxCount, query.Count)));
  }
  // An absent EndMillis is sent as end_time 0.
  tradeRequest request{.Count = query.Count, .EndTime = query.EndMillis.value_or(0), .Sec = *security};
  dhTradeResponse reply;
  auto [sec, source] = TR_TRY(fetch(client, ctx, "/dh/t", request, reply, dhproto::DecodeTradeDetailResponse,
                                    [](const dhproto::Trades& in) {
                                      dhTradeResponse out;
                                      // The binary face always supplies a precision, so only a
                                      // JSON reply can arrive without one.
                                      out.PDP = flexibleUint32{in.Scale};
                                      out.PrevClose = flexibleUint32{in.PrevClose};
                                      out.Datas.reserve(in.Entries.size());
                                      for (const dhproto::TradeEntry& e : in.Entries) {
                                        // The station's direction field travels as ntype and comes
                                        // back out as Trade::Direction.
                                        out.Datas.push_back(dhTradeRow{.Time = {e.TimeMillis},
                                                                       .Price = {e.Price},
                                                                       .Volume = {e.Volume},
                                                                       .Money = {e.Money},
                                                                       .InterestDiff = {e.InterestDiff},
                                                                       .IOPV = {e.IOPV},
                                                                       .NumTrades = {e.NumTrades},
                                                                       .NType = {e.Direction}});
                                      }
                                      return out;
                                    }));
  // For example, pdp 3 with rows gives 1000, so price 12345 becomes 12.345. With no rows the scale
  // is 1 and a missing pdp is not an error.
  const double scale = TR_TRY(scaleFrom(precisionOf(reply.PDP), reply.Datas.size()));
  trades::Snapshot out;
  out.Trades.reserve(reply.Datas.size());
  for (const dhTradeRow& r : reply.Datas) {
    // Price, Money and IOPV are divided by the scale. Volume, NumTrades, Direction and
    // InterestDiff are handed on as sent.
    out.Trades.push_back(trades::Trade{.Time = instantFromMillis(r.Time.Value),
                                       .Price = static_cast<double>(r.Price.Value) / scale,
                                       .Volume = r.Volume.Value,
                                       .NumTrades = r.NumTrades.Value,
                                       .Money = static_cast<double>(r.Money.Value) / scale,
                                       .Direction = r.NType.Value,
                                       .InterestDiff = r.InterestDiff.Value,
                                       .IOPV = static_cast<double>(r.IOPV.Value) / scale});
  }
  // The previous close is set only when there are trades and it is nonzero. An empty reply with
  // prev_close 1000 therefore writes no prevClose. With pdp 3, 12000 becomes 12.
  if (!out.Trades.empty() && reply.PrevClose.Value != 0) out.PrevClose = reply.PrevClose.Value / scale;
  stamp(out, std::move(source), std::move(sec), !out.Trades.empty());
  return out;
}

// Takes only a security, so the sole input error is a failed normalisation.
Result<auction::Snapshot> Auction(Client& client, const Context& ctx, const auction::Query& query) {
  auto security = NormalizeSecurity(query.Security);
  if (!security) return common::Fail(badQuery(auction::ErrBadQuery, security.error().Message()));
  secRequest request{*security};
  dhAuctionResponse reply;
  auto [sec, source] = TR_TRY(fetch(client, ctx, "/dh/a", request, reply, dhproto::DecodeAuctionResponse,
                                    [](const dhproto::Auction& in) {
                                      dhAuctionResponse out;
                                      out.PDP = flexibleUint32{in.Scale};
                                      out.Datas.reserve(in.Entries.size());
                                      for (const dhproto::AuctionEntry& e : in.Entries) {
                                        out.Datas.push_back(dhAuctionRow{.Time = {e.TimeMillis},
                                                                         .Price = {e.Price},
                                                                         .Volume = {e.Volume},
                                                                         .BuyV = {e.BuyRemain},
                                                                         .SellV = {e.SellRemain}});
                                      }
                                      return out;
                                    }));
  // A reply with rows but no pdp fails here, which is the error the ScaleRule test expects.
  const double scale = TR_TRY(scaleFrom(precisionOf(reply.PDP), reply.Datas.size()));
  auction::Snapshot out;
  out.Entries.reserve(reply.Datas.size());
  for (const dhAuctionRow& r : reply.Datas) {
    // With pdp 2, price 1234 becomes 12.34; the volumes are unchanged.
    out.Entries.push_back(auction::Entry{.Time = instantFromMillis(r.Time.Value),
                                         .Price = static_cast<double>(r.Price.Value) / scale,
                                         .Volume = r.Volume.Value,
                                         .BuyRemain = r.BuyV.Value,
                                         .SellRemain = r.SellV.Value});
  }
  stamp(out, std::move(source), std::move(sec), !out.Entries.empty());
  return out;
}

// Follows the same steps as Auction, but for price levels.
Result<pricedist::Snapshot> PriceDistribution(Client& client, const Context& ctx, const pricedist::Query& query) {
  auto security = NormalizeSecurity(query.Security);
  if (!security) return common::Fail(badQuery(pricedist::ErrBadQuery, security.error().Message()));
  secRequest request{*security};
  dhPriceDistResponse reply;
  auto [sec, source] = TR_TRY(fetch(client, ctx, "/dh/p", request, reply, dhproto::DecodePriceDistResponse,
                                    [](const dhproto::PriceDistribution& in) {
                                      dhPriceDistResponse out;
                                      out.PDP = flexibleUint32{in.Scale};
                                      out.Datas.reserve(in.Levels.size());
                                      for (const dhproto::PriceLevel& l : in.Levels) {
                                        out.Datas.push_back(dhPriceDistRow{.Price = {l.Price},
                                                                           .Money = {l.Money},
                                                                           .NBuy = {l.BuyVolume},
                                                                           .NSell = {l.SellVolume},
                                                                           .NUnk = {l.UnknownVolume}});
                                      }
                                      return out;
                                    }));
  const double scale = TR_TRY(scaleFrom(precisionOf(reply.PDP), reply.Datas.size()));
  pricedist::Snapshot out;
  out.Levels.reserve(reply.Datas.size());
  for (const dhPriceDistRow& r : reply.Datas) {
    // Price and Money are scaled, so with pdp 2, money 4000 becomes 40.
    out.Levels.push_back(pricedist::Level{.Price = static_cast<double>(r.Price.Value) / scale,
                                          .BuyVolume = r.NBuy.Value,
                                          .SellVolume = r.NSell.Value,
                                          .UnknownVolume = r.NUnk.Value,
                                          .Money = static_cast<double>(r.Money.Value) / scale});
  }
  stamp(out, std::move(source), std::move(sec), !out.Levels.empty());
  return out;
}

// Any value that is zero or negative is refused first.
Result<Instant> capitalFlowDate(int64_t value) {
  if (value <= 0) return common::Fail(common::Errorf("date must be positive, got %d", value));
  // A value in this range is read as YYYYMMDD, up to 99991231. For example, 20240105 gives year
  // 2024, month 1 and day 5.
  if (value >= 10'000'000 && value <= 99'991'231) {
    const int month = static_cast<int>(value / 100 % 100), day = static_cast<int>(value % 100);
    // CivilInstant fails on a month or day out of range. The error names the month when the month
    // is outside 1..12, as for 20241301, and otherwise names the day, as for 20240230.
    auto midnight = common::CivilInstant(value / 10000, month, day, 0, 0, 0, chinaMarketOffsetSeconds);
    if (!midnight) {
      // The date reader's own words.
      return common::Fail(common::Errorf("parsing time %q: %s out of range", std::to_string(value),
                                         month >= 1 && month <= 12 ? "day" : "month"));
    }
    return *midnight;
  }
  // A value below 10^10 is taken as seconds, so 9999999 (below the date range) stays 9999999
  // seconds. Larger values are milliseconds, with the remainder dropped, so 1704384000123 becomes
  // 1704384000.
  const int64_t seconds = value < 10'000'000'000 ? value : value / 1000;
  return Instant::Unix(seconds).In(chinaMarketOffsetSeconds);
}

// Days up to MaxDays, including 0, are accepted. No count check applies here.
Result<capitalflow::Snapshot> CapitalFlow(Client& client, const Context& ctx, const capitalflow::Query& query) {
  auto security = NormalizeSecurity(query.Security);
  if (!security) return common::Fail(badQuery(capitalflow::ErrBadQuery, security.error().Message()));
  if (query.Days > capitalflow::MaxDays) {
    return common::Fail(queryError(common::Errorf("%w: days must be at most %d, got %d", capitalflow::ErrBadQuery,
                                                  capitalflow::MaxDays, query.Days)));
  }
  capitalRequest request{.Range = query.Days, .Sec = *security};
  dhCapitalResponse reply;
  auto [sec, source] = TR_TRY(fetch(client, ctx, "/dh/scf", request, reply, dhproto::DecodeSingleCapitalResponse,
                                    [](const dhproto::SingleCapitalFlow& in) {
                                      // Copies ask and bid in that order into the reply's value
                                      // pair.
                                      auto pair = [](const dhproto::AskBid& v) {
                                        return dhCapitalValue{v.Ask, v.Bid};
                                      };
                                      dhCapitalResponse out;
                                      out.RealCol.reserve(in.Realtime.size());
                                      for (const dhproto::RealtimeCapital& r : in.Realtime) {
                                        // Positional initialisation follows the field order of
                                        // dhCapitalRealtime: super, large, medium and small
                                        // orders, then the total amount.
                                        out.RealCol.push_back(dhCapitalRealtime{
                                            pair(r.SuperOrder), pair(r.LargeOrder), pair(r.MediumOrder),
                                            pair(r.SmallOrder), r.TotalAmount});
                                      }
                                      out.HisDatas.reserve(in.Historical.size());
                                      for (const dhproto::HistoricalCapital& h : in.Historical) {
                                        // The positional order follows dhCapitalHistory: buy/sell
                                        // money, initiative money, amount, then the date.
                                        out.HisDatas.push_back(
                                            dhCapitalHistory{h.BuySellMoney, h.InitiativeMoney, h.Amount, {h.Date}});
                                      }
                                      return out;
                                    }));
  // Nothing is scaled here, because the capital values are already doubles.
  capitalflow::Snapshot out;
  out.RealtimeRows.reserve(reply.RealCol.size());
  for (const dhCapitalRealtime& r : reply.RealCol) {
    // Ask becomes Buy and bid becomes Sell. For example, ask 1.5 with bid 2 is written as buy 1.5
    // and sell 2.
    auto flow = [](const dhCapitalValue& v) { return capitalflow::OrderFlow{v.Ask, v.Bid}; };
    out.RealtimeRows.push_back(
        capitalflow::Realtime{flow(r.Super), flow(r.Large), flow(r.Medium), flow(r.Small), r.RealAmount});
  }
  out.History.reserve(reply.HisDatas.size());
  for (const dhCapitalHistory& h : reply.HisDatas) {
    // One bad date fails the whole call, wrapping capitalFlowDate's error after the station's
    // value.
    auto date = capitalFlowDate(h.Date.Value);
    if (!date) {
      return common::Fail(
          common::Errorf("station answered an invalid capital flow date %d: %w", h.Date.Value, date.error()));
    }
    out.History.push_back(capitalflow::Daily{*date, h.BSMoney, h.IntiaMoney, h.Amount});
  }
  // The status is "connected" when either the realtime rows or the history has something.
  stamp(out, std::move(source), std::move(sec), !out.RealtimeRows.empty() || !out.History.empty());
  return out;
}

}  // namespace datahost
