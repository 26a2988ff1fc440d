// The trading calendar: weekends and the days listed in the generation's notrade_day.txt are
// closed, every other day trades.
#include "reference/reference/calendar.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/format.h"
#include "common/text.h"
#include "common/utf8.h"
#include "reference/reference/reference.h"

namespace reference {
namespace {

constexpr std::string_view kCalendarFile = "notrade_day.txt";
constexpr int64_t kDefaultWindow = 370;
constexpr int64_t kNeighbourSearch = 370;
// Lines longer than this end the reading as a read error.
constexpr size_t kMaxLine = 64 * 1024;
// The most of a bad line that a message quotes: enough to see what is wrong with a date, never
// a whole file that is no calendar (a link to /proc/self/environ would hand over the process's
// environment).
constexpr size_t kQuotedHead = 32;
// Windows are cut at the ends of the four-digit years: the listed days all lie inside, the
// day arithmetic cannot overflow, and the reported ends stay YYYY-MM-DD texts.
constexpr int64_t kFirstDay = -719528;  // 0000-01-01
constexpr int64_t kLastDay = 2932896;   // 9999-12-31

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int64_t Number(std::string_view s) {
  int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The non-trading days of one generation, as sorted distinct day numbers.
struct Closures {
  std::vector<int64_t> days;
  std::string generation;
};

bool Listed(const std::vector<int64_t>& set, int64_t day) { return std::binary_search(set.begin(), set.end(), day); }

bool IsTradingDay(int64_t day, const std::vector<int64_t>& set) { return !Weekend(day) && !Listed(set, day); }

common::Result<std::string> NeighbourTradingDay(int64_t from, int direction, const std::vector<int64_t>& set) {
  for (int64_t k = 1; k <= kNeighbourSearch; ++k) {
    const int64_t day = from + direction * k;
    if (IsTradingDay(day, set)) return FormatDashedDate(day);
  }
  return common::Fail(
      common::Errorf("%w: no trading day within 370 days of %s", ErrNotFound, FormatDashedDate(from)));
}

common::Result<int64_t> ParseCalendarDate(std::string_view value, std::string_view field) {
  const std::string_view trimmed = common::TrimSpace(value);
  if (trimmed.empty()) return common::Fail(common::Errorf("%w: %s is required", ErrBadQuery, field));
  auto day = ParseDashedDate(trimmed);
  if (!day) {
    return common::Fail(common::Errorf("%w: %s must be a YYYY-MM-DD date, got %q", ErrBadQuery, field, trimmed));
  }
  return *day;
}

// TrimLine drops white space and byte-order marks at the start and white space at the end.
std::string_view TrimLine(std::string_view line) {
  while (!line.empty()) {
    const auto r = common::DecodeRune(line);
    if (r.rune == 0xFEFF || common::IsSpace(r.rune)) {
      line.remove_prefix(static_cast<size_t>(r.width));
      continue;
    }
    break;
  }
  return common::TrimSpace(line);
}

}  // namespace

std::optional<int64_t> DaysFromDate(int64_t year, int64_t month, int64_t day) {
  if (year < -30000 || year > 30000 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  if (!common::ValidDate(year, static_cast<int>(month), static_cast<int>(day))) return std::nullopt;
  return common::DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
}

std::optional<int64_t> ParseDashedDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!Digits(y) || !Digits(m) || !Digits(d)) return std::nullopt;
  return DaysFromDate(Number(y), Number(m), Number(d));
}

std::optional<int64_t> ParseCompactText(std::string_view text) {
  if (text.size() != 8 || !Digits(text)) return std::nullopt;
  return DaysFromDate(Number(text.substr(0, 4)), Number(text.substr(4, 2)), Number(text.substr(6, 2)));
}

std::string FormatDashedDate(int64_t day) {
  const common::Civil date = common::CivilDay(day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(date.Year), date.Month, date.Day);
  return buf;
}

bool Weekend(int64_t day) {
  const int weekday = common::CivilDay(day).Weekday;
  return weekday == 6 || weekday == 0;
}

namespace {

// LineReader hands the lines of notrade_day.txt to `onLine` as they are read, so that a file of
// any length costs only its longest line in memory; the context is looked at between reads.
class LineReader {
 public:
  LineReader(common::RegularFile& file, const common::Context& ctx) : file_(file), ctx_(ctx) {}

  template <class OnLine>
  common::Result<void> Each(OnLine&& onLine) {
    char buf[64 * 1024];
    std::string pending;  // the start of a line that the last read cut off
    for (;;) {
      if (auto ended = ctx_.Err()) return common::Fail(*ended);
      auto got = file_.Read(buf, sizeof buf);
      if (!got) return common::Fail(common::Errorf("read %s: %w", kCalendarFile, got.error()));
      if (*got == 0) break;
      std::string_view chunk(buf, *got);
      for (size_t end = chunk.find('\n'); end != std::string_view::npos; end = chunk.find('\n')) {
        std::string_view line = chunk.substr(0, end);
        if (!pending.empty()) {
          pending.append(line);
          line = pending;
        }
        TR_TRY(deliver(line, onLine));
        pending.clear();
        chunk.remove_prefix(end + 1);
      }
      pending.append(chunk);
      if (pending.size() > kMaxLine) return tooLong();
    }
    if (!pending.empty()) TR_TRY(deliver(pending, onLine));
    return {};
  }

 private:
  static std::unexpected<common::Error> tooLong() {
    return common::Fail(common::Errorf("read %s: %w", kCalendarFile, common::Error("line too long")));
  }

  template <class OnLine>
  common::Result<void> deliver(std::string_view line, OnLine& onLine) {
    if (line.size() > kMaxLine) return tooLong();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return onLine(line);
  }

  common::RegularFile& file_;
  const common::Context& ctx_;
};

common::Result<Closures> ReadClosures(const FileStore& store, const common::Context& ctx) {
  auto opened = TR_TRY(store.Resolve());
  const std::string path = filesync::JoinPath(opened.Dir, kCalendarFile);
  auto file = common::RegularFile::Open(path);
  if (!file) {
    return common::Fail(common::Errorf("%w: generation %s carries no %s: %s", ErrNoGeneration, opened.ID, kCalendarFile,
                                       file.error().Message()));
  }
  Closures out;
  out.generation = std::move(opened.ID);
  // Duplicates are dropped as the list grows, so that a file repeating one day holds one.
  size_t distinct = 0;
  auto compact = [&] {
    std::sort(out.days.begin(), out.days.end());
    out.days.erase(std::unique(out.days.begin(), out.days.end()), out.days.end());
    distinct = out.days.size();
  };
  int64_t lineNo = 0;
  TR_TRY(LineReader(*file, ctx).Each([&](std::string_view line) -> common::Result<void> {
    ++lineNo;
    const std::string_view text = TrimLine(line);
    if (text.empty() || text.front() == '#') return {};
    auto day = ParseCompactText(text);
    if (!day) {
      return common::Fail(common::Sprintf("%s line %d: %q is not a YYYYMMDD date", kCalendarFile, lineNo,
                                          common::CutPeerText(text, 0, kQuotedHead)));
    }
    out.days.push_back(*day);
    if (out.days.size() > 2 * distinct + 4096) compact();
    return {};
  }));
  compact();
  return out;
}

}  // namespace

common::Result<reference::TradingCalendar> FileStore::TradingCalendar(const common::Context& ctx,
                                                                      const CalendarQuery& query) const {
  const int64_t anchor = TR_TRY(ParseCalendarDate(query.Anchor, "anchor"));
  Closures closures = TR_TRY(ReadClosures(*this, ctx));
  const int64_t n = query.Days > 0 ? query.Days : kDefaultWindow;
  const int64_t from = n > anchor - kFirstDay ? kFirstDay : anchor - n;
  const int64_t to = n > kLastDay - anchor ? kLastDay : anchor + n;

  reference::TradingCalendar out;
  out.Generation = std::move(closures.generation);
  out.SourceFile = kCalendarFile;
  out.Timezone = kCalendarZoneName;
  out.From = FormatDashedDate(from);
  out.To = FormatDashedDate(to);
  auto first = std::lower_bound(closures.days.begin(), closures.days.end(), from);
  auto last = std::upper_bound(first, closures.days.end(), to);
  out.NonTradingDates.reserve(static_cast<size_t>(last - first));
  for (auto it = first; it != last; ++it) out.NonTradingDates.push_back(FormatDashedDate(*it));
  return out;
}

common::Result<reference::TradingDay> FileStore::TradingDay(const common::Context& ctx, std::string_view date) const {
  const int64_t day = TR_TRY(ParseCalendarDate(date, "date"));
  Closures closures = TR_TRY(ReadClosures(*this, ctx));
  reference::TradingDay out;
  out.Previous = TR_TRY(NeighbourTradingDay(day, -1, closures.days));
  out.Next = TR_TRY(NeighbourTradingDay(day, +1, closures.days));
  out.Generation = std::move(closures.generation);
  out.SourceFile = kCalendarFile;
  out.Date = FormatDashedDate(day);
  out.IsTrading = IsTradingDay(day, closures.days);
  return out;
}

}  // namespace reference
