// Instants of station replies and the scaling of their prices, shared by the quote, minute,
// trade, auction, price-distribution and capital-flow operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/instant.h"

namespace datahost {

using common::Instant;

// instantFromMillis: Unix milliseconds shown in the machine's zone; any count, exactly.
Instant instantFromMillis(uint64_t millis);
// stationStamp: a station's time stamp, Unix seconds below 10^10 and Unix milliseconds from
// there on, shown in the machine's zone; any count, exactly (past the year 9999 it is refused
// when written).
Instant stationStamp(uint64_t raw);
// snapshotTime: stationStamp, refusing 0 and values above 2^63 - 1.
[[nodiscard]] common::Result<Instant> snapshotTime(uint64_t raw);

// pow10Scale: 10^precision for a precision already checked to be at most 8.
double pow10Scale(uint32_t precision);

// scaleFrom: the divisor of a reply part's prices: 1 without rows, else 10^precision, refusing
// an absent precision or one above 8.
[[nodiscard]] common::Result<double> scaleFrom(const std::optional<uint32_t>& precision, size_t rows);

}  // namespace datahost
