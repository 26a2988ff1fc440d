// Special indicators: price limits, the parabolic stop-and-reverse and the trade-signal filters.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "model/value/series.h"

namespace functions {

// limitPrice: round((ratio*direction + 1) * basePrice / tick) * tick per bar, halves away from
// zero; a tick of 0 stands for 0.01. Bars where either input is absent stay invalid. Fails with
// "series length mismatch", "price tick must be positive and finite", "base price at bar %d must
// be positive" or "limit ratio at bar %d must be between 0 and 1".
[[nodiscard]] common::Result<value::FloatSeries> limitPrice(const value::FloatSeries& basePrice,
                                                            const value::FloatSeries& ratio, double priceTick,
                                                            double direction);
// ZTPRICE: limitPrice upwards; DTPRICE: downwards.
[[nodiscard]] common::Result<value::FloatSeries> ZTPRICE(const value::FloatSeries& basePrice,
                                                         const value::FloatSeries& ratio, double priceTick);
[[nodiscard]] common::Result<value::FloatSeries> DTPRICE(const value::FloatSeries& basePrice,
                                                         const value::FloatSeries& ratio, double priceTick);

// The two outputs of ParabolicSAR: the stop per bar, and +1 / -1 where the trend turned up /
// down (0 elsewhere). Both are invalid on the same bars.
struct ParabolicSARSeries {
  value::FloatSeries sar;
  value::FloatSeries turns;
};

// ParabolicSAR: the stop-and-reverse over high and low, seeded on the period-th bar of each run
// of bars where both are present; step and maximum acceleration are percentages in (0,100].
// Fails with "SAR high/low length mismatch", "SAR period must be positive", "SAR step must be in
// (0,100]", "SAR maximum must be in (0,100]", "SAR step must not exceed maximum" or "SAR high is
// below low at bar %d".
[[nodiscard]] common::Result<ParabolicSARSeries> ParabolicSAR(const value::FloatSeries& high,
                                                              const value::FloatSeries& low, int64_t period,
                                                              double stepPercent, double maximumPercent);

// TFILTER: passes the first buy or sell signal and then only signals of the other side, as
// commands 1 (buy) and 2 (sell), 0 elsewhere; mode 0 gives the command, mode 1 or 2 gives 1 where
// the command is that mode. Every bar is valid. Fails with "TFILTER input lengths differ",
// "TFILTER mode must be 0, 1, or 2" or "TFILTER signals must be mutually exclusive at bar %d".
[[nodiscard]] common::Result<value::FloatSeries> TFILTER(const value::FloatSeries& buy, const value::FloatSeries& sell,
                                                         int64_t mode);

// TTFILTER: opens a long (1) or short (3) position from flat and closes it only by its own close
// signal (2 sells a long, 4 buys back a short), 0 elsewhere; mode 0 gives the command, mode k of
// 1..4 gives 1 where the command is k. Every bar is valid. Fails with "TTFILTER input lengths
// differ", "TTFILTER mode must be between 0 and 4" or "TTFILTER signals must be mutually
// exclusive at bar %d".
[[nodiscard]] common::Result<value::FloatSeries> TTFILTER(const value::FloatSeries& buyOpen,
                                                          const value::FloatSeries& sellClose,
                                                          const value::FloatSeries& sellOpen,
                                                          const value::FloatSeries& buyClose, int64_t mode);

}  // namespace functions
