// "datafeed.snapshotColumns" and "datafeed.rankColumns".
#include <optional>
#include <tuple>

#include "datahost/client/actions/core.h"
#include "datahost/client/actions/market.h"
#include "datahost/client/datahost/columns.h"

namespace datafeedactions {

namespace {

// The payload of "datafeed.snapshotColumns". check() refuses only an empty list; the individual
// codes are left to the station, which may reject them.
struct securitiesQuery : StationPayload {
  std::vector<std::string> Securities;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(stationFields(), std::tuple{Field("securities", &securitiesQuery::Securities)});
  }
  hostapi::Failure check() const {
    if (Securities.empty()) return hostapi::Failure{hostapi::CodeUsage, "缺少 securities"};
    return {};
  }
};

// Has no check, so a missing security or zero ids pass straight to RankCM.
struct rankColumnsQuery : StationPayload {
  std::string Security;
  uint32_t BlockID = 0;
  uint32_t ZSMinutes = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(stationFields(), std::tuple{Field("security", &rankColumnsQuery::Security),
                                                      Field("blockId", &rankColumnsQuery::BlockID),
                                                      Field("zsMinutes", &rankColumnsQuery::ZSMinutes)});
  }
};

// The value of "datafeed.snapshotColumns": "rejected" is null when every code was answered.
struct snapshotColumns {
  std::optional<std::vector<std::string>> Rejected;
  std::vector<datahost::CMSnapshot> Rows;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("rejected", &snapshotColumns::Rejected), Field("rows", &snapshotColumns::Rows)};
  }
};

}  // namespace

// TR_TRY returns SnapshotCM's error at once. Otherwise the rejected codes and rows are moved into
// the reply shape, and Rejected stays null when nothing was rejected.
hostapi::Handler snapshotColumnsAction() {
  return stationAction<securitiesQuery>([](datahost::Client& client, const common::Context& ctx,
                                           const securitiesQuery& q) -> common::Result<snapshotColumns> {
    datahost::CMSnapshots got = TR_TRY(datahost::SnapshotCM(client, ctx, q.Securities));
    return snapshotColumns{std::move(got.Rejected), std::move(got.Rows)};
  });
}

// RankCM's result is returned as the value without any reshaping.
hostapi::Handler rankColumnsAction() {
  return stationAction<rankColumnsQuery>(
      [](datahost::Client& client, const common::Context& ctx, const rankColumnsQuery& q) {
        return datahost::RankCM(client, ctx,
                                datahost::RankCMQuery{.Security = q.Security, .BlockID = q.BlockID,
                                                      .ZSMinutes = q.ZSMinutes});
      });
}

}  // namespace datafeedactions
