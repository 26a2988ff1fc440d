// Calendar dates of the reference readers: civil days in the calendar zone (UTC+8), as days
// since 1970-01-01, with their YYYY-MM-DD and YYYYMMDD forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reference {

// The calendar zone: a fixed UTC+8 without daylight saving, reported as this name.
inline constexpr int32_t kCalendarOffsetSeconds = 8 * 3600;
inline constexpr std::string_view kCalendarZoneName = "Asia/Shanghai";

// ParseDashedDate reads exactly YYYY-MM-DD naming a real date.
std::optional<int64_t> ParseDashedDate(std::string_view text);
// ParseCompactDate reads exactly YYYYMMDD naming a real date.
std::optional<int64_t> ParseCompactText(std::string_view text);
// FormatDashedDate writes YYYY-MM-DD.
std::string FormatDashedDate(int64_t day);
// DaysFromDate gives the days since 1970-01-01 of a year, month and day, when they form a real
// date within 30,000 years either side of the year 0.
std::optional<int64_t> DaysFromDate(int64_t year, int64_t month, int64_t day);
// Weekend tells whether a day is a Saturday or a Sunday.
bool Weekend(int64_t day);

}  // namespace reference
