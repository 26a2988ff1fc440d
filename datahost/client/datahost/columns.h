// Column-mode answers: the quote snapshot of many securities ("/dh/scm") and the rank columns
// of one security or of one block's members ("/dh/rcm").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_writer.h"
#include "datahost/client/datahost/client.h"

namespace datahost {

struct RankCMQuery {
  std::string Security;  // exactly one of Security and BlockID
  uint32_t BlockID = 0;
  uint32_t ZSMinutes = 0;
};

struct CMSnapshot {
  std::string Security;
  int64_t TimeUnix = 0;
  double Open = 0, Last = 0, High = 0, Low = 0, Volume = 0, Money = 0, UpLimit = 0, DownLimit = 0, PrevClose = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("security", &CMSnapshot::Security), Field("timeUnix", &CMSnapshot::TimeUnix),
                      Field("open", &CMSnapshot::Open),         Field("last", &CMSnapshot::Last),
                      Field("high", &CMSnapshot::High),         Field("low", &CMSnapshot::Low),
                      Field("volume", &CMSnapshot::Volume),     Field("money", &CMSnapshot::Money),
                      Field("upLimit", &CMSnapshot::UpLimit),   Field("downLimit", &CMSnapshot::DownLimit),
                      Field("prevClose", &CMSnapshot::PrevClose)};
  }
};

struct RankCMRow {
  std::string Security;
  int64_t TimeUnix = 0;
  double PrevBase = 0, Price = 0, ChangePercent = 0, Speed = 0, VolumeRatio = 0, Amplitude = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("security", &RankCMRow::Security),   Field("timeUnix", &RankCMRow::TimeUnix),
                      Field("prevBase", &RankCMRow::PrevBase),   Field("price", &RankCMRow::Price),
                      Field("changePercent", &RankCMRow::ChangePercent), Field("speed", &RankCMRow::Speed),
                      Field("volumeRatio", &RankCMRow::VolumeRatio), Field("amplitude", &RankCMRow::Amplitude)};
  }
};

// SnapshotCM: every row of the answer in answer order, and the requested codes that no row
// answered (absent when none).
struct CMSnapshots {
  std::vector<CMSnapshot> Rows;
  std::optional<std::vector<std::string>> Rejected;
};

[[nodiscard]] Result<CMSnapshots> SnapshotCM(Client& client, const Context& ctx,
                                             const std::vector<std::string>& securities);
[[nodiscard]] Result<std::vector<RankCMRow>> RankCM(Client& client, const Context& ctx, const RankCMQuery& query);

}  // namespace datahost
