// Calendar and clock arithmetic of the evaluator: civil dates in the fixed zone UTC+8, date and
// period codes, and the instants handed to providers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/instant.h"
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
using CivilTime = common::Civil;

// civilTime reads a Unix second in `zone`; any int64 second is accepted.
inline CivilTime civilTime(int64_t unixSeconds, FixedZone zone = chinaStandardTime) {
  return common::CivilAt(unixSeconds, zone.OffsetSeconds);
}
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

// barInstant: a bar's Unix second shown in the machine's local zone, as providers receive it.
inline Instant barInstant(int64_t unixSeconds) { return Instant::Unix(unixSeconds).Local(); }
std::vector<Instant> barInstants(std::span<const int64_t> times);
// machineNow: the machine's wall-clock time, shown in the local zone.
inline Instant machineNow() { return Instant::Now().Local(); }
// readClock: the context's Clock, or the machine's clock when it has none.
Instant readClock(const ExecutionContext& execution);

// calendarDayDifference: days from the UTC+8 date of `earlier` to that of `later`; 0 on the same
// date whatever the times of day, negative when `earlier` is dated after `later`.
double calendarDayDifference(const Instant& later, const Instant& earlier);

}  // namespace runtime
