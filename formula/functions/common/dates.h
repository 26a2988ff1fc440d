// Date codes, day numbers and time codes, and the conversions between them.
//
// A date code is YYYMMDD with YYY the year minus 1900 (1240315 is 15 March 2024); a day number
// counts days from 19 December 1990 (day 0) on the UTC calendar; a time code is HHMMSS. These
// are pure calendar arithmetic: no zone, local or otherwise, is consulted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "model/value/series.h"

namespace functions {

// tdxDateEpoch: 1990-12-19 00:00:00 UTC, day 0 of the day numbers.
inline constexpr std::chrono::sys_days tdxDateEpoch{std::chrono::year{1990} / 12 / 19};

// Accepted date codes: 19 December 1990 to 31 December 2034.
inline constexpr int64_t kMinDateCode = 901219;
inline constexpr int64_t kMaxDateCode = 1341231;

// tdxDateCode: year*10000 + month*100 + day - 19000000 of a valid calendar date.
int64_t tdxDateCode(const std::chrono::year_month_day& date);

// decodeTDXDate: midnight UTC of the date that `raw` codes, when raw is an integral date code
// within the accepted range naming a real calendar date (1240230 and month or day 0 are not).
std::optional<std::chrono::sys_seconds> decodeTDXDate(double raw);

// DATETODAY: the day number of each valid bar holding a decodable date code.
value::FloatSeries DATETODAY(const value::FloatSeries& input);
// DAYTODATE: the date code of each present integral day number from 0 to 20000.
value::FloatSeries DAYTODATE(const value::FloatSeries& input);
// TIMETOSEC: seconds of the day of each present time code with hour <= 23, minute and second <= 59.
value::FloatSeries TIMETOSEC(const value::FloatSeries& input);
// SECTOTIME: the time code of each present integral second of the day from 0 to 86399.
value::FloatSeries SECTOTIME(const value::FloatSeries& input);

}  // namespace functions
