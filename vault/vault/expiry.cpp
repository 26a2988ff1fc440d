// Minute stamps and the reading of expiries.
#include <ctime>
#include <optional>

#include "common/format.h"
#include "common/text.h"
#include "vault/vault/store.h"

namespace vault {

using common::Errorf;
using common::Fail;
using common::Result;

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits.
std::optional<int> Fixed(std::string_view& s, size_t n) {
  if (s.size() < n) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!Digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return v;
}

// Reads one or two digits (the hour).
std::optional<int> OneOrTwo(std::string_view& s) {
  if (s.empty() || !Digit(s[0])) return std::nullopt;
  int v = s[0] - '0';
  s.remove_prefix(1);
  if (!s.empty() && Digit(s[0])) {
    v = v * 10 + (s[0] - '0');
    s.remove_prefix(1);
  }
  return v;
}

bool Literal(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads "YYYY-MM-DD" and, when `withTime`, " H:MM" or " HH:MM" (a run of blanks between),
// as local time. The whole text must be used.
std::optional<std::time_t> ReadLocal(std::string_view s, bool withTime) {
  auto year = Fixed(s, 4);
  if (!year || !Literal(s, '-')) return std::nullopt;
  auto month = Fixed(s, 2);
  if (!month || !Literal(s, '-')) return std::nullopt;
  auto day = Fixed(s, 2);
  if (!day) return std::nullopt;
  int hour = 0, minute = 0;
  if (withTime) {
    if (!Literal(s, ' ')) return std::nullopt;
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    auto h = OneOrTwo(s);
    if (!h || !Literal(s, ':')) return std::nullopt;
    auto m = Fixed(s, 2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
  }
  if (!s.empty()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysIn(*month, *year) || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && !(*year == 1969 && *month == 12 && *day == 31)) return std::nullopt;
  return t;
}

// Reads a duration of decimal numbers with units ("1h30m", "-2.5s", "0"); nanoseconds.
std::optional<__int128> ReadDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  static constexpr struct {
    std::string_view unit;
    int64_t ns;
  } kUnits[] = {{"ns", 1},          {"us", 1000},         {"\xC2\xB5s", 1000}, {"\xCE\xBCs", 1000},
                {"ms", 1000000},    {"s", 1000000000},    {"m", 60000000000},  {"h", 3600000000000}};
  constexpr __int128 kMax = (__int128(1) << 63);
  __int128 total = 0;
  while (!s.empty()) {
    if (!(Digit(s[0]) || s[0] == '.')) return std::nullopt;
    __int128 whole = 0;
    bool any = false;
    while (!s.empty() && Digit(s[0])) {
      whole = whole * 10 + (s[0] - '0');
      if (whole > kMax) return std::nullopt;
      s.remove_prefix(1);
      any = true;
    }
    __int128 frac = 0, scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      while (!s.empty() && Digit(s[0])) {
        if (scale < kMax) {  // digits beyond this precision no longer matter
          frac = frac * 10 + (s[0] - '0');
          scale *= 10;
        }
        s.remove_prefix(1);
        any = true;
      }
    }
    if (!any) return std::nullopt;
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !Digit(s[u])) ++u;
    if (u == 0) return std::nullopt;  // missing unit
    const std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    int64_t ns = 0;
    for (const auto& k : kUnits) {
      if (k.unit == unit) ns = k.ns;
    }
    if (ns == 0) return std::nullopt;
    __int128 v = whole * ns + frac * ns / scale;
    if (whole > kMax / ns) return std::nullopt;
    total += v;
    if (total > kMax) return std::nullopt;
  }
  if (!negative && total == kMax) return std::nullopt;
  return negative ? -total : total;
}

}  // namespace

std::string MinuteStamp(TimePoint t) {
  const std::time_t secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return common::Sprintf("%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min);
}

Result<std::string> ParseExpiry(std::string_view raw, TimePoint now) {
  const std::string_view text = common::TrimSpace(raw);
  if (text.empty()) return std::string();
  if (auto d = ReadDuration(text)) {
    if (*d <= 0) return Fail(Errorf("有效期得是正的，得到 %q", text));
    return MinuteStamp(now + std::chrono::duration_cast<TimePoint::duration>(
                                 std::chrono::nanoseconds(static_cast<int64_t>(*d))));
  }
  for (bool withTime : {true, false}) {
    if (auto t = ReadLocal(text, withTime)) return MinuteStamp(std::chrono::system_clock::from_time_t(*t));
  }
  return Fail(Errorf("看不懂的到期说法 %q：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）", text));
}

std::optional<TimePoint> ReadMinuteStamp(std::string_view stamp) {
  auto t = ReadLocal(stamp, true);
  if (!t) return std::nullopt;
  return std::chrono::system_clock::from_time_t(*t);
}

bool expired(std::string_view stamp, TimePoint now) {
  if (stamp.empty()) return false;
  auto t = ReadLocal(stamp, true);
  if (!t) return false;
  return now > std::chrono::system_clock::from_time_t(*t);
}

}  // namespace vault
