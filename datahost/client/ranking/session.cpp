/*
 * Runs the ranking session's station calls: rank, capital-game, replay, range-rank, block data,
 * capital-flow top, index overview and real data. Each method first rejects a bad query with an
 * error wrapping ErrBadQuery, then fills a JSON-mapped request struct and hands it to the client's
 * dispatchCapability together with a TCP codec. The HTTP face fills the reply record from JSON,
 * and the codec's decode turns the binary dhproto reply into that same record, so the code after
 * dispatch reads one shape whichever face answered. Rank-shaped replies become Rows through
 * rowsFrom and may be sorted locally. Real data instead streams each security's series into a
 * ValueList as it is converted.
 */
#include "datahost/client/ranking/session.h"

#include <unordered_set>

#include "common/format.h"
#include "datahost/client/datahost/bars.h"
#include "datahost/client/datahost/flexible.h"
#include "datahost/client/datahost/query.h"
#include "datahost/client/datahost/stationtime.h"
#include "datahost/protocol/columnar.h"
#include "datahost/protocol/realdata.h"
#include "datahost/protocol/request.h"

namespace ranking {
namespace {

using common::Error;
using common::json::Field;
using common::json::kOmitEmpty;
using datahost::flexibleFloat64;
using datahost::flexibleInt64;
using datahost::flexibleUint32;
using datahost::flexibleUint64;

// ---- reply records of the HTTP face (the TCP face is converted into them) --------------------

struct rankColumn {
  // rowsFrom reads the first two integers as time and status, and ignores them when fewer than two
  // arrive.
  std::vector<flexibleInt64> IDatas;
  std::string Sec;
  // Becomes Row.Values in the same order.
  std::vector<flexibleFloat64> FDatas;
  static constexpr auto JsonFields() {
    return std::tuple{Field("idatas", &rankColumn::IDatas), Field("sec", &rankColumn::Sec),
                      Field("fdatas", &rankColumn::FDatas)};
  }
};

struct rankEnvelope {
  std::vector<rankColumn> Datas;
  // Copied into Result.StartIndex; only the capital-flow path fills Date.
  flexibleUint32 StartIdx;
  flexibleUint32 Date;
  static constexpr auto JsonFields() {
    return std::tuple{Field("datas", &rankEnvelope::Datas), Field("start_idx", &rankEnvelope::StartIdx),
                      Field("date", &rankEnvelope::Date)};
  }
};

struct indexColumn {
  std::string Sec;
  flexibleFloat64 Close, PrevClose, TotalMoney, Open, Volume;
  static constexpr auto JsonFields() {
    return std::tuple{Field("sec", &indexColumn::Sec),           Field("close", &indexColumn::Close),
                      Field("prev_close", &indexColumn::PrevClose), Field("total_money", &indexColumn::TotalMoney),
                      Field("open", &indexColumn::Open),         Field("volume", &indexColumn::Volume)};
  }
};

struct indexResponse {
  std::vector<indexColumn> Datas;
  static constexpr auto JsonFields() { return std::tuple{Field("datas", &indexResponse::Datas)}; }
};

struct dhRealBar {
  // Prices and money are scaled integers that addSeries divides by the scale; Volume is not
  // scaled.
  flexibleUint64 Time;
  flexibleInt64 Open, High, Low, Close;
  flexibleUint64 Volume;
  flexibleInt64 Money, Adjusted;
  static constexpr auto JsonFields() {
    return std::tuple{Field("time", &dhRealBar::Time),     Field("open", &dhRealBar::Open),
                      Field("high", &dhRealBar::High),     Field("low", &dhRealBar::Low),
                      Field("close", &dhRealBar::Close),   Field("volume", &dhRealBar::Volume),
                      Field("money", &dhRealBar::Money),   Field("adjusted", &dhRealBar::Adjusted)};
  }
};

struct dhRealColumn {
  std::string Sec;
  std::vector<dhRealBar> Datas;
  // Optional; its absence is passed on through precisionOf to the scale computation.
  std::optional<flexibleUint32> PDP;
  static constexpr auto JsonFields() {
    return std::tuple{Field("sec", &dhRealColumn::Sec), Field("datas", &dhRealColumn::Datas),
                      Field("pdp", &dhRealColumn::PDP)};
  }
};

struct dhRealDataResponse {
  std::vector<dhRealColumn> Col;
  static constexpr auto JsonFields() { return std::tuple{Field("col", &dhRealDataResponse::Col)}; }
};

// ---- request maps ----------------------------------------------------------------------------

struct rankRequest {
  uint32_t BlockID = 0;
  int32_t StartIdx = 0;
  uint32_t RowCount = 0;
  uint32_t SortID = 0;
  uint32_t SortKind = 0;
  uint32_t Filter = 0;
  uint32_t ZSMin = 0;
  // Secs and the replay keys are left out of the JSON when empty, so a plain rank request carries
  // neither. SortID and SortKind stay 0 unless the plan sends the sort.
  std::vector<std::string> Secs;
  std::optional<int64_t> ReplayTime;
  std::optional<uint32_t> ReplayType;
  static constexpr auto JsonFields() {
    return std::tuple{Field("block_id", &rankRequest::BlockID), Field("start_idx", &rankRequest::StartIdx),
                      Field("row_count", &rankRequest::RowCount), Field("sort_id", &rankRequest::SortID),
                      Field("sort_kind", &rankRequest::SortKind), Field("filter", &rankRequest::Filter),
                      Field("zsmin", &rankRequest::ZSMin),       Field("secs", &rankRequest::Secs, kOmitEmpty),
                      Field("replay_time", &rankRequest::ReplayTime, kOmitEmpty),
                      Field("replay_type", &rankRequest::ReplayType, kOmitEmpty)};
  }
};

struct rangeRankRequest {
  uint32_t BlockID = 0;
  int32_t StartIdx = 0;
  uint32_t RowCount = 0;
  uint32_t SortID = 0;
  uint32_t SortKind = 0;
  uint32_t Filter = 0;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  // Set by RangeRank to 1 for forward and 2 for backward, and to 0 for any other normalized value.
  uint32_t AdjustMode = 0;
  std::vector<std::string> Secs;
  static constexpr auto JsonFields() {
    return std::tuple{Field("block_id", &rangeRankRequest::BlockID),  Field("start_idx", &rangeRankRequest::StartIdx),
                      Field("row_count", &rangeRankRequest::RowCount), Field("sort_id", &rangeRankRequest::SortID),
                      Field("sort_kind", &rangeRankRequest::SortKind), Field("filter", &rangeRankRequest::Filter),
                      Field("start_time", &rangeRankRequest::StartTime),
                      Field("end_time", &rangeRankRequest::EndTime),
                      Field("adjust_mode", &rangeRankRequest::AdjustMode),
                      Field("secs", &rangeRankRequest::Secs, kOmitEmpty)};
  }
};

struct blockDataRequest {
  uint32_t BlockID = 0;
  uint32_t Filter = 0;
  // The station echoes columns in this order, which is why the result keeps the ids for positional
  // lookup.
  std::vector<uint32_t> ColIDs;
  uint32_t ZSMin = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field("block_id", &blockDataRequest::BlockID), Field("filter", &blockDataRequest::Filter),
                      Field("col_ids", &blockDataRequest::ColIDs), Field("zsmin", &blockDataRequest::ZSMin)};
  }
};

struct capitalFlowRequest {
  // Carries the capital-flow window; a SortID of 0 asks for cache order.
  uint32_t CFType = 0;
  uint32_t SortID = 0;
  uint32_t SortKind = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field("cftype", &capitalFlowRequest::CFType), Field("sort_id", &capitalFlowRequest::SortID),
                      Field("sort_kind", &capitalFlowRequest::SortKind)};
  }
};

struct indexRequest {
  std::vector<std::string> Secs;
  static constexpr auto JsonFields() { return std::tuple{Field("secs", &indexRequest::Secs)}; }
};

struct realDataRequest {
  uint32_t BlockID = 0;
  uint32_t Type = 0;
  // Set only for minute requests; daily requests omit both keys.
  std::optional<int64_t> Begin, End;
  static constexpr auto JsonFields() {
    return std::tuple{Field("block_id", &realDataRequest::BlockID), Field("type", &realDataRequest::Type),
                      Field("begin", &realDataRequest::Begin, kOmitEmpty),
                      Field("end", &realDataRequest::End, kOmitEmpty)};
  }
};

// ---- binary conversions ----------------------------------------------------------------------

std::vector<rankColumn> rankColumnsFromDH(const std::vector<dhproto::Column>& in) {
  // Widens each float to double and copies the integers, keeping the row order of the binary
  // reply.
  std::vector<rankColumn> out;
  out.reserve(in.size());
  for (const dhproto::Column& c : in) {
    rankColumn col{.Sec = c.Security};
    col.FDatas.reserve(c.Floats.size());
    for (float f : c.Floats) col.FDatas.push_back({static_cast<double>(f)});
    col.IDatas.reserve(c.Integers.size());
    for (int64_t i : c.Integers) col.IDatas.push_back({i});
    out.push_back(std::move(col));
  }
  return out;
}

// A real-data bar's fields as both faces carry them.
struct realBarFields {
  // Lets addSeries read both faces' bars through one fieldsOf overload per bar type.
  uint64_t time;
  int64_t open, high, low, close;
  uint64_t volume;
  int64_t money, adjusted;
};

realBarFields fieldsOf(const dhRealBar& b) {
  return {b.Time.Value, b.Open.Value, b.High.Value, b.Low.Value, b.Close.Value, b.Volume.Value, b.Money.Value,
          b.Adjusted.Value};
}

realBarFields fieldsOf(const dhproto::RealDataBar& b) {
  return {b.TimeMillis, b.Open, b.High, b.Low, b.Close, b.Volume, b.Money, b.Adjusted};
}

// addSeries writes one security's series into `list`, each bar as it is converted.
template <class Bar>
common::Result<void> addSeries(datahost::ValueList& list, std::string_view security, const std::vector<Bar>& bars,
                               std::optional<uint32_t> pdp, bool daily) {
  RealSeries s{.Security = std::string(security)};
  // A security with no bars is added whole with Bars unset, so it encodes as null and needs no
  // scale.
  if (bars.empty()) return list.Add(s);
  // The scale comes from the precision and the bar count; a failure is reported with the
  // security's name.
  auto scale = datahost::scaleFrom(pdp, bars.size());
  if (!scale) return common::Fail(common::Errorf("series %s: %w", s.Security, scale.error()));
  // Bars is set to an empty list before Open, so the series is opened with bars that Item then
  // writes one at a time and Close ends.
  s.Bars.emplace();
  TR_TRY(list.Open(s));
  for (const Bar& bar : bars) {
    const realBarFields b = fieldsOf(bar);
    // A bar time that cannot be converted stops the whole write, not just that bar.
    auto time = datahost::stationSeconds("real-data bar time", b.time);
    if (!time) return common::Fail(common::Errorf("series %s: %w", s.Security, time.error()));
    // Each price is divided by the same scale; if the scale were 100, an open of 1234 would become
    // 12.34.
    RealBar converted{.TimeUnix = *time,
                      .Open = static_cast<double>(b.open) / *scale,
                      .High = static_cast<double>(b.high) / *scale,
                      .Low = static_cast<double>(b.low) / *scale,
                      .Close = static_cast<double>(b.close) / *scale,
                      .Volume = static_cast<double>(b.volume),
                      .Money = static_cast<double>(b.money) / *scale};
    // PrevClose is filled only for daily bars, and a zero adjusted value leaves it unset.
    if (daily && b.adjusted != 0) converted.PrevClose = static_cast<double>(b.adjusted) / *scale;
    TR_TRY(list.Item(converted));
  }
  return list.Close();
}

// leastBarBytes: the JSON text of the shortest bar (one digit a number); no bar takes less.
uint64_t leastBarBytes() {
  // Computed once on first use and then reused for every reply.
  static const uint64_t bytes = common::json::Encode(RealBar{.TimeUnix = 1})->size();
  return bytes;
}

template <class Request>
datahost::tcpCodec codecOf(std::string_view path, const Request& request,
                           std::function<common::Result<void>(std::string_view)> decode) {
  // encode holds request by reference and path as a view, so both must outlive the codec; each
  // caller keeps them as locals through dispatchCapability.
  return datahost::tcpCodec{
      .encode = [path, &request]() -> common::Result<std::string> { return dhproto::EncodeRequest(path, request); },
      .decode = std::move(decode),
  };
}

// rankingCodec: the TCP face of the rank-shaped replies, read into the same envelope.
template <class Request>
datahost::tcpCodec rankingCodec(std::string_view path, const Request& request, rankEnvelope& reply,
                                const datahost::Context& ctx,
                                common::Result<dhproto::Ranking> (*decoder)(std::string_view, const common::Context*)) {
  // Replaces reply whole with the decoded rows and start index, leaving Date at its default.
  return codecOf(path, request, [&reply, &ctx, decoder](std::string_view body) -> common::Result<void> {
    dhproto::Ranking r = TR_TRY(decoder(body, &ctx));
    reply = rankEnvelope{.Datas = rankColumnsFromDH(r.Rows), .StartIdx = {r.StartIndex}};
    return {};
  });
}

// Wraps ErrBadQuery so callers can test the failure with common::Is.
Error bad(std::string_view detail) { return common::Errorf("%w: %s", ErrBadQuery, detail); }

std::optional<Error> validateRankPage(const Page& page) {
  // A RowCount of 0 passes this check; only counts above MaxRowCount are refused.
  if (page.RowCount > MaxRowCount) {
    return common::Errorf("%w: row count must be at most %d (the station clamps silently)", ErrBadQuery,
                          MaxRowCount);
  }
  return std::nullopt;
}

// An explicit list wins, then the locate security on its own; an empty result is dropped from the
// request by kOmitEmpty.
std::vector<std::string> secsOf(const Universe& u) {
  if (!u.Securities.empty()) return u.Securities;
  if (!u.LocateSecurity.empty()) return {u.LocateSecurity};
  return {};
}

}  // namespace

// rowsFrom: one row per reply entry; range-rank and block-data rows carry values only.
std::vector<Row> rowsFrom(const std::vector<rankColumn>& datas, std::string_view layout, bool withTimes = true);

// Rows keep the reply's order. A row with fewer values than the layout's width is marked
// suspended, and where rowWidth gives 0 no row is marked.
std::vector<Row> rowsFrom(const std::vector<rankColumn>& datas, std::string_view layout, bool withTimes) {
  const size_t width = rowWidth(layout);
  std::vector<Row> rows;
  rows.reserve(datas.size());
  for (const rankColumn& c : datas) {
    Row row{.Security = c.Sec};
    row.Values.reserve(c.FDatas.size());
    for (const auto& v : c.FDatas) row.Values.push_back(v.Value);
    row.Suspended = width > 0 && row.Values.size() < width;
    if (withTimes && c.IDatas.size() >= 2) {
      row.TimeUnix = c.IDatas[0].Value;
      // The status passes through uint32 to int32, so 4294967295 arriving in the 64-bit field
      // becomes -1; HasStatus records that a status came at all, since 0 is a real value.
      row.Status = static_cast<int32_t>(static_cast<uint32_t>(c.IDatas[1].Value));
      row.HasStatus = true;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// Page and filter are checked before anything is built, and the sort goes into the request only
// when sendSort is set, with Descending mapped to SortKind 1.
common::Result<rankRequest> buildRankRequest(bool sendSort, const Query& q) {
  if (auto err = validateRankPage(q.Page)) return common::Fail(*err);
  if (auto err = ValidateFilter(q.Filter)) return common::Fail(*err);
  rankRequest r{.BlockID = q.Universe.BlockID,
                .StartIdx = q.Page.StartIndex,
                .RowCount = q.Page.RowCount,
                .Filter = q.Filter,
                .ZSMin = q.ZSMinutes,
                .Secs = secsOf(q.Universe)};
  if (sendSort && q.Sort) {
    r.SortID = q.Sort->ColumnID;
    r.SortKind = q.Sort->Descending ? 1 : 0;
  }
  return r;
}

// rankFamily: the common body of Rank, CapitalGame and Replay; `extend` adds the function's own keys.
common::Result<Result> rankFamily(datahost::Client& client, const datahost::Context& ctx, std::string_view path,
                                  std::string_view layout, std::string_view function, const Query& q,
                                  common::Result<dhproto::Ranking> (*decoder)(std::string_view, const common::Context*),
                                  const std::function<void(rankRequest&)>& extend = nullptr) {
  // The order matters: the universe is validated first, then the sort is planned from the universe
  // and page, then the request is built, and only then does extend add its keys to it.
  if (auto err = q.Universe.Validate()) return common::Fail(*err);
  const SortPlan plan = TR_TRY(ResolveSort(q.Sort, q.Universe, q.Page));
  rankRequest request = TR_TRY(buildRankRequest(plan.sendToServer, q));
  if (extend) extend(request);
  rankEnvelope reply;
  const std::string source =
      TR_TRY(client.dispatchCapability(ctx, path, request, reply, rankingCodec(path, request, reply, ctx, decoder)));
  Result out{.Function = std::string(function),
             .Layout = std::string(layout),
             .Rows = rowsFrom(reply.Datas, layout),
             .Source = source,
             .Universe = q.Universe,
             .StartIndex = reply.StartIdx.Value};
  // ServerSorted is recorded only when the station did the sorting. A failed local sort returns
  // the error instead of the unsorted rows.
  if (plan.sendToServer) out.ServerSorted = q.Sort;
  if (plan.wantLocal) {
    if (auto err = out.SortLocally(q.Sort->ColumnID, q.Sort->Descending)) return common::Fail(*err);
  }
  return out;
}

}  // namespace

common::Result<Result> rankingSession::Rank(const datahost::Context& ctx, const Query& q) {
  // Rank and CapitalGame differ only in path, layout name and decoder.
  return rankFamily(client_, ctx, "/dh/r", "rank", "rank", q, dhproto::DecodeRankResponse);
}

common::Result<Result> rankingSession::CapitalGame(const datahost::Context& ctx, const Query& q) {
  return rankFamily(client_, ctx, "/dh/cg", "cg", "cg", q, dhproto::DecodeCapitalGameResponse);
}

common::Result<Result> rankingSession::Replay(const datahost::Context& ctx, const ReplayQuery& q) {
  // Needs a replay time and one of the two modes. The rows use the rank layout while the result
  // names the replay function.
  if (!q.ReplayTimeMs) return common::Fail(bad("a replay time is required"));
  if (q.Mode != ReplayTick && q.Mode != ReplayMinute) {
    return common::Fail(common::Errorf("%w: unsupported replay mode %d", ErrBadQuery, q.Mode));
  }
  return rankFamily(client_, ctx, "/dh/rr", "rank", "replay", q, dhproto::DecodeRankReplayResponse,
                    [&](rankRequest& r) {
                      r.ReplayTime = *q.ReplayTimeMs;
                      r.ReplayType = q.Mode;
                    });
}

common::Result<Result> rankingSession::RangeRank(const datahost::Context& ctx, const RangeQuery& q) {
  // The range is checked before the universe, and an equal start and end is refused.
  if (!q.StartMs || !q.EndMs || *q.StartMs >= *q.EndMs) {
    return common::Fail(bad("a start/end range with start before end is required"));
  }
  if (auto err = q.Universe.Validate()) return common::Fail(*err);
  if (auto err = validateRankPage(q.Page)) return common::Fail(*err);
  if (auto err = ValidateFilter(q.Filter)) return common::Fail(*err);
  auto adjust = datahost::normalizeAdjust(q.Adjust);
  // A normalization failure is rewrapped as a bad query that keeps its message.
  if (!adjust) return common::Fail(common::Errorf("%w: %s", ErrBadQuery, adjust.error().Message()));
  // Range-rank sorting happens only locally after the reply, so it needs the whole set, and the
  // request never carries a sort id.
  if (q.Sort && !q.Page.whole()) {
    return common::Fail(bad("range-rank sorting is local-only and cannot be combined with Page"));
  }
  rangeRankRequest request{.BlockID = q.Universe.BlockID,
                           .StartIdx = q.Page.StartIndex,
                           .RowCount = q.Page.RowCount,
                           .Filter = q.Filter,
                           .StartTime = *q.StartMs,
                           .EndTime = *q.EndMs,
                           .AdjustMode = *adjust == "forward" ? 1u : *adjust == "backward" ? 2u : 0u,
                           .Secs = secsOf(q.Universe)};
  rankEnvelope reply;
  const std::string source = TR_TRY(client_.dispatchCapability(
      ctx, "/dh/rrk", request, reply, rankingCodec("/dh/rrk", request, reply, ctx, dhproto::DecodeRangeRankResponse)));
  Result out{.Function = "rrk", .Layout = "rrk", .Source = source, .Universe = q.Universe,
             .StartIndex = reply.StartIdx.Value};
  // Rows are built without a layout width and without times, so the integer data is ignored.
  out.Rows = rowsFrom(reply.Datas, "", /*withTimes=*/false);
  if (q.Sort) {
    if (auto err = out.SortLocally(q.Sort->ColumnID, q.Sort->Descending)) return common::Fail(*err);
  }
  return out;
}

common::Result<Result> rankingSession::BlockData(const datahost::Context& ctx, const BlockDataQuery& q) {
  // Requires a block id and at least one column id.
  if (q.BlockID == 0) return common::Fail(bad("a block id is required"));
  if (q.ColumnIDs.empty()) {
    return common::Fail(bad("at least one column id is required; the station echoes columns in request order"));
  }
  for (uint32_t id : q.ColumnIDs) {
    // Id 100 itself is accepted; only ids above it are refused.
    if (id > 100) {
      return common::Fail(common::Errorf(
          "%w: column id %d is outside the rank layout (0..100); the station would answer zeros without complaint",
          ErrBadQuery, id));
    }
  }
  if (auto err = ValidateFilter(q.Filter)) return common::Fail(*err);
  blockDataRequest request{.BlockID = q.BlockID, .Filter = q.Filter, .ColIDs = q.ColumnIDs, .ZSMin = q.ZSMinutes};
  rankEnvelope reply;
  const auto codec = codecOf("/dh/bd", request, [&reply, &ctx](std::string_view body) -> common::Result<void> {
    std::vector<dhproto::Column> rows = TR_TRY(dhproto::DecodeBlockDataResponse(body, &ctx));
    reply = rankEnvelope{.Datas = rankColumnsFromDH(rows)};
    return {};
  });
  const std::string source = TR_TRY(client_.dispatchCapability(ctx, "/dh/bd", request, reply, codec));
  // The "requested" layout with the echoed ColumnIDs lets Value map each id to its position in the
  // row.
  Result out{.Function = "bd", .Layout = "requested", .Source = source, .ColumnIDs = q.ColumnIDs};
  out.Rows = rowsFrom(reply.Datas, "", /*withTimes=*/false);
  return out;
}

common::Result<Result> rankingSession::CapitalFlowTop(const datahost::Context& ctx, const CapitalFlowQuery& q) {
  // Windows above CFWindowQuarter are refused, and so are sort columns above 7.
  if (q.Window > CFWindowQuarter) {
    return common::Fail(common::Errorf(
        "%w: unknown capital-flow window %d (the station would answer an empty success)", ErrBadQuery, q.Window));
  }
  if (q.SortColumnID > 7) return common::Fail(bad("capital-flow sort column must be 1..7 (or 0 for cache order)"));
  capitalFlowRequest request{.CFType = q.Window, .SortID = q.SortColumnID, .SortKind = q.Descending ? 1u : 0u};
  rankEnvelope reply;
  const auto codec = codecOf("/dh/cf", request, [&reply, &ctx](std::string_view body) -> common::Result<void> {
    dhproto::CapitalFlow cf = TR_TRY(dhproto::DecodeCapitalFlowResponse(body, &ctx));
    // Takes Date from the capital-flow reply and leaves StartIdx at 0.
    reply = rankEnvelope{.Datas = rankColumnsFromDH(cf.Rows), .Date = {cf.Date}};
    return {};
  });
  const std::string source = TR_TRY(client_.dispatchCapability(ctx, "/dh/cf", request, reply, codec));
  Result out{.Function = "cf", .Layout = "cf", .Rows = rowsFrom(reply.Datas, "cf"), .Source = source,
             .Date = reply.Date.Value};
  // A SortColumnID of 0 keeps cache order, so ServerSorted stays unset.
  if (q.SortColumnID != 0) out.ServerSorted = Sort{q.SortColumnID, q.Descending, "server"};
  return out;
}

common::Result<IndexOverview> rankingSession::IndexOverview(const datahost::Context& ctx,
                                                            const std::vector<std::string>& securities) {
  // Every security is normalized first, and one failure refuses the whole call before any request
  // goes out.
  if (securities.empty()) return common::Fail(bad("at least one security is required"));
  indexRequest request;
  request.Secs.reserve(securities.size());
  for (const std::string& s : securities) {
    auto code = datahost::NormalizeSecurity(s);
    if (!code) return common::Fail(common::Errorf("%w: %s", ErrBadQuery, code.error().Message()));
    request.Secs.push_back(std::move(*code));
  }
  indexResponse reply;
  const auto codec = codecOf("/dh/i", request, [&reply, &ctx](std::string_view body) -> common::Result<void> {
    std::vector<dhproto::IndexQuote> quotes = TR_TRY(dhproto::DecodeIndexResponse(body, &ctx));
    reply = indexResponse{};
    reply.Datas.reserve(quotes.size());
    for (const auto& x : quotes) {
      reply.Datas.push_back(indexColumn{x.Security, {x.Close}, {x.PrevClose}, {x.TotalMoney}, {x.Open},
                                        {static_cast<double>(x.Volume)}});
    }
    return {};
  });
  const std::string source = TR_TRY(client_.dispatchCapability(ctx, "/dh/i", request, reply, codec));
  ranking::IndexOverview out{.Source = source};
  out.Quotes.reserve(reply.Datas.size());
  // Holds views into reply.Datas' strings, which stay alive until the method returns.
  std::unordered_set<std::string_view> answered;
  for (const indexColumn& c : reply.Datas) {
    out.Quotes.push_back(IndexQuote{c.Sec, c.Close.Value, c.PrevClose.Value, c.TotalMoney.Value, c.Open.Value,
                                    c.Volume.Value});
    answered.insert(c.Sec);
  }
  // Missing lists, in request order, the normalized codes that got no quote; a code asked for
  // twice and not answered appears twice.
  for (const std::string& code : request.Secs) {
    if (!answered.contains(code)) out.Missing.push_back(code);
  }
  return out;
}

common::Result<void> rankingSession::RealData(const datahost::Context& ctx, const RealDataQuery& q,
                                              datahost::ValueText& out) {
  if (q.BlockID == 0) return common::Fail(bad("a block id is required"));
  // Type is 2 for daily and 1 for minute requests.
  realDataRequest request{.BlockID = q.BlockID, .Type = q.Daily ? 2u : 1u};
  if (!q.Daily) {
    if (!q.BeginMs || !q.EndMs || *q.BeginMs >= *q.EndMs) {
      return common::Fail(bad("minute real-data requires an explicit begin/end range (end exclusive)"));
    }
    request.Begin = *q.BeginMs;
    request.End = *q.EndMs;
  }
  // The reply holds the block's members over the minutes asked for; a daily one, a day's worth.
  const dhproto::ReplyBudget budget =
      dhproto::RealDataBudget(q.Daily ? 24 * 60 : dhproto::realDataMinutes(*q.BeginMs, *q.EndMs));
  // The series are written as the reply is converted, a security at a time.
  datahost::ValueList series(ctx, out);
  dhRealDataResponse reply;
  // Only the TCP decode sets this flag; when it stays false, the HTTP face has filled reply.Col,
  // and that is converted after dispatch.
  bool written = false;  // a TCP station's reply is converted as it is decoded
  const auto codec = codecOf("/dh/rd", request, [&](std::string_view body) -> common::Result<void> {
    // Each call of decode starts the list afresh before writing into it.
    series.Restart();
    // No bar takes less than the shortest one: a reply that could not be answered is refused
    // before anything of it is built.
    TR_TRY(out.Expect(dhproto::CountRealDataBars(body) * leastBarBytes()));
    TR_TRY(dhproto::ForEachRealDataSecurity(body, &ctx, budget, [&](dhproto::RealDataSecurity& g) {
      return addSeries(series, g.Security, g.Bars, g.Scale, q.Daily);
    }));
    written = true;
    return {};
  });
  const std::string source = TR_TRY(client_.dispatchCapability(ctx, "/dh/rd", request, reply, codec));
  if (!written) {
    series.Restart();
    for (dhRealColumn& c : reply.Col) {
      TR_TRY(addSeries(series, c.Sec, c.Datas, datahost::precisionOf(c.PDP), q.Daily));
      // Swapping with an empty vector frees each security's bars as soon as they are written.
      std::vector<dhRealBar>().swap(c.Datas);
    }
  }
  // Finish completes the output with the RealData record carrying the source.
  return series.Finish(ranking::RealData{.Source = source});
}

}  // namespace ranking
