// Calendar and clock arithmetic of the evaluator: civil dates in the fixed zone UTC+8, date and
// period codes, and the instants handed to providers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "formula/runtime/context.h"

namespace runtime {

// FixedZone: a zone with one offset and no daylight saving.
struct FixedZone {
  std::string_view Name;
  int32_t OffsetSeconds;
};

// chinaStandardTime: every calendar and clock field of the evaluator is taken in it, never in
// the machine's zone.
inline constexpr FixedZone chinaStandardTime{"Asia/Shanghai", 8 * 3600};

// CivilTime: the wall-clock reading of an instant in a fixed zone.
struct CivilTime {
  int64_t Year = 0;
  int Month = 0;    // 1..12
  int Day = 0;      // 1..31
  int Hour = 0;     // 0..23
  int Minute = 0;   // 0..59
  int Second = 0;   // 0..59
  int Weekday = 0;  // 0 Sunday ... 6 Saturday
  int64_t Days = 0; // days from 1970-01-01 to the local date
};

// civilTime reads a Unix second in `zone`; any int64 second is accepted.
CivilTime civilTime(int64_t unixSeconds, FixedZone zone = chinaStandardTime);
// daysFromCivil: days from 1970-01-01 to the proleptic Gregorian date; month and day must be
// in range for the month.
int64_t daysFromCivil(int64_t year, int month, int day);
// isoWeek: the ISO 8601 week number (1..53) of the date `days` after 1970-01-01.
int isoWeek(int64_t days);

// tdxDateCode: year*10000 + month*100 + day - 19000000 of the instant's date in UTC+8.
int64_t tdxDateCode(int64_t unixSeconds);
int64_t tdxDateCode(const CivilTime& t);
// decodeTDXDate: the Unix second of local midnight (UTC+8) of the date that `code` names;
// fails with "invalid TDX date %d" when it names no real date (0 and negative codes included).
[[nodiscard]] common::Result<int64_t> decodeTDXDate(int64_t code);

// normalisedText: trimmed of white space and lower-cased (ASCII letters), as periods and
// security codes are compared.
std::string normalisedText(std::string_view text);

// PeriodCode: an execution period's code and whether it is intraday.
struct PeriodCode {
  int64_t Code = 0;
  bool Intraday = false;
};

// tdxPeriodCode maps "1m" 0, "5m" 1, "15m" 2, "30m" 3, "60m" 4, "day" 5, "week" 6, "month" 7,
// "120m" 8 after trimming and lower-casing. A blank text fails with "TDX time fields require an
// execution period", any other with "unsupported TDX execution period %q" (the text as given).
[[nodiscard]] common::Result<PeriodCode> tdxPeriodCode(std::string_view raw);

// unixSeconds: the whole Unix second of an instant (rounded toward the past).
int64_t unixSeconds(const Instant& t);
// barInstant: a bar's Unix second shown in the machine's local zone, as providers receive it.
// Seconds beyond the nanosecond range of Instant (about the years 1678 to 2262) saturate.
Instant barInstant(int64_t unixSeconds);
std::vector<Instant> barInstants(std::span<const int64_t> times);
// machineNow: the machine's wall-clock time, shown in the local zone.
Instant machineNow();
// readClock: the context's Clock, or the machine's clock when it has none.
Instant readClock(const ExecutionContext& execution);

// calendarDayDifference: days from the UTC+8 date of `earlier` to that of `later`; 0 on the same
// date whatever the times of day, negative when `earlier` is dated after `later`.
double calendarDayDifference(const Instant& later, const Instant& earlier);

}  // namespace runtime
