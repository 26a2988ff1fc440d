#include "formula/runtime/calendar.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <string>

#include "common/format.h"
#include "common/text.h"

namespace runtime {

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// floorMod: the remainder with the sign of the positive divisor `b`.
int64_t floorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

// Proleptic Gregorian date of a day count (H. Hinnant's algorithm) in 64-bit arithmetic, so
// no Unix second can overflow it.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// localOffset: the machine zone's offset east of UTC at a Unix second.
int32_t localOffset(int64_t unixSeconds) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

}  // namespace

int64_t daysFromCivil(int64_t year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilTime civilTime(int64_t unixSeconds, FixedZone zone) {
  // Split first and add the offset to the second of the day, so the sum cannot overflow.
  int64_t days = floorDiv(unixSeconds, 86400);
  int64_t secs = floorMod(unixSeconds, 86400) + zone.OffsetSeconds;
  const int64_t carry = floorDiv(secs, 86400);
  days += carry;
  secs -= carry * 86400;
  const Civil c = civilFromDays(days);
  CivilTime out;
  out.Year = c.year;
  out.Month = c.month;
  out.Day = c.day;
  out.Hour = static_cast<int>(secs / 3600);
  out.Minute = static_cast<int>(secs / 60 % 60);
  out.Second = static_cast<int>(secs % 60);
  out.Weekday = static_cast<int>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  out.Days = days;
  return out;
}

int isoWeek(int64_t days) {
  const int weekday = static_cast<int>(floorMod(days + 4, 7));  // 0 Sunday
  const int isoDay = weekday == 0 ? 7 : weekday;                 // 1 Monday .. 7 Sunday
  const int64_t thursday = days - isoDay + 4;  // the week belongs to the year of its Thursday
  const int64_t jan1 = daysFromCivil(civilFromDays(thursday).year, 1, 1);
  return static_cast<int>((thursday - jan1) / 7 + 1);
}

int64_t tdxDateCode(const CivilTime& t) { return t.Year * 10000 + t.Month * 100 + t.Day - 19000000; }

int64_t tdxDateCode(int64_t unixSeconds) { return tdxDateCode(civilTime(unixSeconds)); }

common::Result<int64_t> decodeTDXDate(int64_t code) {
  // Truncating division splits the code; a field outside its calendar range is exactly what
  // normalisation would have rolled over, so it is refused.
  const int64_t year = code / 10000 + 1900;
  const int64_t month = code / 100 - (code / 10000) * 100;
  const int64_t day = code - (code / 100) * 100;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month))) {
    return common::Fail(common::Errorf("invalid TDX date %d", code));
  }
  const int64_t days = daysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
  int64_t seconds = 0;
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
    if (row.text == period) return row.code;
  }
  return common::Fail(common::Errorf("unsupported TDX execution period %q", raw));
}

int64_t unixSeconds(const Instant& t) {
  return std::chrono::floor<std::chrono::seconds>(t.Time).time_since_epoch().count();
}

Instant barInstant(int64_t unixSeconds) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  int64_t nanos;
  if (unixSeconds > kLimit) {
    nanos = std::numeric_limits<int64_t>::max();
  } else if (unixSeconds < -kLimit) {
    nanos = std::numeric_limits<int64_t>::min();
  } else {
    nanos = unixSeconds * 1'000'000'000;
  }
  return Instant{std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(nanos)),
                 localOffset(unixSeconds)};
}

std::vector<Instant> barInstants(std::span<const int64_t> times) {
  std::vector<Instant> out;
  out.reserve(times.size());
  for (int64_t t : times) out.push_back(barInstant(t));
  return out;
}

Instant machineNow() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const auto at = std::chrono::sys_time<std::chrono::nanoseconds>(now.time_since_epoch());
  return Instant{at, localOffset(unixSeconds(Instant{at, 0}))};
}

Instant readClock(const ExecutionContext& execution) {
  return execution.Clock ? execution.Clock() : machineNow();
}

double calendarDayDifference(const Instant& later, const Instant& earlier) {
  return static_cast<double>(civilTime(unixSeconds(later)).Days - civilTime(unixSeconds(earlier)).Days);
}

}  // namespace runtime
