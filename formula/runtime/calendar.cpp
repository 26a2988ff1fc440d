/*
 * Implements the evaluator's calendar arithmetic in UTC+8: ISO week numbers, the TDX date code and
 * its inverse, period-text lookup, and the instants and clock readings handed to providers.
 * Decoding checks each field against the calendar and checks for overflow before converting to
 * seconds. Period lookup uses the same trimming and lower-casing as security codes.
 */
#include "formula/runtime/calendar.h"

#include <string>

#include "common/format.h"
#include "common/text.h"

namespace runtime {

int isoWeek(int64_t days) {
  const int weekday = common::CivilDay(days).Weekday;  // 0 Sunday
  const int isoDay = weekday == 0 ? 7 : weekday;                 // 1 Monday .. 7 Sunday
  // Example: 2021-01-01 is a Friday, so isoDay is 5 and thursday is 2020-12-31; that is 365 days
  // after 2020-01-01, and 365 / 7 + 1 gives week 53.
  const int64_t thursday = days - isoDay + 4;  // the week belongs to the year of its Thursday
  const int64_t jan1 = common::DaysFromCivil(common::CivilDay(thursday).Year, 1, 1);
  return static_cast<int>((thursday - jan1) / 7 + 1);
}

// Example: 2024-03-15 gives 20240315 - 19000000 = 1240315; a year before 2000 gives six digits or
// fewer, as in 991231.
int64_t tdxDateCode(const CivilTime& t) { return t.Year * 10000 + t.Month * 100 + t.Day - 19000000; }

int64_t tdxDateCode(int64_t unixSeconds) { return tdxDateCode(civilTime(unixSeconds)); }

common::Result<int64_t> decodeTDXDate(int64_t code) {
  // Truncating division splits the code; a field outside its calendar range is exactly what
  // normalisation would have rolled over, so it is refused.
  const int64_t year = code / 10000 + 1900;
  // Example: 1240315 splits into year 124 + 1900 = 2024, month 12403 - 12400 = 3 and day 1240315 -
  // 1240300 = 15. A negative code truncates toward zero and leaves a negative field, so the check
  // below fails.
  const int64_t month = code / 100 - (code / 10000) * 100;
  const int64_t day = code - (code / 100) * 100;
  if (!common::ValidDate(year, static_cast<int>(month), static_cast<int>(day))) {
    return common::Fail(common::Errorf("invalid TDX date %d", code));
  }
  const int64_t days = common::DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
  int64_t seconds = 0;
  // The day count times 86400 is UTC midnight; subtracting the eight-hour offset moves it to UTC+8
  // midnight. A count that would leave int64 is reported with the same invalid-date message.
  if (__builtin_mul_overflow(days, int64_t{86400}, &seconds) ||
      __builtin_sub_overflow(seconds, int64_t{chinaStandardTime.OffsetSeconds}, &seconds)) {
    return common::Fail(common::Errorf("invalid TDX date %d", code));
  }
  return seconds;
}

std::string normalisedText(std::string_view text) {
  std::string out(common::TrimSpace(text));
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

common::Result<PeriodCode> tdxPeriodCode(std::string_view raw) {
  struct Row {
    std::string_view text;
    PeriodCode code;
  };
  static constexpr Row kPeriods[] = {
      {"1m", {0, true}},   {"5m", {1, true}},    {"15m", {2, true}},    {"30m", {3, true}},   {"60m", {4, true}},
      {"day", {5, false}}, {"week", {6, false}}, {"month", {7, false}}, {"120m", {8, true}},
  };
  const std::string period = normalisedText(raw);
  if (period.empty()) return common::Fail(common::Error("TDX time fields require an execution period"));
  for (const Row& row : kPeriods) {
    // The first exact match of the normalised text wins; the error below quotes the raw text, not
    // the normalised one.
    if (row.text == period) return row.code;
  }
  return common::Fail(common::Errorf("unsupported TDX execution period %q", raw));
}

std::vector<Instant> barInstants(std::span<const int64_t> times) {
  std::vector<Instant> out;
  out.reserve(times.size());
  for (int64_t t : times) out.push_back(barInstant(t));
  return out;
}

Instant readClock(const ExecutionContext& execution) {
  return execution.Clock ? execution.Clock() : machineNow();
}

double calendarDayDifference(const Instant& later, const Instant& earlier) {
  // Whole civil day numbers are subtracted, not durations, so 23:59 and the following 00:01 differ
  // by one day.
  return static_cast<double>(civilTime(later.Seconds).Days - civilTime(earlier.Seconds).Days);
}

}  // namespace runtime
