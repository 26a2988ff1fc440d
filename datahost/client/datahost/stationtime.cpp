#include "datahost/client/datahost/stationtime.h"

#include <ctime>
#include <limits>

#include "common/format.h"
#include "model/datacapability/instant.h"

namespace datahost {

namespace {

// 10000-01-01T00:00:00Z: the first second that RFC 3339 cannot write.
constexpr int64_t kYear10000 = 253402300800;
// Go's time.Time refuses years past 9999 in the same words.
const common::Error errYearRange = common::Error("Time.MarshalJSON: year outside of range [0,9999]");

}  // namespace

common::Result<std::string> FormatStationInstant(const StationInstant& t) {
  const int64_t local = t.Seconds + t.OffsetSeconds;
  if (t.Seconds >= kYear10000 || local >= kYear10000 || local < -62167219200) return common::Fail(errYearRange);
  return datacapability::FormatLocalRFC3339(local, t.Nanos, t.OffsetSeconds);
}

void JsonWrite(common::json::Writer& w, const StationInstant& t) {
  auto text = FormatStationInstant(t);
  if (!text) {
    w.Fail(text.error());
    w.Null();
    return;
  }
  w.String(*text);
}

StationInstant localInstant(int64_t seconds, int32_t nanos) {
  StationInstant out{seconds, nanos, 0};
  // Past the years the C library can name, the offset stays 0; such an instant is refused
  // when written anyway.
  if (seconds < kYear10000) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) != nullptr) out.OffsetSeconds = static_cast<int32_t>(tm.tm_gmtoff);
  }
  return out;
}

StationInstant instantFromMillis(uint64_t millis) {
  return localInstant(static_cast<int64_t>(millis / 1000), static_cast<int32_t>(millis % 1000) * 1'000'000);
}

common::Result<StationInstant> snapshotTime(uint64_t raw) {
  if (raw == 0 || raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return common::Fail(common::Error("DataHost snapshot time is zero or outside the supported range"));
  }
  if (raw < 10'000'000'000ULL) return localInstant(static_cast<int64_t>(raw));
  return instantFromMillis(raw);
}

double pow10Scale(uint32_t precision) {
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  return kPow10[precision];
}

common::Result<double> scaleFrom(const std::optional<uint32_t>& precision, size_t rows) {
  if (rows == 0) return 1.0;
  if (!precision) {
    return common::Fail(
        common::Error("station returned data without a price precision (pdp); scaling cannot be guessed"));
  }
  if (*precision > 8) return common::Fail(common::Errorf("invalid price precision %d", *precision));
  return pow10Scale(*precision);
}

}  // namespace datahost
