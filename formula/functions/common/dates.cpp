/*
 * Converts between date codes, day numbers, time codes and seconds of the day, bar by bar. Each
 * series function hands a scalar lambda to mapFinite, which calls it only on present bars. A
 * refused input yields NaN, which mapFinite turns into an invalid bar. DATETODAY and DAYTODATE
 * share decodeTDXDate and tdxDateCode as the two directions of the date-code arithmetic.
 */
#include "formula/functions/common/dates.h"

#include <cmath>

#include "formula/functions/common/elementwise.h"

namespace functions {

using value::FloatSeries;
namespace chrono = std::chrono;

namespace {

// integralIn: v is a whole number within [lo, hi]; the range test comes first, so the caller
// may convert v to an integer afterwards.
bool integralIn(double v, int64_t lo, int64_t hi) {
  // NaN fails every comparison and infinities fail the bounds, so non-finite input is refused
  // without a separate test.
  return v >= static_cast<double>(lo) && v <= static_cast<double>(hi) && v == std::trunc(v);
}

}  // namespace

int64_t tdxDateCode(const chrono::year_month_day& date) {
  // Example: 2024-03-15 gives 20240315 - 19000000 = 1240315.
  return static_cast<int64_t>(static_cast<int>(date.year())) * 10000 +
         static_cast<int64_t>(static_cast<unsigned>(date.month())) * 100 +
         static_cast<int64_t>(static_cast<unsigned>(date.day())) - 19000000;
}

std::optional<chrono::sys_seconds> decodeTDXDate(double raw) {
  if (!integralIn(raw, kMinDateCode, kMaxDateCode)) return std::nullopt;
  // Example: 1240315 gives year 124 + 1900 = 2024, month 12403 % 100 = 3, day 15.
  const auto k = static_cast<int64_t>(raw);
  // ok() refuses exactly the dates that calendar normalisation would roll over.
  const chrono::year_month_day date{chrono::year{static_cast<int>(k / 10000 + 1900)},
                                    chrono::month{static_cast<unsigned>(k / 100 % 100)},
                                    chrono::day{static_cast<unsigned>(k % 100)}};
  if (!date.ok()) return std::nullopt;
  return chrono::sys_seconds{chrono::sys_days{date}};
}

FloatSeries DATETODAY(const FloatSeries& input) {
  return mapFinite(input, [](double raw) {
    const auto at = decodeTDXDate(raw);
    if (!at) return double{NAN};
    // Both times are midnights, so the floor is exact. 910101 is 1991-01-01, 13 days after day 0.
    return static_cast<double>(chrono::floor<chrono::days>(*at - tdxDateEpoch).count());
  });
}

FloatSeries DAYTODATE(const FloatSeries& input) {
  return mapFinite(input, [](double n) {
    if (!integralIn(n, 0, 20000)) return double{NAN};
    const chrono::year_month_day date{tdxDateEpoch + chrono::days{static_cast<int64_t>(n)}};
    return static_cast<double>(tdxDateCode(date));
  });
}

FloatSeries TIMETOSEC(const FloatSeries& input) {
  return mapFinite(input, [](double v) {
    if (!integralIn(v, 0, 235959)) return double{NAN};
    const auto k = static_cast<int64_t>(v);
    const int64_t hour = k / 10000;
    const int64_t minute = k / 100 % 100;
    const int64_t second = k % 100;
    // 126000 passes the range test but has minute 60, so it is refused here.
    if (hour > 23 || minute > 59 || second > 59) return double{NAN};
    return static_cast<double>(hour * 3600 + minute * 60 + second);
  });
}

FloatSeries SECTOTIME(const FloatSeries& input) {
  return mapFinite(input, [](double v) {
    if (!integralIn(v, 0, 86399)) return double{NAN};
    const auto s = static_cast<int64_t>(v);
    // Example: 3661 gives 1*10000 + 1*100 + 1 = 10101.
    return static_cast<double>(s / 3600 * 10000 + s % 3600 / 60 * 100 + s % 60);
  });
}

}  // namespace functions
