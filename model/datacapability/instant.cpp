/*
 * Turns an Instant into RFC 3339 text. FormatRFC3339 shifts the UTC time by the offset and splits
 * the result into a whole local second and a nanosecond fraction. FormatLocalRFC3339 then builds
 * the date, clock time, trimmed fraction and offset suffix from those parts. JsonWrite writes that
 * text as a JSON string.
 */
#include "model/datacapability/instant.h"

#include <cstdio>
#include <string>

namespace datacapability {

Instant FromUnix(int64_t seconds) {
  return Instant{std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(seconds)), 0};
}

std::string FormatRFC3339(const Instant& t) {
  using namespace std::chrono;
  const auto local = t.Time + seconds(t.OffsetSeconds);
  // Flooring rather than truncating matters before the epoch: one nanosecond before it gives whole
  // = -1 s and fraction 999999999, not 0 s and -1 ns.
  const auto whole = floor<seconds>(local);  // the fraction is never negative
  return FormatLocalRFC3339(whole.time_since_epoch().count(), static_cast<int32_t>((local - whole).count()),
                            t.OffsetSeconds);
}

std::string FormatLocalRFC3339(int64_t localSeconds, int32_t nanos, int32_t offsetSeconds) {
  using namespace std::chrono;
  const sys_seconds local{seconds(localSeconds)};
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  // For localSeconds -1, day is 1969-12-31 and secs is 86399, which prints as 23:59:59.
  const auto secs = (local - day).count();  // never negative: floor rounds toward the past

  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  std::string out = buf;
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", nanos);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (offsetSeconds == 0) {
    out += 'Z';
  } else {
    const int32_t off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    // For -19800, off is 19800, giving hours 5 and minutes 30, printed as -05:30.
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

void JsonWrite(common::json::Writer& w, const Instant& t) { w.String(FormatRFC3339(t)); }

}  // namespace datacapability
