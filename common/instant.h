// Instant: a point in time to the nanosecond with the zone offset it is shown in, and the
// calendar arithmetic, range checks and text forms built on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json_writer.h"

namespace common {

// An instant holds any second a signed 64-bit count names, so no count a peer or a caller
// sends wraps on its way in. Its text forms (RFC 3339, dates, minute stamps) have four year
// digits; the years 1 to 9999 are the range every such form covers, from the first second
// below to the last.
inline constexpr int64_t kFirstInstantSecond = -62135596800;  // 0001-01-01T00:00:00Z
inline constexpr int64_t kLastInstantSecond = 253402300799;   // 9999-12-31T23:59:59Z

// The widest offset from UTC an instant is given: -23:59 to +23:59, all an RFC 3339 text carries.
inline constexpr int32_t kMaxOffsetSeconds = 23 * 3600 + 59 * 60;

// The civil-date helpers below take the years -kCivilYearLimit to kCivilYearLimit: more than the
// years of any 64-bit count of seconds (some 292 billion either side of 1970), few enough that
// no day count of them overflows.
inline constexpr int64_t kCivilYearLimit = 1'000'000'000'000;

// ErrInstantRange: a time (an instant, or a count or date meant as one) lies outside the years
// 1 to 9999, or outside what the calendar of the machine's zone can name.
extern const Error ErrInstantRange;
// ErrInstantSyntax: a text or a set of date fields is not in the form asked for.
extern const Error ErrInstantSyntax;
// ErrInstantUnwritable: an instant no RFC 3339 text carries (see FormatRFC3339). The text is
// the one the replies have always given for it.
extern const Error ErrInstantUnwritable;

// Civil: the wall-clock reading of a second in some zone, in the proleptic Gregorian calendar.
struct Civil {
  int64_t Year = 0;
  int Month = 0;     // 1..12
  int Day = 0;       // 1..31
  int Hour = 0;      // 0..23
  int Minute = 0;    // 0..59
  int Second = 0;    // 0..59
  int Weekday = 0;   // 0 Sunday ... 6 Saturday
  int64_t Days = 0;  // days from 1970-01-01 to the date
};

// ValidDate: month 1..12 and day 1 to the month's last.
bool ValidDate(int64_t year, int month, int day);
// DaysFromCivil: days from 1970-01-01 to a valid date (negative before it), for a year within
// ±kCivilYearLimit; a year beyond is taken as the nearer of those two.
int64_t DaysFromCivil(int64_t year, int month, int day);
// CivilDay: the date `days` after 1970-01-01 (the time of day 0), for a day of the years within
// ±kCivilYearLimit; a count beyond is taken as the nearer of the first and the last such day.
Civil CivilDay(int64_t days);
// CivilAt reads `unixSeconds` at `offsetSeconds` east of UTC; any second and offset are accepted.
Civil CivilAt(int64_t unixSeconds, int32_t offsetSeconds);

struct Instant {
  int64_t Seconds = 0;        // since 1970-01-01T00:00:00Z
  int32_t Nanos = 0;          // 0 .. 999'999'999
  int32_t OffsetSeconds = 0;  // east of UTC

  // Unix: `seconds` (plus `nanos`, 0 .. 999'999'999) after the epoch, shown in UTC.
  static Instant Unix(int64_t seconds, int32_t nanos = 0) { return Instant{seconds, nanos, 0}; }
  // UnixMilli: `millis` after the epoch, shown in UTC; any count, exactly.
  static Instant UnixMilli(int64_t millis);
  // Now: the machine's wall clock, shown in UTC.
  static Instant Now();

  // The zero value, the epoch shown in UTC, stands for "not set", as a peer's 0 does.
  bool IsZero() const { return Seconds == 0 && Nanos == 0 && OffsetSeconds == 0; }
  // InRange: the point lies within the years 1 to 9999 (UTC).
  bool InRange() const { return Seconds >= kFirstInstantSecond && Seconds <= kLastInstantSecond; }

  // Order of the points in time, whatever zone each is shown in (== also compares the zone).
  bool Before(const Instant& o) const { return Seconds != o.Seconds ? Seconds < o.Seconds : Nanos < o.Nanos; }
  bool After(const Instant& o) const { return o.Before(*this); }
  bool Equal(const Instant& o) const { return Seconds == o.Seconds && Nanos == o.Nanos; }

  // In: the same point shown `offsetSeconds` east of UTC, within ±kMaxOffsetSeconds (one beyond
  // is held, and refused when written).
  Instant In(int32_t offsetSeconds) const { return Instant{Seconds, Nanos, offsetSeconds}; }
  // Local: the same point shown at the offset the machine's zone has then, seconds and all (UTC
  // where the C library cannot name the year, or names an offset beyond ±kMaxOffsetSeconds).
  Instant Local() const;
  // Wall: the reading in the zone it is shown in.
  Civil Wall() const { return CivilAt(Seconds, OffsetSeconds); }

  // Add: `d` later (earlier when negative), in the same zone; fails with ErrInstantRange only
  // when the second count would leave 64 bits.
  [[nodiscard]] Result<Instant> Add(std::chrono::nanoseconds d) const;
  // UnixMilli: whole milliseconds since the epoch, rounded toward the past; an instant that no
  // 64-bit count of milliseconds holds (some 292 million years away) gives the nearest end.
  int64_t UnixMilli() const;

  friend bool operator==(const Instant&, const Instant&) = default;
};

// ---- Entries that refuse what no text form can carry ----------------------------------------
// Each fails outside the years 1 to 9999 with "<what> <value> lies before the year 1" or
// "<what> <value> lies past the year 9999", wrapping ErrInstantRange; the result is in UTC.
[[nodiscard]] Result<Instant> UnixInRange(std::string_view what, int64_t seconds);
[[nodiscard]] Result<Instant> UnixInRange(std::string_view what, uint64_t seconds);
[[nodiscard]] Result<Instant> UnixMilliInRange(std::string_view what, int64_t millis);
[[nodiscard]] Result<Instant> UnixMilliInRange(std::string_view what, uint64_t millis);

// CivilInstant: the instant of a wall-clock reading `offsetSeconds` east of UTC. Fields outside
// their ranges (an invalid date, hour 24, an offset beyond ±kMaxOffsetSeconds) fail with
// ErrInstantSyntax; a year outside 1 to 9999, or an instant outside them ("0001-01-01 00:00:00+01:00
// lies before the year 1"), with ErrInstantRange.
[[nodiscard]] Result<Instant> CivilInstant(int64_t year, int month, int day, int hour, int minute, int second,
                                           int32_t offsetSeconds);
// LocalInstant: the instant of a wall-clock reading in the machine's zone, shown there. Fields
// past their ranges carry over as the C library's mktime carries them (day 32 is the next
// month's first); a reading the library cannot convert, or places at an offset beyond
// ±kMaxOffsetSeconds, fails with ErrInstantRange.
[[nodiscard]] Result<Instant> LocalInstant(int64_t year, int month, int day, int hour, int minute, int second);

// ---- RFC 3339 ---------------------------------------------------------------------------------
// ParseRFC3339 reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" and keeps the text's
// offset; digits of the fraction past nine are dropped. A text in another form fails with
// ErrInstantSyntax, one whose point lies outside the years 1 to 9999 with ErrInstantRange.
[[nodiscard]] Result<Instant> ParseRFC3339(std::string_view text);
// FormatRFC3339 writes "2024-03-15T09:30:00+08:00": the fraction only when it is not zero (up
// to nine digits, trailing zeros dropped), "Z" for offset 0. An offset with seconds (a zone's
// old local mean time, -00:44:30) is cut toward zero to whole minutes and the wall time read at
// the cut offset ("1970-01-01T23:16:00-00:44" for the second 86400). An instant outside the years
// 1 to 9999, one shown in a year outside 0 to 9999, or one shown at an offset beyond
// ±kMaxOffsetSeconds, fails with ErrInstantUnwritable: every text it writes reads back as the
// same point in time.
[[nodiscard]] Result<std::string> FormatRFC3339(const Instant& t);

// JSON form: the RFC 3339 text; an instant it cannot carry fails the writer.
void JsonWrite(json::Writer& w, const Instant& t);

}  // namespace common
