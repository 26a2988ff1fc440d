/*
 * Builds the built-in variable tables a formula run reads. marketEnvironment maps the price and
 * volume names to the market data's own columns without copying them, and adds a computed true
 * range. For a dialect with extended variables it also adds AMO, an all-absent DRAWNULL, and the
 * calendar and bar-position fields. The other routines each build either a Fields table (clock,
 * period) or a single series (zstjj, daysToToday); addFields moves a Fields table into an
 * environment. All local dates and times come from civilTime, and executionEnvironment reads the
 * clock once per call.
 */
#include "formula/runtime/environment.h"

#include "formula/functions/catalog/catalog.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "formula/runtime/calendar.h"

namespace runtime {

using value::FloatSeries;

namespace {

// borrow: an entry that points at a series owned elsewhere (no reference count, no copy).
std::shared_ptr<const FloatSeries> borrow(const FloatSeries& series) {
  // Uses the shared_ptr aliasing constructor with an empty owner: the pointer refers to series but
  // owns nothing, so nothing is counted or freed and the data must outlive the entry.
  return std::shared_ptr<const FloatSeries>(std::shared_ptr<const void>(), &series);
}

}  // namespace

void addFields(Environment& env, Fields fields) {
  for (auto& [name, series] : fields) {
    // insert_or_assign replaces an entry of the same name, whereas the emplace calls in
    // marketEnvironment leave an existing entry in place.
    env.insert_or_assign(name, std::make_shared<const FloatSeries>(std::move(series)));
  }
}

Environment marketEnvironment(const market::MarketData& data, std::string_view dialectName) {
  Environment env;
  // Long and short names share one borrowed column, so OPEN and O point at the same series.
  for (const char* name : {"OPEN", "O"}) env.emplace(name, borrow(data.Open));
  for (const char* name : {"HIGH", "H"}) env.emplace(name, borrow(data.High));
  for (const char* name : {"LOW", "L"}) env.emplace(name, borrow(data.Low));
  for (const char* name : {"CLOSE", "C"}) env.emplace(name, borrow(data.Close));
  for (const char* name : {"VOL", "VOLUME", "V"}) env.emplace(name, borrow(data.Volume));
  env.emplace("AMOUNT", borrow(data.Amount));
  env.emplace("TR", std::make_shared<const FloatSeries>(trueRange(data)));
  const catalog::Dialect* language = catalog::DialectOf(dialectName);
  // Dialect lookup is exact, so an unknown or differently cased name gets only the common names.
  if (language == nullptr || !language->ExtendedVariables) return env;

  const auto length = static_cast<int64_t>(data.Time.size());
  env.emplace("AMO", borrow(data.Amount));
  env.emplace("DRAWNULL", std::make_shared<const FloatSeries>(value::NewSeries(length)));
  // The calendar and bar-position sets share no names with each other or with the market names, so
  // their order does not change the result.
  addFields(env, calendarEnvironment(data.Time));
  addFields(env, barPositionEnvironment(length));
  return env;
}

FloatSeries trueRange(const market::MarketData& data) {
  const size_t n = data.Time.size();
  FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) {
    // A bar missing high or low stays absent; a missing previous close only drops the widening,
    // leaving high - low.
    if (!data.High.Present(i) || !data.Low.Present(i)) continue;
    const double high = data.High.Values[i];
    const double low = data.Low.Values[i];
    double range = high - low;
    if (i > 0 && data.Close.Present(i - 1)) {
      const double previous = data.Close.Values[i - 1];
      // Example: high 13, low 12 and previous close 11 give max(1, 2, 1) = 2.
      range = std::max({range, std::abs(high - previous), std::abs(low - previous)});
    }
    out.Set(i, range);
  }
  return out;
}

Fields calendarEnvironment(std::span<const int64_t> timestamps) {
  const auto n = static_cast<int64_t>(timestamps.size());
  FloatSeries date = value::NewSeries(n), year = value::NewSeries(n), month = value::NewSeries(n);
  FloatSeries week = value::NewSeries(n), weekday = value::NewSeries(n), day = value::NewSeries(n);
  for (size_t i = 0; i < timestamps.size(); ++i) {
    const CivilTime t = civilTime(timestamps[i]);
    date.Set(i, static_cast<double>(tdxDateCode(t)));
    year.Set(i, static_cast<double>(t.Year));
    month.Set(i, t.Month);
    week.Set(i, isoWeek(t.Days));
    weekday.Set(i, t.Weekday);
    day.Set(i, t.Day);
  }
  Fields out;
  out.emplace("DATE", std::move(date));
  out.emplace("YEAR", std::move(year));
  out.emplace("MONTH", std::move(month));
  out.emplace("WEEKOFYEAR", std::move(week));
  out.emplace("WEEKDAY", std::move(weekday));
  out.emplace("DAY", std::move(day));
  return out;
}

Fields barPositionEnvironment(int64_t length) {
  FloatSeries status = value::NewSeries(length), current = value::NewSeries(length);
  FloatSeries last = value::NewSeries(length);
  for (int64_t i = 0; i < length; ++i) {
    const bool isLast = i == length - 1;
    // For 4 bars this gives 1, 0, 0, 2.
    status.Set(i, isLast ? 2 : (i == 0 ? 1 : 0));  // the last-bar rule wins on a single bar
    // Counts down to 1 on the last bar: for 4 bars, 4, 3, 2, 1.
    current.Set(i, static_cast<double>(length - i));
    last.Set(i, isLast ? 1 : 0);
  }
  Fields out;
  out.emplace("BARSTATUS", std::move(status));
  out.emplace("CURRBARSCOUNT", std::move(current));
  out.emplace("TOTALBARSCOUNT", value::Constant(length, static_cast<double>(length)));
  out.emplace("ISLASTBAR", std::move(last));
  return out;
}

common::Result<FloatSeries> zstjj(const market::MarketData& data, std::string_view rawPeriod, double volumeUnit) {
  auto period = tdxPeriodCode(rawPeriod);
  // Period errors get a "ZSTJJ: " prefix; every check runs before the loop, so it fails even with
  // no bars.
  if (!period) return common::Fail(common::Errorf("ZSTJJ: %w", period.error()));
  if (!period->Intraday) return common::Fail(common::Error("ZSTJJ requires an intraday execution period"));
  // Written as !(volumeUnit > 0) so that a NaN unit fails too, along with zero, negatives and
  // infinity.
  if (!(volumeUnit > 0) || !std::isfinite(volumeUnit)) {
    return common::Fail(common::Error("ZSTJJ requires a positive finite instrument volume unit in execution options"));
  }
  const size_t n = data.Time.size();
  FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  int64_t day = 0;
  double amountSum = 0;
  double volumeSum = 0;
  bool dayValid = false;
  for (size_t i = 0; i < n; ++i) {
    const int64_t barDay = civilTime(data.Time[i]).Days;
    // A day starts at the first bar and whenever civilTime's day number changes; this resets both
    // sums and lifts an earlier gap.
    if (i == 0 || barDay != day) {
      day = barDay;
      amountSum = 0;
      volumeSum = 0;
      dayValid = true;
    }
    if (!dayValid) continue;
    if (!data.Amount.Present(i) || !data.Volume.Present(i)) {
      dayValid = false;  // one gap spoils the rest of the day's running average
      continue;
    }
    amountSum += data.Amount.Values[i];
    volumeSum += data.Volume.Values[i];
    // Zero total volume leaves the bar absent. Example with unit 1: volumes 0, 100, 200 and
    // amounts 0, 1000, 2000 give absent, 1000/100 = 10 and 3000/300 = 10.
    if (volumeSum != 0) {
      const double price = amountSum / (volumeSum * volumeUnit);
      // A non-finite quotient leaves the bar absent.
      if (std::isfinite(price)) out.Set(i, price);
    }
  }
  return out;
}

FloatSeries daysToToday(std::span<const int64_t> timestamps, const Instant& now) {
  // Both sides are civilTime day numbers, so the result is whole days; bars after the date of now
  // give negative counts.
  const int64_t today = civilTime(now.Seconds).Days;
  FloatSeries out = value::NewSeries(static_cast<int64_t>(timestamps.size()));
  for (size_t i = 0; i < timestamps.size(); ++i) {
    out.Set(i, static_cast<double>(today - civilTime(timestamps[i]).Days));
  }
  return out;
}

common::Result<TradingMinutes> tradingMinutes(std::span<const TradingSession> sessions, int64_t currentMinute) {
  TradingMinutes out;
  // Starting at -1 lets the first session begin anywhere the interval test allows.
  int64_t previousEnd = -1;
  for (size_t k = 0; k < sessions.size(); ++k) {
    const TradingSession& s = sessions[k];
    if (s.StartMinute < 0 || s.StartMinute > 1439 || s.EndMinute < 1 || s.EndMinute > 1440 ||
        s.StartMinute >= s.EndMinute) {
      return common::Fail(common::Errorf("trading session %d must be a non-empty interval within one local-market day", k));
    }
    // A start equal to the previous end is allowed, so 540-600 then 600-660 pass.
    if (s.StartMinute < previousEnd) {
      return common::Fail(common::Errorf("trading sessions must be sorted and non-overlapping at index %d", k));
    }
    previousEnd = s.EndMinute;
    out.Total += s.EndMinute - s.StartMinute;
    // A finished session counts in full, a running one counts up to the current minute, and a
    // future one counts nothing. With 570-690 and 780-900 at minute 600, Elapsed is 30 and Total
    // 240.
    if (currentMinute >= s.EndMinute) {
      out.Elapsed += s.EndMinute - s.StartMinute;
    } else if (currentMinute > s.StartMinute) {
      out.Elapsed += currentMinute - s.StartMinute;
    }
  }
  return out;
}

common::Result<Fields> executionEnvironment(int64_t length, const ExecutionContext& execution) {
  // One clock reading serves every field, so all fields describe the same instant.
  const CivilTime now = civilTime(readClock(execution).Seconds);
  Fields out;
  out.emplace("MACHINEDATE",
              value::Constant(length, static_cast<double>(tdxDateCode(now))));
  // Example: 10:00:42 gives 100042.
  out.emplace("MACHINETIME", value::Constant(length, now.Hour * 10000 + now.Minute * 100 + now.Second));
  out.emplace("MACHINEWEEK", value::Constant(length, now.Weekday));
  if (!execution.TradingSessions.empty()) {
    // Seconds are dropped from the current minute, and when sessions are given, invalid ones fail
    // the whole call.
    const auto minutes = TR_TRY(tradingMinutes(execution.TradingSessions, now.Hour * 60 + now.Minute));
    out.emplace("FROMOPEN", value::Constant(length, static_cast<double>(minutes.Elapsed)));
    out.emplace("TOTALFZNUM", value::Constant(length, static_cast<double>(minutes.Total)));
  }
  return out;
}

common::Result<Fields> periodEnvironment(std::span<const int64_t> timestamps, std::string_view rawPeriod) {
  // Unlike in zstjj, a period error is returned unwrapped.
  const PeriodCode period = TR_TRY(tdxPeriodCode(rawPeriod));
  const auto n = static_cast<int64_t>(timestamps.size());
  FloatSeries code = value::NewSeries(n), time = value::NewSeries(n), time2 = value::NewSeries(n);
  FloatSeries hour = value::NewSeries(n), minute = value::NewSeries(n);
  for (size_t i = 0; i < timestamps.size(); ++i) {
    code.Set(i, static_cast<double>(period.Code));
    // For a non-intraday period, HOUR and MINUTE are set to 0 while TIME and TIME2 stay as
    // NewSeries made them, which the tests show as absent.
    if (!period.Intraday) {
      hour.Set(i, 0);
      minute.Set(i, 0);
      continue;
    }
    const CivilTime t = civilTime(timestamps[i]);
    hour.Set(i, t.Hour);
    minute.Set(i, t.Minute);
    // Example: 09:35:12 gives TIME 935 and TIME2 93512.
    time.Set(i, t.Hour * 100 + t.Minute);
    time2.Set(i, t.Hour * 10000 + t.Minute * 100 + t.Second);
  }
  Fields out;
  out.emplace("PERIOD", std::move(code));
  out.emplace("TIME", std::move(time));
  out.emplace("TIME2", std::move(time2));
  out.emplace("HOUR", std::move(hour));
  out.emplace("MINUTE", std::move(minute));
  return out;
}

}  // namespace runtime
