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
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const auto inDay = local - day;  // never negative: floor rounds toward the past
  const auto secs = duration_cast<seconds>(inDay).count();
  auto nanos = (inDay - seconds(secs)).count();

  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  std::string out = buf;
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (t.OffsetSeconds == 0) {
    out += 'Z';
  } else {
    const int32_t off = t.OffsetSeconds < 0 ? -t.OffsetSeconds : t.OffsetSeconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.OffsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

void JsonWrite(common::json::Writer& w, const Instant& t) { w.String(FormatRFC3339(t)); }

}  // namespace datacapability
