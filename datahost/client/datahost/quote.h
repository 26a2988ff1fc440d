// The latest real-time quote of one security ("/dh/s").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "common/json_writer.h"
#include "datahost/client/datahost/client.h"
#include "datahost/client/datahost/flexible.h"
#include "datahost/client/datahost/stationtime.h"
#include "datahost/protocol/snapshot.h"

namespace quote {

// ErrBadQuery: input errors of a quote wrap it.
inline const common::Error ErrBadQuery = common::Error("invalid quote query");

struct Query {
  std::string Security;
};

struct Snapshot {
  std::string Status;
  std::string Source;
  std::string Security;
  common::Instant ObservedAt;
  double Open = 0, High = 0, Low = 0, Last = 0, Close = 0, Volume = 0, Amount = 0;
  std::optional<double> UpLimit, DownLimit;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("status", &Snapshot::Status),         Field("source", &Snapshot::Source),
                      Field("security", &Snapshot::Security),     Field("observedAt", &Snapshot::ObservedAt),
                      Field("open", &Snapshot::Open),             Field("high", &Snapshot::High),
                      Field("low", &Snapshot::Low),               Field("last", &Snapshot::Last),
                      Field("prevClose", &Snapshot::Close),       Field("volume", &Snapshot::Volume),
                      Field("amount", &Snapshot::Amount),         Field("upLimit", &Snapshot::UpLimit, kOmitEmpty),
                      Field("downLimit", &Snapshot::DownLimit, kOmitEmpty)};
  }
};

}  // namespace quote

namespace datahost {

// dhSnapshot: the reply of "/dh/s"; absent members stay empty.
struct dhSnapshot {
  std::optional<flexibleUint64> Time;
  std::optional<flexibleUint32> PDP;
  std::optional<flexibleInt64> Open, Now, High, Low, PrevClose;
  std::optional<flexibleUint64> Volume;
  std::optional<flexibleInt64> Money, UpLimit, DownLimit, Status;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("time", &dhSnapshot::Time),           Field("pdp", &dhSnapshot::PDP),
                      Field("open", &dhSnapshot::Open),           Field("now", &dhSnapshot::Now),
                      Field("high", &dhSnapshot::High),           Field("low", &dhSnapshot::Low),
                      Field("preclose", &dhSnapshot::PrevClose),  Field("volume", &dhSnapshot::Volume),
                      Field("money", &dhSnapshot::Money),         Field("uplimit", &dhSnapshot::UpLimit),
                      Field("downlimit", &dhSnapshot::DownLimit), Field("status", &dhSnapshot::Status)};
  }
};

dhSnapshot snapshotFromDH(const dhproto::Snapshot& in);
[[nodiscard]] Result<quote::Snapshot> quoteFrom(const dhSnapshot& in);

// badQuery: "<sentinel>: <reason>", the reason's error not kept as a cause; marked as the
// caller's mistake for the actions.
common::Error badQuery(const common::Error& sentinel, std::string_view reason);

// QuoteSource reads quotes through a client it borrows; it keeps nothing between calls.
class QuoteSource {
 public:
  [[nodiscard]] static Result<QuoteSource> New(Client* client);
  [[nodiscard]] Result<quote::Snapshot> Quote(const Context& ctx, const quote::Query& query) const;

 private:
  explicit QuoteSource(Client* client) : client_(client) {}
  Client* client_;
};

}  // namespace datahost
