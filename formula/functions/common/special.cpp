/*
 * Computes price limits, the parabolic stop-and-reverse and two trade-signal filters over bar
 * series. limitPrice scales a base price by one plus or minus a ratio and rounds it to the tick;
 * ZTPRICE and DTPRICE fix the sign. ParabolicSAR walks each run of bars where high and low are
 * both present. It seeds the stop from the first period bars of the run, then moves the stop
 * toward the extreme price with growing acceleration until price crosses it and the trend
 * reverses. TFILTER and TTFILTER carry a last side or an open position from bar to bar, turn
 * signals into numbered commands, and pass each command to writeCommand, which applies the mode.
 */
#include "formula/functions/common/special.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "formula/functions/common/elementwise.h"
#include "formula/functions/common/periods.h"

namespace functions {

namespace {

// A trade signal counts on a bar whose flag is set and whose value is not 0.
bool signal(const value::FloatSeries& s, size_t i) { return s.Valid[i] != 0 && s.Values[i] != 0; }

// percentInRange: (0,100], NaN and infinities excluded.
bool percentInRange(double p) { return finite(p) && p > 0 && p <= 100; }

// writeCommand writes the filters' output: the command itself in mode 0, else 1 where the
// command equals the mode.
void writeCommand(value::FloatSeries& out, size_t i, int command, int64_t mode) {
  // Every bar gets a valid value. For example, with TTFILTER mode 3, only bars whose command is 3
  // get 1, and all other bars get 0.
  out.Set(i, mode == 0 ? command : booleanNumber(command == mode));
}

// minByValue and maxByValue are std::min and std::max by value: taking references made the
// compiler keep the stop on the stack, and each bar's stop depends on the previous one.
double minByValue(double a, double b) { return b < a ? b : a; }
double maxByValue(double a, double b) { return a < b ? b : a; }

}  // namespace

common::Result<value::FloatSeries> limitPrice(const value::FloatSeries& basePrice, const value::FloatSeries& ratio,
                                              double priceTick, double direction) {
  TR_TRY(sameLength(basePrice, ratio));
  // A tick of 0 becomes 0.01 before the check, so only negative, NaN or infinite ticks fail.
  const double tick = priceTick == 0 ? 0.01 : priceTick;
  if (!finite(tick) || tick <= 0) return common::Fail("price tick must be positive and finite");
  const size_t n = basePrice.Values.size();
  auto out = value::NewSeries(static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) {
    // Bars are skipped before their values are checked, so a bad base or ratio on an absent bar
    // does not fail the call.
    if (!basePrice.Present(i) || !ratio.Present(i)) continue;
    const double base = basePrice.Values[i];
    const double r = ratio.Values[i];
    const auto bar = static_cast<int64_t>(i);
    // The first bad present bar fails the whole call, and no partial series is returned.
    if (base <= 0) return common::Fail(common::Errorf("base price at bar %d must be positive", bar));
    if (r < 0 || r > 1) return common::Fail(common::Errorf("limit ratio at bar %d must be between 0 and 1", bar));
    // Example: base 10, ratio 0.1, tick 0.01. Upwards, 1.1 * 10 / 0.01 is about 1100, which rounds
    // to 1100, giving 11; downwards the same steps give 9. std::round sends halves away from zero.
    const double price = std::round((r * direction + 1) * base / tick) * tick;
    // A price that overflows leaves the bar invalid instead of failing.
    if (finite(price)) out.Set(i, price);
  }
  return out;
}

common::Result<value::FloatSeries> ZTPRICE(const value::FloatSeries& basePrice, const value::FloatSeries& ratio,
                                           double priceTick) {
  return limitPrice(basePrice, ratio, priceTick, 1);
}

common::Result<value::FloatSeries> DTPRICE(const value::FloatSeries& basePrice, const value::FloatSeries& ratio,
                                           double priceTick) {
  return limitPrice(basePrice, ratio, priceTick, -1);
}

common::Result<ParabolicSARSeries> ParabolicSAR(const value::FloatSeries& high, const value::FloatSeries& low,
                                                int64_t period, double stepPercent, double maximumPercent) {
  if (high.Values.size() != low.Values.size()) return common::Fail("SAR high/low length mismatch");
  if (period < 1) return common::Fail("SAR period must be positive");
  if (!percentInRange(stepPercent)) return common::Fail("SAR step must be in (0,100]");
  if (!percentInRange(maximumPercent)) return common::Fail("SAR maximum must be in (0,100]");
  if (stepPercent > maximumPercent) return common::Fail("SAR step must not exceed maximum");

  // Percentages become fractions; for example, 2 and 20 give 0.02 and 0.2.
  const double step = stepPercent / 100;
  const double maximum = maximumPercent / 100;
  const auto n = static_cast<int64_t>(high.Values.size());
  ParabolicSARSeries out{value::NewSeries(n), value::NewSeries(n)};
  const double* hi = high.Values.data();
  const double* lo = low.Values.data();
  // runStart is the first bar of the current run of present bars, and seeded tells whether the
  // stop has started in that run. The stop, the extreme and the acceleration carry over from bar
  // to bar.
  int64_t runStart = 0;
  bool seeded = false;
  bool rising = false;
  double currentSAR = 0;
  double extreme = 0;
  double acceleration = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!high.Present(i) || !low.Present(i)) {
      runStart = i + 1;  // a gap starts the warm-up again
      seeded = false;
      continue;
    }
    if (lo[i] > hi[i]) return common::Fail(common::Errorf("SAR high is below low at bar %d", i));
    double sar = 0;
    int turn = 0;
    if (!seeded) {
      // Warm-up: with period 3 and a run starting at bar 0, bars 0 and 1 stay invalid, and bar 2
      // seeds from bars 0 to 2.
      if (i - runStart + 1 < period) continue;
      const double firstMidpoint = (lo[runStart] + hi[runStart]) * 0.5;
      const double lastMidpoint = (lo[i] + hi[i]) * 0.5;
      const double minimumLow = *std::min_element(lo + runStart, lo + i + 1);
      const double maximumHigh = *std::max_element(hi + runStart, hi + i + 1);
      // The trend comes from the midpoints of the first and last warm-up bars, and a tie counts as
      // rising. A rising stop starts at the lowest low and its extreme at the highest high. The
      // seeding bar's turn stays 0.
      rising = lastMidpoint >= firstMidpoint;
      sar = rising ? minimumLow : maximumHigh;
      extreme = rising ? maximumHigh : minimumLow;
      acceleration = step;
      seeded = true;
    } else {
      // The stop never moves into the two previous bars' range, and never before the run.
      double candidate = (extreme - currentSAR) * acceleration + currentSAR;
      if (rising) {
        // Bar i-1 is always in the run, because seeding happened on an earlier bar of the same
        // run. The i-2 check matters only on the first bar after a seed with period 1.
        candidate = minByValue(candidate, lo[i - 1]);
        if (i - 2 >= runStart) candidate = minByValue(candidate, lo[i - 2]);
        // When the low falls below the stop, the trend flips. The new stop is the old extreme,
        // without the clamp to earlier bars; this bar's low becomes the extreme, and the
        // acceleration restarts at step.
        if (candidate > lo[i]) {
          sar = extreme;
          turn = -1;
          extreme = lo[i];
          acceleration = step;
          rising = false;
        } else {
          sar = candidate;
          if (hi[i] > extreme) {
            extreme = hi[i];
            // Acceleration grows only on a new extreme, by step each time, and stops at maximum.
            acceleration = std::min(maximum, acceleration + step);
          }
        }
      } else {
        candidate = maxByValue(candidate, hi[i - 1]);
        if (i - 2 >= runStart) candidate = maxByValue(candidate, hi[i - 2]);
        // This branch mirrors the rising case: a high above the stop flips the trend up, and new
        // lower lows speed the stop.
        if (hi[i] > candidate) {
          sar = extreme;
          turn = 1;
          extreme = hi[i];
          acceleration = step;
          rising = true;
        } else {
          sar = candidate;
          if (lo[i] < extreme) {
            extreme = lo[i];
            acceleration = std::min(maximum, acceleration + step);
          }
        }
      }
    }
    // The stop is kept even when it is not finite, so later bars build on it.
    currentSAR = sar;
    if (!finite(sar)) continue;  // only on overflow of extreme prices
    out.sar.Set(i, sar);
    out.turns.Set(i, turn);
  }
  return out;
}

common::Result<value::FloatSeries> TFILTER(const value::FloatSeries& buy, const value::FloatSeries& sell,
                                           int64_t mode) {
  if (buy.Values.size() != sell.Values.size()) return common::Fail("TFILTER input lengths differ");
  if (mode < 0 || mode > 2) return common::Fail("TFILTER mode must be 0, 1, or 2");
  enum class Side { kNone, kBuy, kSell };
  const size_t n = buy.Values.size();
  auto out = value::NewSeries(static_cast<int64_t>(n));
  // Starting at kNone lets the first signal of either side pass.
  Side last = Side::kNone;
  for (size_t i = 0; i < n; ++i) {
    const bool b = signal(buy, i);
    const bool s = signal(sell, i);
    // A bar with both signals fails the whole call.
    if (b && s) {
      return common::Fail(
          common::Errorf("TFILTER signals must be mutually exclusive at bar %d", static_cast<int64_t>(i)));
    }
    int command = 0;
    // A repeated signal on the same side gives 0; for example, buy, buy, sell, sell, buy gives 1,
    // 0, 2, 0, 1. A bar without a signal, absent bars included, gets command 0.
    if (b && last != Side::kBuy) {
      command = 1;
      last = Side::kBuy;
    } else if (s && last != Side::kSell) {
      command = 2;
      last = Side::kSell;
    }
    writeCommand(out, i, command, mode);
  }
  return out;
}

common::Result<value::FloatSeries> TTFILTER(const value::FloatSeries& buyOpen, const value::FloatSeries& sellClose,
                                            const value::FloatSeries& sellOpen, const value::FloatSeries& buyClose,
                                            int64_t mode) {
  const size_t n = buyOpen.Values.size();
  if (sellClose.Values.size() != n || sellOpen.Values.size() != n || buyClose.Values.size() != n) {
    return common::Fail("TTFILTER input lengths differ");
  }
  if (mode < 0 || mode > 4) return common::Fail("TTFILTER mode must be between 0 and 4");
  enum class Position { kFlat, kLong, kShort };
  auto out = value::NewSeries(static_cast<int64_t>(n));
  Position position = Position::kFlat;
  for (size_t i = 0; i < n; ++i) {
    const bool openLong = signal(buyOpen, i);
    const bool closeLong = signal(sellClose, i);
    const bool openShort = signal(sellOpen, i);
    const bool closeShort = signal(buyClose, i);
    // The bools add as 0 or 1, so two or more signals on one bar fail the call.
    if (openLong + closeLong + openShort + closeShort > 1) {
      return common::Fail(
          common::Errorf("TTFILTER signals must be mutually exclusive at bar %d", static_cast<int64_t>(i)));
    }
    // A signal that does not fit the position changes nothing.
    int command = 0;
    // Example: buyOpen on bar 0, sellOpen on bar 1 and sellClose on bar 2 give 1, 0, 2, because
    // the short cannot open while long; mode 2 turns this into 0, 0, 1.
    if (position == Position::kFlat && openLong) {
      command = 1;
      position = Position::kLong;
    } else if (position == Position::kFlat && openShort) {
      command = 3;
      position = Position::kShort;
    } else if (position == Position::kLong && closeLong) {
      command = 2;
      position = Position::kFlat;
    } else if (position == Position::kShort && closeShort) {
      command = 4;
      position = Position::kFlat;
    }
    writeCommand(out, i, command, mode);
  }
  return out;
}

}  // namespace functions
