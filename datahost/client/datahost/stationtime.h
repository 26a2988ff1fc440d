// Instants of station replies and the scaling of their prices, shared by the quote, minute,
// trade, auction, price-distribution and capital-flow operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/json_writer.h"

namespace datahost {

// StationInstant: a moment from a station reply with the zone offset it is shown in. Whole
// seconds are kept apart from the fraction so that any station value fits without overflow;
// one past the year 9999 is refused when it is written.
struct StationInstant {
  int64_t Seconds = 0;  // since the Unix epoch
  int32_t Nanos = 0;    // 0 .. 999999999
  int32_t OffsetSeconds = 0;

  friend bool operator==(const StationInstant&, const StationInstant&) = default;
};

// FormatStationInstant: RFC 3339 with the fraction only when there is one and "Z" for offset
// 0, or an error for a year past 9999.
[[nodiscard]] common::Result<std::string> FormatStationInstant(const StationInstant& t);
void JsonWrite(common::json::Writer& w, const StationInstant& t);

// localInstant: `seconds` (+ nanos) shown in the machine's zone.
StationInstant localInstant(int64_t seconds, int32_t nanos = 0);
// instantFromMillis: Unix milliseconds in the machine's zone.
StationInstant instantFromMillis(uint64_t millis);

// snapshotTime: station stamps below 10^10 are Unix seconds, from there on milliseconds; 0 and
// values above 2^63 - 1 are refused.
[[nodiscard]] common::Result<StationInstant> snapshotTime(uint64_t raw);

// pow10Scale: 10^precision for a precision already checked to be at most 8.
double pow10Scale(uint32_t precision);

// scaleFrom: the divisor of a reply part's prices: 1 without rows, else 10^precision, refusing
// an absent precision or one above 8.
[[nodiscard]] common::Result<double> scaleFrom(const std::optional<uint32_t>& precision, size_t rows);

}  // namespace datahost
