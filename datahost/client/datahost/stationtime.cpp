/*
 * Converts raw station time stamps into local Instants and precisions into price divisors.
 * stationStamp tells seconds from milliseconds by size, snapshotTime adds range checks for
 * snapshots, and scaleFrom validates a precision before pow10Scale indexes its table.
 */
#include "datahost/client/datahost/stationtime.h"

#include <limits>

#include "common/format.h"

namespace datahost {

Instant instantFromMillis(uint64_t millis) {
  // 1500 ms gives 1 s plus 500 × 1,000,000 ns.
  return Instant::Unix(static_cast<int64_t>(millis / 1000), static_cast<int32_t>(millis % 1000) * 1'000'000).Local();
}

Instant stationStamp(uint64_t raw) {
  // 1704153600 is read as seconds; 1704153600000 is read as milliseconds, the same instant.
  if (raw < 10'000'000'000ULL) return Instant::Unix(static_cast<int64_t>(raw)).Local();
  return instantFromMillis(raw);
}

common::Result<Instant> snapshotTime(uint64_t raw) {
  if (raw == 0 || raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return common::Fail(common::Error("DataHost snapshot time is zero or outside the supported range"));
  }
  return stationStamp(raw);
}

double pow10Scale(uint32_t precision) {
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  return kPow10[precision];
}

common::Result<double> scaleFrom(const std::optional<uint32_t>& precision, size_t rows) {
  // A part without rows needs no precision, so a missing pdp is not an error there.
  if (rows == 0) return 1.0;
  if (!precision) {
    return common::Fail(
        common::Error("station returned data without a price precision (pdp); scaling cannot be guessed"));
  }
  if (*precision > 8) return common::Fail(common::Errorf("invalid price precision %d", *precision));
  return pow10Scale(*precision);
}

}  // namespace datahost
