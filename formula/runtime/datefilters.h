// REFDATE and TFILT: a series read on one UTC+8 day, and a series kept inside a date-time window.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "model/value/series.h"

namespace runtime {

// refDate: REFDATE(input, D). D must be a constant valid date code; every bar gets the input's
// value at the last bar of day D where it is present, or is absent when there is none.
[[nodiscard]] common::Result<value::FloatSeries> refDate(const value::FloatSeries& input,
                                                         const value::FloatSeries& rawDate,
                                                         std::span<const int64_t> times);

// validHHMM: 0 to 2359 with minutes below 60.
bool validHHMM(int64_t hhmm);

// timeFilter: TFILT(input, startDate, startTime, endDate, endTime). Keeps the input on bars
// whose UTC+8 date (and, for an intraday period, hour and minute) lie in the inclusive window.
[[nodiscard]] common::Result<value::FloatSeries> timeFilter(
    const value::FloatSeries& input, const value::FloatSeries& rawStartDate, const value::FloatSeries& rawStartTime,
    const value::FloatSeries& rawEndDate, const value::FloatSeries& rawEndTime, std::span<const int64_t> times,
    std::string_view rawPeriod);

}  // namespace runtime
