/*
 * Two whole-series date filters: refDate repeats on every bar the input's value from one date
 * code, and timeFilter keeps the input only on bars inside an inclusive date window, narrowed to
 * hour and minute for an intraday period. Every scalar argument is converted and validated before
 * any bar is read.
 */
#include "formula/runtime/datefilters.h"

#include <algorithm>
#include <utility>

#include "common/format.h"
#include "formula/runtime/arguments.h"
#include "formula/runtime/calendar.h"

namespace runtime {

using value::FloatSeries;

common::Result<FloatSeries> refDate(const FloatSeries& input, const FloatSeries& rawDate,
                                    std::span<const int64_t> times) {
  const int64_t day = TR_TRY(constantInteger(rawDate, "REFDATE date"));
  // Only the error is kept: an invalid code fails even where no bar would match.
  TR_TRY(decodeTDXDate(day));
  const size_t n = std::min(times.size(), input.Values.size());
  bool found = false;
  double picked = 0;
  // No early exit, so the last present bar of the day wins: values 1, 2, absent on that day's
  // three bars give 2.
  for (size_t i = 0; i < n; ++i) {
    if (input.Present(i) && tdxDateCode(times[i]) == day) {
      picked = input.Values[i];
      found = true;
    }
  }
  if (!found) return value::NewSeries(input.Len());
  return value::Constant(input.Len(), picked);
}

bool validHHMM(int64_t hhmm) { return hhmm >= 0 && hhmm <= 2359 && hhmm % 100 < 60; }

common::Result<FloatSeries> timeFilter(const FloatSeries& input, const FloatSeries& rawStartDate,
                                       const FloatSeries& rawStartTime, const FloatSeries& rawEndDate,
                                       const FloatSeries& rawEndTime, std::span<const int64_t> times,
                                       std::string_view rawPeriod) {
  const int64_t startDate = TR_TRY(constantInteger(rawStartDate, "TFILT start date"));
  const int64_t startTime = TR_TRY(constantInteger(rawStartTime, "TFILT start time"));
  const int64_t endDate = TR_TRY(constantInteger(rawEndDate, "TFILT end date"));
  const int64_t endTime = TR_TRY(constantInteger(rawEndTime, "TFILT end time"));
  TR_TRY(decodeTDXDate(startDate));
  TR_TRY(decodeTDXDate(endDate));
  // Times are checked even for day, week or month periods, which then ignore them.
  if (!validHHMM(startTime) || !validHHMM(endTime)) {
    return common::Fail(common::Error("TFILT time must be a valid HHMM value"));
  }
  auto period = tdxPeriodCode(rawPeriod);
  if (!period) return common::Fail(common::Errorf("TFILT: %w", period.error()));

  // A key is (date code, HHMM); compared as a pair it orders like date*10000 + HHMM without
  // overflowing for far-future dates. Day, week and month periods compare dates only.
  using Key = std::pair<int64_t, int64_t>;
  const bool intraday = period->Intraday;
  // Non-intraday keys zero the time, so a same-day end time before the start time still passes the
  // order check.
  const Key start{startDate, intraday ? startTime : 0};
  const Key end{endDate, intraday ? endTime : 0};
  if (end < start) return common::Fail(common::Error("TFILT start must not be after end"));

  FloatSeries out = value::NewSeries(input.Len());
  const size_t n = std::min(times.size(), input.Values.size());
  for (size_t i = 0; i < n; ++i) {
    if (!input.Present(i)) continue;
    const CivilTime t = civilTime(times[i]);
    // Seconds are dropped: a bar at 10:00:59 has key time 1000.
    const Key key{tdxDateCode(t), intraday ? t.Hour * 100 + t.Minute : 0};
    if (start <= key && key <= end) out.Set(i, input.Values[i]);
  }
  return out;
}

}  // namespace runtime
