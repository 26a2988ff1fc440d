/*
 * Implements the window-logic built-ins over float series. Any-or-every questions are answered
 * from prefix counts: prefixCounts tallies true or false bars, absentCounts is read the same way,
 * and a window's tally is the difference of two entries, so each bar costs O(1) however wide its
 * window. ranges serves logicalRange, EXISTR and LAST, and every serves EVERY and NDAY; the public
 * functions validate periods first and pass per-bar Periods in. MULAR, directionalDays and
 * LONGCROSS instead walk the bars once, carrying a product, streak or count forward.
 */
#include "formula/functions/common/logic.h"

#include <cmath>
#include <vector>

#include "common/format.h"
#include "formula/functions/common/elementwise.h"
#include "formula/functions/common/periods.h"
#include "formula/functions/common/reference.h"

namespace functions {

namespace {

// prefixCounts: n+1 counters, entry k the number of bars among 0..k-1 that `counts` accepts, so
// a window's count costs one subtraction.
template <class Predicate>
std::vector<int64_t> prefixCounts(const value::FloatSeries& input, Predicate counts) {
  const size_t n = input.Values.size();
  std::vector<int64_t> prefix(n + 1);
  // Example: true, false, true gives prefix 0, 1, 1, 2, so bars 1..2 hold prefix[3] - prefix[1] =
  // 1 accepted bar.
  for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + (counts(input, i) ? 1 : 0);
  return prefix;
}

// Both predicates reject absent bars, so inside a window with no absent bar each bar is exactly
// one of true or false.
bool presentTrue(const value::FloatSeries& s, size_t i) { return s.Present(i) && truthy(s.Values[i]); }
bool presentFalse(const value::FloatSeries& s, size_t i) { return s.Present(i) && !truthy(s.Values[i]); }

// constantPeriods: the per-bar form of one constant, every bar valid.
Periods constantPeriods(size_t n, int64_t value) { return Periods{std::vector<int64_t>(n, value), std::vector<uint8_t>(n, 1)}; }

// ranges is logicalRange after its period checks.
common::Result<value::FloatSeries> ranges(const value::FloatSeries& input, const Periods& from, const Periods& to,
                                          bool requireEvery, std::string_view name) {
  const auto n = static_cast<int64_t>(input.Values.size());
  const std::vector<int64_t> trues = prefixCounts(input, presentTrue);
  const std::vector<int64_t> absent = absentCounts(input);
  auto out = value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    // A bar whose from or to offset is invalid stays invalid and cannot fail the call.
    if (from.Valid[i] == 0 || to.Valid[i] == 0) continue;
    const int64_t a = from.Values[i];
    const int64_t b = to.Values[i];
    // The order check applies only when both offsets are positive, since 0 means the first or the
    // current bar. The first bar failing it ends the whole call, discarding output already set on
    // earlier bars.
    if (a > 0 && b > 0 && a < b) {
      return common::Fail(common::Errorf("%s argument 2 must not be less than argument 3 at bar %d", name, i));
    }
    const int64_t start = a > 0 ? i - a : 0;  // a = 0 reaches back to the first bar
    const int64_t end = b > 0 ? i - b : i;    // b = 0 ends at the current bar
    // Windows reaching before bar 0 stay invalid. Example: EXISTR 5,2 at bar 6 spans bars 1..4; at
    // bar 4 start is -1 and the bar is skipped.
    if (start < 0 || end < 0 || end < start) continue;
    // Any absent bar in the window leaves this bar invalid; the absent counts are differenced like
    // the true counts.
    if (absent[end + 1] != absent[start]) continue;
    const int64_t k = trues[end + 1] - trues[start];
    // All true means the true count equals the width end - start + 1; any true means a count above
    // 0. Example: from 2, to 0 at bar 3 spans bars 1..3, so LAST needs k = 3.
    out.Set(i, booleanNumber(requireEvery ? k == end - start + 1 : k > 0));
  }
  return out;
}

// every is EVERY after its period check.
value::FloatSeries every(const value::FloatSeries& input, const Periods& periods) {
  const auto n = static_cast<int64_t>(input.Values.size());
  const std::vector<int64_t> falses = prefixCounts(input, presentFalse);
  const std::vector<int64_t> absent = absentCounts(input);
  auto out = value::NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    if (periods.Valid[i] == 0) continue;
    // Example: period 2 at bar 1 covers bars 0..1; at bar 0 start is -1 and the bar stays invalid.
    const int64_t start = i - periods.Values[i] + 1;  // periods are >= 1, so no overflow
    if (start < 0 || absent[i + 1] != absent[start]) continue;
    // With no absent bar in the window, equal false counts at both ends mean every bar is true
    // (1); a single false bar gives 0.
    out.Set(i, booleanNumber(falses[i + 1] == falses[start]));
  }
  return out;
}

}  // namespace

common::Result<value::FloatSeries> MULAR(const value::FloatSeries& input, int64_t period) {
  if (period < 0) return common::Fail("MULAR period must be non-negative");
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  // Period 0 keeps one product across the series: an absent bar gets no value but neither resets
  // the product nor joins it.
  if (period == 0) {
    double product = 1;
    for (int64_t i = 0; i < n; ++i) {
      if (!input.Present(i)) continue;
      product *= input.Values[i];
      // Once non-finite the product stays non-finite, so every later bar stays invalid: 1e200,
      // 1e200, 1e-200 gives 1e200 and then two invalid bars.
      if (finite(product)) out.Set(i, product);
    }
    return out;
  }
  // Each window is multiplied afresh, oldest bar first: a sliding product (dividing the leaving
  // bar out) would not give the same bits and fails on zeros. Windows with an absent bar are
  // skipped in O(1).
  const std::vector<int64_t> absent = absentCounts(input);
  // Bars before period - 1 have no full window and stay invalid.
  for (int64_t i = period - 1; i < n; ++i) {
    const int64_t start = i - period + 1;
    if (absent[i + 1] != absent[start]) continue;
    double product = 1;
    // The loop stops once the product is not finite, as no later factor can make it finite again.
    // Example: with period 2 over 3, 1e300, 1e300 the second bar gets 3e300 and the third stays
    // invalid, as 1e600 overflows.
    for (int64_t k = start; k <= i && finite(product); ++k) product *= input.Values[k];
    if (finite(product)) out.Set(i, product);
  }
  return out;
}

common::Result<value::FloatSeries> EXIST(const value::FloatSeries& input, int64_t period) {
  if (period <= 0) return common::Fail("EXIST period must be positive");
  value::FloatSeries out = COUNT(input, period);
  for (size_t i = 0; i < out.Values.size(); ++i) {
    // COUNT's validity is kept; only a valid count is mapped, to 1 when above 0 and to 0
    // otherwise.
    if (out.Valid[i] != 0) out.Values[i] = booleanNumber(out.Values[i] > 0);
  }
  return out;
}

common::Result<value::FloatSeries> logicalRange(const value::FloatSeries& input, const value::FloatSeries& fromSeries,
                                                const value::FloatSeries& toSeries, int64_t maxOffset,
                                                bool requireEvery, std::string_view name) {
  // Lengths are checked before either offset series, and argument 2 before argument 3, which fixes
  // which error is reported first.
  TR_TRY(sameLength(input, fromSeries, toSeries));
  auto from = integerPeriods(fromSeries, 0, maxOffset, false);
  if (!from) return common::Fail(common::Errorf("%s argument 2: %w", name, from.error()));
  auto to = integerPeriods(toSeries, 0, maxOffset, false);
  if (!to) return common::Fail(common::Errorf("%s argument 3: %w", name, to.error()));
  return ranges(input, *from, *to, requireEvery, name);
}

common::Result<value::FloatSeries> EXISTR(const value::FloatSeries& input, int64_t from, int64_t to) {
  if (from < 0 || to < 0) return common::Fail("EXISTR offsets must be non-negative");
  // The offsets are constant, so the order is checked once and the message carries no bar number;
  // an offset of 0 on either side is exempt, as in ranges.
  if (from >= 1 && to >= 1 && from < to) return common::Fail("EXISTR argument 2 must not be less than argument 3");
  // The constants go straight to the per-bar form: they are already checked, and a round trip
  // through a series of doubles would not keep every int64 exact.
  const size_t n = input.Values.size();
  return ranges(input, constantPeriods(n, from), constantPeriods(n, to), false, "EXISTR");
}

common::Result<value::FloatSeries> LAST(const value::FloatSeries& input, const value::FloatSeries& fromSeries,
                                        const value::FloatSeries& toSeries, int64_t maxOffset) {
  return logicalRange(input, fromSeries, toSeries, maxOffset, true, "LAST");
}

common::Result<value::FloatSeries> EVERY(const value::FloatSeries& input, const value::FloatSeries& periods,
                                         int64_t maxPeriod) {
  TR_TRY(sameLength(input, periods));
  auto checked = integerPeriods(periods, 1, maxPeriod, false);
  // A period outside 1..maxPeriod on any bar fails the whole call, its text prefixed with "EVERY:
  // ".
  if (!checked) return common::Fail(common::Errorf("EVERY: %w", checked.error()));
  return every(input, *checked);
}

common::Result<value::FloatSeries> NDAY(const value::FloatSeries& left, const value::FloatSeries& right,
                                        int64_t period) {
  value::FloatSeries above;
  // above is the bar-by-bar left > right, whose truth every then tests over each window.
  TR_TRY(BinaryInto(Operator::Greater, left, right, above));
  // A bad N fails in EVERY's own check, with its text; a valid one skips the round trip through
  // doubles.
  if (period < 1) return EVERY(above, value::Constant(above.Len(), static_cast<double>(period)), period);
  // A valid N has no upper limit here: a window reaching before bar 0 simply leaves the bar
  // invalid.
  return every(above, constantPeriods(above.Values.size(), period));
}

common::Result<value::FloatSeries> directionalDays(const value::FloatSeries& input, int64_t period,
                                                   bool (*compare)(double current, double previous),
                                                   std::string_view name) {
  if (period <= 0) return common::Fail(common::Errorf("%s period must be positive", name));
  const auto n = static_cast<int64_t>(input.Values.size());
  auto out = value::NewSeries(n);
  int64_t streak = 0;
  // The streak counts consecutive steps ending at bar i where both neighbours are present and
  // compare holds; any failing step, an absent neighbour included, resets it to 0.
  for (int64_t i = 1; i < n; ++i) {
    const bool step = input.Present(i) && input.Present(i - 1) && compare(input.Values[i], input.Values[i - 1]);
    streak = step ? streak + 1 : 0;
    // Bars before N stay invalid, later ones are always valid, so an absent bar gives 0. Example:
    // UPNDAY 3 over 1, 2, 3, 4 reaches streak 3 at bar 3 and gives 1.
    if (i >= period) out.Set(i, booleanNumber(streak >= period));
  }
  return out;
}

common::Result<value::FloatSeries> UPNDAY(const value::FloatSeries& input, int64_t period) {
  return directionalDays(input, period, [](double current, double previous) { return current > previous; }, "UPNDAY");
}

common::Result<value::FloatSeries> DOWNNDAY(const value::FloatSeries& input, int64_t period) {
  return directionalDays(input, period, [](double current, double previous) { return current < previous; },
                         "DOWNNDAY");
}

common::Result<value::FloatSeries> LONGCROSS(const value::FloatSeries& left, const value::FloatSeries& right,
                                             int64_t period) {
  TR_TRY(sameLength(left, right));
  if (period <= 0) return common::Fail("LONGCROSS period must be positive");
  const auto n = static_cast<int64_t>(left.Values.size());
  auto out = value::NewSeries(n);
  int64_t below = 0;  // consecutive bars with left < right just before this one
  for (int64_t i = 0; i < n; ++i) {
    // An absent bar on either side leaves this bar invalid and ends the stay below.
    if (!left.Present(i) || !right.Present(i)) {
      below = 0;
      continue;
    }
    const double a = left.Values[i];
    const double b = right.Values[i];
    if (a > b) {
      // A cross is reported on any bar, even before bar N; there below is shorter than N, so it
      // gives 0. Example: below 2 with period 2 gives 1.
      out.Set(i, booleanNumber(below >= period));
      below = 0;
      continue;
    }
    // Equality ends the stay below, as does a cross; bars that are not above get a valid 0 only
    // from bar N on.
    below = a < b ? below + 1 : 0;
    if (i >= period) out.Set(i, 0);
  }
  return out;
}

}  // namespace functions
