// Price bars of one security from the stations ("/dh/k"): the query, the station's reply
// record, and the snapshot handed to callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_writer.h"
#include "datahost/client/datahost/client.h"
#include "datahost/client/datahost/flexible.h"
#include "datahost/client/datahost/query.h"
#include "datahost/protocol/request.h"
#include "datahost/protocol/bars.h"
#include "model/market/market.h"

namespace bars {

// Snapshot: the bars of one fetch, ascending by time.
struct Snapshot {
  std::string Status;  // "connected" with bars, "empty" without
  std::string Source;  // the answering station
  std::string Security;
  std::string Period;
  std::string Adjust;
  std::vector<market::Bar> Bars;
  bool HasMoreBefore = false;
  int64_t FirstTime = 0;
  int64_t EndTime = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("status", &Snapshot::Status),
                      Field("source", &Snapshot::Source),
                      Field("security", &Snapshot::Security),
                      Field("period", &Snapshot::Period),
                      Field("adjust", &Snapshot::Adjust),
                      Field("bars", &Snapshot::Bars),
                      Field("hasMoreBefore", &Snapshot::HasMoreBefore),
                      Field("firstTime", &Snapshot::FirstTime, kOmitEmpty),
                      Field("endTime", &Snapshot::EndTime, kOmitEmpty)};
  }
};

}  // namespace bars

namespace datahost {

inline constexpr uint32_t maxBarCount = 1024;
inline constexpr uint32_t minBarCount = 50;
inline constexpr uint32_t defaultBarCount = 300;
inline constexpr uint64_t dataHostRealtimeEndMS = 10596207065000ULL;

// Query: what FetchBars asks for. Blank words take their defaults; Count 0 means 300; Before 0
// means the latest bars, else Unix seconds or milliseconds.
struct Query {
  std::string Security;
  std::string Period;
  std::string Adjust;
  uint32_t Count = 0;
  uint64_t Before = 0;
};

// klinePoint and klineResponse: the reply of "/dh/k" on the HTTP face.
struct klinePoint {
  flexibleUint64 Time;
  flexibleInt64 Open, Close, Low, High;
  flexibleUint64 Volume;
  flexibleInt64 Money;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("time", &klinePoint::Time),     Field("open", &klinePoint::Open),
                      Field("close", &klinePoint::Close),   Field("low", &klinePoint::Low),
                      Field("high", &klinePoint::High),     Field("volume", &klinePoint::Volume),
                      Field("money", &klinePoint::Money)};
  }
};

struct klineResponse {
  std::vector<klinePoint> LeftDatas;
  std::optional<flexibleUint32> LeftPDP;
  std::vector<klinePoint> RightDatas;
  std::optional<flexibleUint32> RightPDP;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("left_datas", &klineResponse::LeftDatas), Field("left_pdp", &klineResponse::LeftPDP),
                      Field("right_datas", &klineResponse::RightDatas), Field("right_pdp", &klineResponse::RightPDP)};
  }
};

// klineRequest: the request of "/dh/k"; fields in byte order of their keys, as the JSON body
// is written.
struct klineRequest {
  uint32_t Adjust = 0;
  uint64_t AdjustTime = 0;
  uint32_t FreqMultiple = 1;
  uint32_t Frequency = 2;
  uint32_t LeftCount = 0;
  uint64_t LeftTime = 0;
  uint32_t RightCount = 0;
  uint64_t RightEnd = dataHostRealtimeEndMS;
  uint64_t RightTime = 0;
  std::string Sec;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("adjust", &klineRequest::Adjust),          Field("adjust_time", &klineRequest::AdjustTime),
                      Field("freq_multiple", &klineRequest::FreqMultiple), Field("frequency", &klineRequest::Frequency),
                      Field("left_count", &klineRequest::LeftCount),   Field("left_time", &klineRequest::LeftTime),
                      Field("right_count", &klineRequest::RightCount), Field("right_end", &klineRequest::RightEnd),
                      Field("right_time", &klineRequest::RightTime),   Field("sec", &klineRequest::Sec)};
  }
};

// FetchBars fetches, scales and orders the bars of one security. Input errors are QueryError.
[[nodiscard]] Result<bars::Snapshot> FetchBars(Client& client, const Context& ctx, const Query& query);

// Pieces of FetchBars that other operations share.
[[nodiscard]] Result<std::string> normalizePeriod(std::string_view period);
[[nodiscard]] Result<std::string> normalizeAdjust(std::string_view adjust);
// normalizeBarTime: a bar's time in Unix seconds: a compact date YYYYMMDD is its midnight UTC,
// any other value a station stamp (stationSeconds), so one past the year 9999 is refused.
[[nodiscard]] Result<int64_t> normalizeBarTime(uint64_t value);
// The "frequency" and "freq_multiple" of a normalised period.
uint32_t frequencyOf(std::string_view period);
uint32_t periodMultiple(std::string_view period);
klineResponse klineResponseFromDH(const dhproto::KlineResponse& in);
[[nodiscard]] Result<std::vector<market::Bar>> barsFromResponse(const klineResponse& reply);

}  // namespace datahost
