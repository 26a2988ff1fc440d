/*
 * Binds the ranking actions to handlers: each payload record extends the station keys, its check
 * refuses missing or malformed fields and reads instant texts into Unix milliseconds, and each
 * handler turns the checked payload into a ranking query for a session. Checks are const yet fill
 * mutable fields, because stationAction runs them before it takes the client and then hands the
 * same payload to the operation, which reads those fields. sessionAction wraps stationAction so
 * each call builds a rankingSession over the cached client; realDataAction builds one itself
 * because it writes its value as it converts the reply.
 */
#include "datahost/client/actions/ranking.h"

#include <tuple>

#include "common/format.h"
#include "datahost/client/actions/core.h"
#include "datahost/client/ranking/session.h"

namespace datafeedactions {

namespace {

using common::json::Field;

// parseInto reads an instant field into `out` as Unix milliseconds.
hostapi::Failure parseInto(std::string_view value, std::string_view label, std::optional<int64_t>& out) {
  // A blank or malformed text is a code 2 failure from parseInstant, and out is then left as it
  // was, so the field stays empty.
  auto [at, failure] = parseInstant(value, label);
  if (failure.OK()) out = at.UnixMilli();
  return failure;
}

struct rankSpec : StationPayload {
  uint32_t BlockID = 0;
  std::vector<std::string> Securities;
  std::string LocateSecurity;
  uint32_t ColumnID = 0;
  bool Descending = false;
  std::string SortMode;
  uint32_t Filter = 0;
  int32_t StartIndex = 0;
  uint32_t RowCount = 0;
  uint32_t ZSMinutes = 0;

  // Kept apart from JsonFields so replayPayload and rangeRankPayload can append their own keys to
  // the same list.
  static constexpr auto specFields() {
    return std::tuple_cat(
        stationFields(),
        std::tuple{Field("blockId", &rankSpec::BlockID), Field("securities", &rankSpec::Securities),
                   Field("locateSecurity", &rankSpec::LocateSecurity), Field("columnId", &rankSpec::ColumnID),
                   Field("descending", &rankSpec::Descending), Field("sortMode", &rankSpec::SortMode),
                   Field("filter", &rankSpec::Filter), Field("startIndex", &rankSpec::StartIndex),
                   Field("rowCount", &rankSpec::RowCount), Field("zsMinutes", &rankSpec::ZSMinutes)});
  }
  static constexpr auto JsonFields() { return specFields(); }

  ranking::Universe universe() const { return {BlockID, Securities, LocateSecurity}; }
  // A direction alone asks for nothing; a mode alone sorts by column 0.
  std::optional<ranking::Sort> sort() const {
    // Example: ColumnID 0 and Descending true with no mode give no sort, so the station's order
    // stays; ColumnID 0 with mode "local" gives a sort on column 0.
    if (ColumnID == 0 && SortMode.empty()) return std::nullopt;
    return ranking::Sort{ColumnID, Descending, SortMode};
  }
  // Page takes StartIndex and RowCount as given; an empty universe is not checked here.
  ranking::Query query() const {
    return ranking::Query{.Universe = universe(),
                          .Sort = sort(),
                          .Filter = Filter,
                          .Page = {StartIndex, RowCount},
                          .ZSMinutes = ZSMinutes};
  }
};

struct replayPayload : rankSpec {
  std::string ReplayTime;
  std::string Mode;
  // Filled by check(), which runs before the client is taken.
  mutable std::optional<int64_t> replayMs;
  mutable ranking::ReplayMode mode = ranking::ReplayTick;

  static constexpr auto JsonFields() {
    return std::tuple_cat(specFields(), std::tuple{Field("replayTime", &replayPayload::ReplayTime),
                                                   Field("mode", &replayPayload::Mode)});
  }
  hostapi::Failure check() const {
    if (auto f = parseInto(ReplayTime, "replayTime", replayMs); !f.OK()) return f;
    // Mode names are matched exactly: empty and "tick" mean tick, "minute" means minute, and
    // anything else, "Minute" included, is code 5 (CodeUnsupported) rather than a usage error.
    if (Mode.empty() || Mode == "tick") {
      mode = ranking::ReplayTick;
    } else if (Mode == "minute") {
      mode = ranking::ReplayMinute;
    } else {
      return hostapi::Failure{hostapi::CodeUnsupported,
                              common::Sprintf("mode 只认 tick | minute，收到 %q（日回放服务端答 415，不提供）", Mode)};
    }
    return {};
  }
};

struct rangeRankPayload : rankSpec {
  std::string From;
  std::string To;
  std::string Adjust;
  mutable std::optional<int64_t> fromMs, toMs;

  static constexpr auto JsonFields() {
    return std::tuple_cat(specFields(), std::tuple{Field("from", &rangeRankPayload::From),
                                                   Field("to", &rangeRankPayload::To),
                                                   Field("adjust", &rangeRankPayload::Adjust)});
  }
  // Both ends are required; a bad from fails first, so to is read only when from is good. Their
  // order is not compared here.
  hostapi::Failure check() const {
    if (auto f = parseInto(From, "from", fromMs); !f.OK()) return f;
    return parseInto(To, "to", toMs);
  }
};

struct blockDataPayload : StationPayload {
  uint32_t BlockID = 0;
  std::vector<uint32_t> ColumnIDs;
  uint32_t Filter = 0;
  uint32_t ZSMinutes = 0;

  static constexpr auto JsonFields() {
    return std::tuple_cat(stationFields(), std::tuple{Field("blockId", &blockDataPayload::BlockID),
                                                      Field("columnIds", &blockDataPayload::ColumnIDs),
                                                      Field("filter", &blockDataPayload::Filter),
                                                      Field("zsMinutes", &blockDataPayload::ZSMinutes)});
  }
  hostapi::Failure check() const {
    // A zero block id counts as missing.
    if (BlockID == 0) return hostapi::Failure{hostapi::CodeUsage, "缺少 blockId"};
    if (ColumnIDs.empty()) return hostapi::Failure{hostapi::CodeUsage, "缺少 columnIds：空列表只会拿回没有数据的行"};
    return {};
  }
};

// Has no check: every field may be left out, and capitalFlowTopAction decodes it with
// PayloadRule::kOptional, so a blank payload means window 0, sort column 0 and ascending order.
struct capitalFlowTopPayload : StationPayload {
  uint32_t Window = 0;
  uint32_t SortColumnID = 0;
  bool Descending = false;

  static constexpr auto JsonFields() {
    return std::tuple_cat(stationFields(), std::tuple{Field("window", &capitalFlowTopPayload::Window),
                                                      Field("sortColumnId", &capitalFlowTopPayload::SortColumnID),
                                                      Field("descending", &capitalFlowTopPayload::Descending)});
  }
};

struct indexPayload : StationPayload {
  std::vector<std::string> Securities;

  static constexpr auto JsonFields() {
    return std::tuple_cat(stationFields(), std::tuple{Field("securities", &indexPayload::Securities)});
  }
  // An empty list is refused here, before any client is taken.
  hostapi::Failure check() const {
    if (Securities.empty()) return hostapi::Failure{hostapi::CodeUsage, "缺少 securities（指数代码，如 sh000001）"};
    return {};
  }
};

struct realDataPayload : StationPayload {
  uint32_t BlockID = 0;
  bool Daily = false;
  std::string Begin;
  std::string End;
  mutable std::optional<int64_t> beginMs, endMs;

  static constexpr auto JsonFields() {
    return std::tuple_cat(stationFields(), std::tuple{Field("blockId", &realDataPayload::BlockID),
                                                      Field("daily", &realDataPayload::Daily),
                                                      Field("begin", &realDataPayload::Begin),
                                                      Field("end", &realDataPayload::End)});
  }
  hostapi::Failure check() const {
    if (BlockID == 0) return hostapi::Failure{hostapi::CodeUsage, "缺少 blockId"};
    if (Daily) return {};  // daily bars take no range, so a malformed one is not the caller's problem
    // Minute data needs both ends; the label text goes into parseInstant's failure, so the
    // caller's message carries that hint.
    if (auto f = parseInto(Begin, "begin（分钟线要显式区间）", beginMs); !f.OK()) return f;
    return parseInto(End, "end（分钟线要显式区间）", endMs);
  }
};

// sessionAction binds one session operation over the payload P.
template <class P, class Call>
hostapi::Handler sessionAction(Call call, PayloadRule rule = PayloadRule::kRequired) {
  return stationAction<P>(
      [call](datahost::Client& client, const common::Context& ctx, const P& payload) {
        // Each call builds a fresh rankingSession over the cached client; the session lives only
        // for that call.
        ranking::rankingSession session(client);
        return call(session, ctx, payload);
      },
      rule);
}

}  // namespace

hostapi::Handler rankAction() {
  return sessionAction<rankSpec>(
      [](ranking::Session& s, const common::Context& ctx, const rankSpec& p) { return s.Rank(ctx, p.query()); });
}

hostapi::Handler capitalGameAction() {
  return sessionAction<rankSpec>([](ranking::Session& s, const common::Context& ctx, const rankSpec& p) {
    return s.CapitalGame(ctx, p.query());
  });
}

hostapi::Handler replayAction() {
  return sessionAction<replayPayload>([](ranking::Session& s, const common::Context& ctx, const replayPayload& p) {
    ranking::ReplayQuery q;
    // Assigning through the Query base fills the ranking fields of the replay query in one step;
    // the replay time and mode are the ones check stored.
    static_cast<ranking::Query&>(q) = p.query();
    q.ReplayTimeMs = p.replayMs;
    q.Mode = p.mode;
    return s.Replay(ctx, q);
  });
}

hostapi::Handler rangeRankAction() {
  return sessionAction<rangeRankPayload>(
      [](ranking::Session& s, const common::Context& ctx, const rangeRankPayload& p) {
        // Built field by field from the same parts rankSpec::query uses, with the range taken from
        // check's fromMs and toMs and Adjust passed on as text.
        return s.RangeRank(ctx, ranking::RangeQuery{.Universe = p.universe(),
                                                    .Sort = p.sort(),
                                                    .Filter = p.Filter,
                                                    .Page = {p.StartIndex, p.RowCount},
                                                    .StartMs = p.fromMs,
                                                    .EndMs = p.toMs,
                                                    .Adjust = p.Adjust});
      });
}

hostapi::Handler blockDataAction() {
  return sessionAction<blockDataPayload>(
      [](ranking::Session& s, const common::Context& ctx, const blockDataPayload& p) {
        return s.BlockData(ctx, ranking::BlockDataQuery{p.BlockID, p.ColumnIDs, p.Filter, p.ZSMinutes});
      });
}

hostapi::Handler capitalFlowTopAction() {
  return sessionAction<capitalFlowTopPayload>(
      [](ranking::Session& s, const common::Context& ctx, const capitalFlowTopPayload& p) {
        return s.CapitalFlowTop(ctx, ranking::CapitalFlowQuery{p.Window, p.SortColumnID, p.Descending});
      },
      PayloadRule::kOptional);
}

hostapi::Handler indexOverviewAction() {
  return sessionAction<indexPayload>([](ranking::Session& s, const common::Context& ctx, const indexPayload& p) {
    return s.IndexOverview(ctx, p.Securities);
  });
}

hostapi::Handler realDataAction() {
  // Calls stationAction directly rather than sessionAction because this operation takes the
  // ValueText and writes its value while converting the reply.
  return stationAction<realDataPayload>([](datahost::Client& client, const common::Context& ctx,
                                           const realDataPayload& p, datahost::ValueText& out) {
    ranking::rankingSession session(client);
    return session.RealData(ctx, ranking::RealDataQuery{p.BlockID, p.Daily, p.beginMs, p.endMs}, out);
  });
}

}  // namespace datafeedactions
