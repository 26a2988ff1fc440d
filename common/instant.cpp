#include "common/instant.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "common/format.h"

namespace common {

const Error ErrInstantRange = Error("time outside the years 1 to 9999");
const Error ErrInstantSyntax = Error("malformed time");
// Go's time.Time refuses such years in the same words, and the replies have always said so.
const Error ErrInstantUnwritable = Error("Time.MarshalJSON: year outside of range [0,9999]");

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

constexpr int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr int64_t floorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// rangeError: "<what> <value> lies before the year 1" or "... past the year 9999".
template <class V>
Error rangeError(std::string_view what, V value, bool past) {
  return Error(Sprintf("%s %d lies %s", what, value, past ? "past the year 9999" : "before the year 1"),
               ErrInstantRange);
}

// H. Hinnant's algorithm for a year within ±kCivilYearLimit.
constexpr int64_t daysFromCivil(int64_t year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The first and the last day of the years within ±kCivilYearLimit.
constexpr int64_t kFirstCivilDay = daysFromCivil(-kCivilYearLimit, 1, 1);
constexpr int64_t kLastCivilDay = daysFromCivil(kCivilYearLimit, 12, 31);

bool validOffset(int64_t offsetSeconds) {
  return offsetSeconds >= -kMaxOffsetSeconds && offsetSeconds <= kMaxOffsetSeconds;
}

// writeOffset writes "Z" for 0, else "+HH:MM" or "-HH:MM" of an offset in seconds within
// ±kMaxOffsetSeconds, cut to whole minutes, and gives the length.
int writeOffset(char* buf, size_t size, int32_t offsetSeconds) {
  if (offsetSeconds == 0) return std::snprintf(buf, size, "Z");
  const int32_t off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  return std::snprintf(buf, size, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', static_cast<int>(off / 3600),
                       static_cast<int>(off / 60 % 60));
}

// placed: the instant of a wall-clock reading (`local` seconds from 1970-01-01 00:00 on that
// clock) at `offset`, refused as "<shown> lies before the year 1" or "... past the year 9999"
// when it falls outside those years; `shown()` names the reading.
template <class Shown>
Result<Instant> placed(int64_t local, int32_t nanos, int32_t offset, Shown shown) {
  const Instant t{local - offset, nanos, offset};
  if (!t.InRange()) {
    return Fail(Error(Sprintf("%s lies %s", shown(), t.Seconds > 0 ? "past the year 9999" : "before the year 1"),
                      ErrInstantRange));
  }
  return t;
}

bool digitsAt(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

bool ValidDate(int64_t year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= (month == 2 && isLeap(year) ? 29 : kDays[month - 1]);
}

int64_t DaysFromCivil(int64_t year, int month, int day) {
  return daysFromCivil(std::clamp(year, -kCivilYearLimit, kCivilYearLimit), month, day);
}

Civil CivilDay(int64_t days) {
  // H. Hinnant's algorithm in 64-bit arithmetic: the day count of any 64-bit second fits.
  days = std::clamp(days, kFirstCivilDay, kLastCivilDay);
  const int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Civil out;
  out.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.Year = yoe + era * 400 + (out.Month <= 2 ? 1 : 0);
  out.Weekday = static_cast<int>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  out.Days = days;
  return out;
}

Civil CivilAt(int64_t unixSeconds, int32_t offsetSeconds) {
  // Split first and add the offset to the second of the day, so the sum cannot overflow.
  int64_t days = floorDiv(unixSeconds, 86400);
  int64_t secs = floorMod(unixSeconds, 86400) + offsetSeconds;
  const int64_t carry = floorDiv(secs, 86400);
  days += carry;
  secs -= carry * 86400;
  Civil out = CivilDay(days);
  out.Hour = static_cast<int>(secs / 3600);
  out.Minute = static_cast<int>(secs / 60 % 60);
  out.Second = static_cast<int>(secs % 60);
  return out;
}

Instant Instant::UnixMilli(int64_t millis) {
  return Instant{floorDiv(millis, 1000), static_cast<int32_t>(floorMod(millis, 1000) * 1'000'000), 0};
}

Instant Instant::Now() {
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return Instant{floorDiv(nanos, kNanosPerSecond), static_cast<int32_t>(floorMod(nanos, kNanosPerSecond)), 0};
}

Instant Instant::Local() const {
  Instant out = In(0);
  const std::time_t t = static_cast<std::time_t>(Seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) != nullptr && validOffset(tm.tm_gmtoff)) {
    out.OffsetSeconds = static_cast<int32_t>(tm.tm_gmtoff);
  }
  return out;
}

Result<Instant> Instant::Add(std::chrono::nanoseconds d) const {
  const int64_t n = d.count();
  int64_t seconds = n / kNanosPerSecond;
  int64_t nanos = n % kNanosPerSecond + Nanos;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  }
  Instant out = *this;
  if (__builtin_add_overflow(Seconds, seconds, &out.Seconds)) {
    return Fail(Error(Sprintf("%d seconds and %d nanoseconds past %d seconds leave the clock", seconds, nanos, Seconds),
                      ErrInstantRange));
  }
  out.Nanos = static_cast<int32_t>(nanos);
  return out;
}

int64_t Instant::UnixMilli() const {
  int64_t millis = 0;
  if (__builtin_mul_overflow(Seconds, int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, int64_t{Nanos / 1'000'000}, &millis)) {
    return Seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return millis;
}

Result<Instant> UnixInRange(std::string_view what, int64_t seconds) {
  if (seconds < kFirstInstantSecond) return Fail(rangeError(what, seconds, false));
  if (seconds > kLastInstantSecond) return Fail(rangeError(what, seconds, true));
  return Instant::Unix(seconds);
}

Result<Instant> UnixInRange(std::string_view what, uint64_t seconds) {
  if (seconds > static_cast<uint64_t>(kLastInstantSecond)) return Fail(rangeError(what, seconds, true));
  return Instant::Unix(static_cast<int64_t>(seconds));
}

Result<Instant> UnixMilliInRange(std::string_view what, int64_t millis) {
  const Instant t = Instant::UnixMilli(millis);
  if (!t.InRange()) return Fail(rangeError(what, millis, t.Seconds > 0));
  return t;
}

Result<Instant> UnixMilliInRange(std::string_view what, uint64_t millis) {
  if (millis / 1000 > static_cast<uint64_t>(kLastInstantSecond)) return Fail(rangeError(what, millis, true));
  return Instant::UnixMilli(static_cast<int64_t>(millis));
}

Result<Instant> CivilInstant(int64_t year, int month, int day, int hour, int minute, int second,
                             int32_t offsetSeconds) {
  if (!ValidDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return Fail(Errorf("%04d-%02d-%02d %02d:%02d:%02d: %w", year, month, day, hour, minute, second, ErrInstantSyntax));
  }
  if (!validOffset(offsetSeconds)) {
    return Fail(Errorf("offset of %d seconds lies beyond -23:59 to +23:59: %w", offsetSeconds, ErrInstantSyntax));
  }
  if (year < 1 || year > 9999) return Fail(rangeError("year", year, year > 9999));
  const int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return placed(local, 0, offsetSeconds, [&] {
    char zone[8];
    const int n = writeOffset(zone, sizeof zone, offsetSeconds / 60 * 60);
    return Sprintf("%04d-%02d-%02d %02d:%02d:%02d%s", year, month, day, hour, minute, second,
                   std::string_view(zone, static_cast<size_t>(n)));
  });
}

Result<Instant> LocalInstant(int64_t year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  // tm_year counts from 1900 in an int; a year beyond it is beyond the C library too.
  if (year - 1900 < std::numeric_limits<int>::min() || year - 1900 > std::numeric_limits<int>::max()) {
    return Fail(rangeError("year", year, year > 0));
  }
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  // mktime answers -1 both for failure and for the second before 1970 in UTC; only a
  // successful call rewrites tm_wday.
  tm.tm_wday = -1;
  const std::time_t t = std::mktime(&tm);
  if ((t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) || !validOffset(tm.tm_gmtoff)) {
    return Fail(Error(Sprintf("%04d-%02d-%02d %02d:%02d:%02d cannot be placed in the local zone", year, month, day,
                              hour, minute, second),
                      ErrInstantRange));
  }
  return Instant{static_cast<int64_t>(t), 0, static_cast<int32_t>(tm.tm_gmtoff)};
}

Result<Instant> ParseRFC3339(std::string_view s) {
  auto malformed = [&] { return Fail(Errorf("%q is not an RFC 3339 time: %w", s, ErrInstantSyntax)); };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digitsAt(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digitsAt(s, 5, 2, month) || s[7] != '-' ||
      !digitsAt(s, 8, 2, day) || s[10] != 'T' || !digitsAt(s, 11, 2, hour) || s[13] != ':' ||
      !digitsAt(s, 14, 2, minute) || s[16] != ':' || !digitsAt(s, 17, 2, second)) {
    return malformed();
  }
  if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return malformed();
  size_t i = 19;
  int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    const size_t start = ++i;
    int32_t scale = 100'000'000;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
    }
    if (i == start) return malformed();
  }
  int32_t offset = 0;
  const std::string_view zone = s.substr(i);
  int oh = 0, om = 0;
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digitsAt(zone, 1, 2, oh) && zone[3] == ':' &&
             digitsAt(zone, 4, 2, om) && oh <= 23 && om <= 59) {
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return malformed();
  }
  const int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return placed(local, nanos, offset, [&] { return Sprintf("%q", s); });
}

namespace {

// Room for the longest RFC 3339 text: a date and time, nine digits of fraction and an offset.
constexpr size_t kRFC3339Bytes = 48;

// formatRFC3339 writes `t` as FormatRFC3339 does into `buf` and gives its length, so that a value
// of many instants is written without a string made for each.
Result<size_t> formatRFC3339(const Instant& t, char (&buf)[kRFC3339Bytes]) {
  if (!validOffset(t.OffsetSeconds)) {
    return Fail(Error("Time.MarshalJSON: timezone hour outside of range [0,23]", ErrInstantUnwritable));
  }
  // The text's offset has no seconds: the wall time is read at the offset it shows, so that the
  // text names this very instant.
  const int32_t offset = t.OffsetSeconds / 60 * 60;
  const Civil c = CivilAt(t.Seconds, offset);
  if (!t.InRange() || c.Year < 0 || c.Year > 9999) return Fail(ErrInstantUnwritable);
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(c.Year), c.Month, c.Day,
                        c.Hour, c.Minute, c.Second);
  if (t.Nanos != 0) {
    n += std::snprintf(buf + n, sizeof buf - n, ".%09d", static_cast<int>(t.Nanos));
    while (buf[n - 1] == '0') --n;
  }
  n += writeOffset(buf + n, sizeof buf - n, offset);
  return static_cast<size_t>(n);
}

}  // namespace

Result<std::string> FormatRFC3339(const Instant& t) {
  char buf[kRFC3339Bytes];
  const size_t n = TR_TRY(formatRFC3339(t, buf));
  return std::string(buf, n);
}

void JsonWrite(json::Writer& w, const Instant& t) {
  // Replies carry one of these per minute point or trade.
  char buf[kRFC3339Bytes];
  auto n = formatRFC3339(t, buf);
  if (!n) {
    w.Fail(n.error());
    w.Null();
    return;
  }
  w.String(std::string_view(buf, *n));
}

}  // namespace common
