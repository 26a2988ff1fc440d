// Minute stamps and the reading of expiries.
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

// Expiries given to set name the years 1 to 9999. A stored stamp may still name the year 0:
// earlier releases took it from set, and an issuer's expiry early in the year 1 (UTC) falls
// there west of Greenwich; it keeps reading, so that it stays expired.
constexpr int kFirstGivenYear = 1;
constexpr int kFirstStoredYear = 0;

// Reads "YYYY-MM-DD" and, when `withTime`, " H:MM" or " HH:MM" (a run of blanks between),
// as local time, of a year from `firstYear`. The whole text must be used.
std::optional<common::Instant> ReadLocal(std::string_view s, bool withTime, int firstYear) {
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
  if (*year < firstYear || !common::ValidDate(*year, *month, *day) || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  auto t = common::LocalInstant(*year, *month, *day, hour, minute, 0);
  if (!t) return std::nullopt;
  return *t;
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

Result<std::string> MinuteStamp(const common::Instant& t) {
  const common::Civil c = t.Local().Wall();
  if (c.Year < 0 || c.Year > 9999) {
    return Fail(common::Error(common::Sprintf("时刻落在本地 %d 年，分钟时间戳只写得下 0000 到 9999 年", c.Year),
                              common::ErrInstantRange));
  }
  return common::Sprintf("%04d-%02d-%02d %02d:%02d", c.Year, c.Month, c.Day, c.Hour, c.Minute);
}

Result<std::string> ParseExpiry(std::string_view raw, const common::Instant& now) {
  const std::string_view text = common::TrimSpace(raw);
  if (text.empty()) return std::string();
  if (auto d = ReadDuration(text)) {
    if (*d <= 0) return Fail(Errorf("有效期得是正的，得到 %q", text));
    // A duration reads below 2^63 nanoseconds, some 292 years: the sum stays far inside 64
    // bits of seconds.
    return MinuteStamp(TR_TRY(now.Add(std::chrono::nanoseconds(static_cast<int64_t>(*d)))));
  }
  for (bool withTime : {true, false}) {
    if (auto t = ReadLocal(text, withTime, kFirstGivenYear)) return MinuteStamp(*t);
  }
  return Fail(Errorf("看不懂的到期说法 %q：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）", text));
}

std::optional<common::Instant> ReadMinuteStamp(std::string_view stamp) {
  return ReadLocal(stamp, true, kFirstStoredYear);
}

bool expired(std::string_view stamp, const common::Instant& now) {
  if (stamp.empty()) return false;
  auto t = ReadMinuteStamp(stamp);
  return t && now.After(*t);
}

}  // namespace vault
