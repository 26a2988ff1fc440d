/*
 * Implements the two column-mode calls: SnapshotCM fetches quote snapshots for a list of
 * securities, and RankCM fetches rank columns for one security or one block. Each builds a JSON
 * request plus a tcpCodec whose encode builds the binary request and whose decode fills the same
 * reply struct from the protocol's float columns widened to double, so both transports end in one
 * reply shape. After dispatchCapability returns, aligned checks that every column has as many rows
 * as sec. Rows are then put together index by index, with each security trimmed. SnapshotCM also
 * lists the requested codes that no row answered.
 */
#include "datahost/client/datahost/columns.h"

#include <string_view>
#include <unordered_set>

#include "common/format.h"
#include "common/text.h"
#include "datahost/client/datahost/query.h"
#include "datahost/protocol/columnar.h"
#include "datahost/protocol/request.h"

namespace datahost {

namespace {

using common::json::Field;

// Reply shape for "/dh/scm": one vector per JSON column, with row i spread across index i of every
// vector.
struct scmResponse {
  std::vector<std::string> Sec;
  std::vector<int64_t> Time;
  std::vector<double> Open, Now, High, Low, Volume, Money, UpLimit, DownLimit, PrevClose;
  static constexpr auto JsonFields() {
    return std::tuple{Field("sec", &scmResponse::Sec),          Field("time", &scmResponse::Time),
                      Field("open", &scmResponse::Open),        Field("now", &scmResponse::Now),
                      Field("high", &scmResponse::High),        Field("low", &scmResponse::Low),
                      Field("volume", &scmResponse::Volume),    Field("money", &scmResponse::Money),
                      Field("up_limit", &scmResponse::UpLimit), Field("down_limit", &scmResponse::DownLimit),
                      Field("prev_close", &scmResponse::PrevClose)};
  }
};

struct rcmResponse {
  std::vector<std::string> Sec;
  std::vector<int64_t> Time;
  std::vector<double> ZSJ, Price, SF, Accer, LB, ZF;
  static constexpr auto JsonFields() {
    return std::tuple{Field("sec", &rcmResponse::Sec),     Field("time", &rcmResponse::Time),
                      Field("zsj", &rcmResponse::ZSJ),     Field("price", &rcmResponse::Price),
                      Field("sf", &rcmResponse::SF),       Field("accer", &rcmResponse::Accer),
                      Field("lb", &rcmResponse::LB),       Field("zf", &rcmResponse::ZF)};
  }
};

// One request item naming a single security that has already been normalized.
struct secEntry {
  std::string Sec;
  static constexpr auto JsonFields() { return std::tuple{Field("sec", &secEntry::Sec)}; }
};

template <class Entry>
struct dataRequest {
  std::vector<Entry> Data;
  static constexpr auto JsonFields() { return std::tuple{Field("data", &dataRequest::Data)}; }
};

// rcmEntry: "block_id" or "sec", and "zsmin" always.
struct rcmEntry {
  uint32_t BlockID = 0;
  std::string Sec;
  uint32_t ZSMinutes = 0;
  static constexpr auto JsonFields() {
    using common::json::kOmitEmpty;
    // kOmitEmpty leaves out a zero block id or an empty sec, so only the chosen selector is sent.
    // zsmin is always written, even when it is zero.
    return std::tuple{Field("block_id", &rcmEntry::BlockID, kOmitEmpty), Field("sec", &rcmEntry::Sec, kOmitEmpty),
                      Field("zsmin", &rcmEntry::ZSMinutes)};
  }
};

// The binary decoder yields float columns. Copying them into double vectors gives the same types
// the JSON reply uses.
std::vector<double> widen(const std::vector<float>& in) { return std::vector<double>(in.begin(), in.end()); }

struct column {
  std::string_view name;
  size_t rows;
};

// Fails on the first column whose length differs from n, the length of sec. For example, 3 secs
// with 2 times fails on time. The row loops index every column up to n, so this check must run
// first.
Result<void> aligned(size_t n, std::initializer_list<column> columns) {
  for (const column& c : columns) {
    if (c.rows != n) {
      return common::Fail(common::Errorf("column %s has %d rows but sec has %d; the columnar answer is misaligned",
                                         c.name, c.rows, n));
    }
  }
  return {};
}

}  // namespace

Result<CMSnapshots> SnapshotCM(Client& client, const Context& ctx, const std::vector<std::string>& securities) {
  // An empty list is refused before any request is built.
  if (securities.empty()) return common::Fail(common::Error("at least one security is required"));
  dataRequest<secEntry> request;
  std::vector<std::string> codes;
  codes.reserve(securities.size());
  for (const std::string& s : securities) {
    // Any code that fails normalization fails the whole call. codes keeps the normalized forms in
    // request order for the TCP encoder and for the rejected check.
    codes.push_back(TR_TRY(NormalizeSecurity(s)));
    request.Data.push_back(secEntry{codes.back()});
  }
  scmResponse reply;
  const tcpCodec codec{
      .encode = [&]() -> Result<std::string> { return dhproto::EncodeSnapshotCMRequest(codes); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        // Decoding writes into reply through the reference capture, which is the same object
        // passed to dispatchCapability below.
        dhproto::SnapshotCMColumns c = TR_TRY(dhproto::DecodeSnapshotCMResponse(body, &ctx));
        reply = scmResponse{std::move(c.Sec), std::move(c.Time), widen(c.Open),    widen(c.Now),
                            widen(c.High),    widen(c.Low),      widen(c.Volume),  widen(c.Money),
                            widen(c.UpLimit), widen(c.DownLimit), widen(c.PrevClose)};
        return {};
      },
  };
  TR_TRY(client.dispatchCapability(ctx, "/dh/scm", request, reply, codec));
  const size_t n = reply.Sec.size();
  TR_TRY(aligned(n, {{"time", reply.Time.size()},
                     {"open", reply.Open.size()},
                     {"now", reply.Now.size()},
                     {"high", reply.High.size()},
                     {"low", reply.Low.size()},
                     {"volume", reply.Volume.size()},
                     {"money", reply.Money.size()},
                     {"up_limit", reply.UpLimit.size()},
                     {"down_limit", reply.DownLimit.size()},
                     {"prev_close", reply.PrevClose.size()}}));
  CMSnapshots out;
  out.Rows.reserve(n);
  std::unordered_set<std::string_view> answered;
  for (size_t i = 0; i < n; ++i) {
    out.Rows.push_back(CMSnapshot{.Security = std::string(common::TrimSpace(reply.Sec[i])),
                                  .TimeUnix = reply.Time[i],
                                  .Open = reply.Open[i],
                                  .Last = reply.Now[i],
                                  .High = reply.High[i],
                                  .Low = reply.Low[i],
                                  .Volume = reply.Volume[i],
                                  .Money = reply.Money[i],
                                  .UpLimit = reply.UpLimit[i],
                                  .DownLimit = reply.DownLimit[i],
                                  .PrevClose = reply.PrevClose[i]});
  }
  // Views are taken only after every row has been pushed, so no later push can move the strings
  // they point into.
  for (const CMSnapshot& row : out.Rows) answered.insert(row.Security);
  // A requested code counts as answered only when a trimmed row security equals it exactly. With
  // two codes asked and one answered, the other goes into Rejected. Rejected stays empty-optional
  // when all are answered, and a duplicated unanswered code is listed twice.
  for (const std::string& code : codes) {
    if (answered.contains(code)) continue;
    if (!out.Rejected) out.Rejected.emplace();
    out.Rejected->push_back(code);
  }
  return out;
}

Result<std::vector<RankCMRow>> RankCM(Client& client, const Context& ctx, const RankCMQuery& query) {
  dataRequest<rcmEntry> request;
  rcmEntry entry{.ZSMinutes = query.ZSMinutes};
  // Both selectors set, or neither set, is refused before any normalization or request.
  if (!query.Security.empty() && query.BlockID != 0) {
    return common::Fail(common::Error("security and block id are mutually exclusive"));
  }
  if (!query.Security.empty()) {
    entry.Sec = TR_TRY(NormalizeSecurity(query.Security));
  } else if (query.BlockID == 0) {
    return common::Fail(common::Error("a security or a block id is required"));
  } else {
    entry.BlockID = query.BlockID;
  }
  request.Data.push_back(entry);
  rcmResponse reply;
  const tcpCodec codec{
      .encode = [&]() -> Result<std::string> {
        // The TCP request carries the same single entry as the JSON request: block id, sec and
        // zsmin.
        const dhproto::RankCMRequestEntry e{entry.BlockID, entry.Sec, entry.ZSMinutes};
        return dhproto::EncodeRankCMRequest(std::span(&e, 1));
      },
      .decode =
          [&](std::string_view body) -> Result<void> {
        dhproto::RankCMColumns c = TR_TRY(dhproto::DecodeRankCMResponse(body, &ctx));
        reply = rcmResponse{std::move(c.Sec), std::move(c.Time), widen(c.ZSJ), widen(c.Price),
                            widen(c.SF),      widen(c.Accer),    widen(c.LB),  widen(c.ZF)};
        return {};
      },
  };
  TR_TRY(client.dispatchCapability(ctx, "/dh/rcm", request, reply, codec));
  const size_t n = reply.Sec.size();
  // Same alignment rule as SnapshotCM: every column must match the length of sec before rows are
  // built.
  TR_TRY(aligned(n, {{"time", reply.Time.size()},
                     {"zsj", reply.ZSJ.size()},
                     {"price", reply.Price.size()},
                     {"sf", reply.SF.size()},
                     {"accer", reply.Accer.size()},
                     {"lb", reply.LB.size()},
                     {"zf", reply.ZF.size()}}));
  std::vector<RankCMRow> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(RankCMRow{.Security = std::string(common::TrimSpace(reply.Sec[i])),
                            .TimeUnix = reply.Time[i],
                            .PrevBase = reply.ZSJ[i],
                            .Price = reply.Price[i],
                            .ChangePercent = reply.SF[i],
                            .Speed = reply.Accer[i],
                            .VolumeRatio = reply.LB[i],
                            .Amplitude = reply.ZF[i]});
  }
  return out;
}

}  // namespace datahost
