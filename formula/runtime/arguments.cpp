/*
 * Reads integer and number arguments of built-ins from their series and turns each refusal into a
 * fixed error message. integerArg and integerAt pass the range checks for one bar to
 * functions::checkPeriod and map its status to text. integerArg, constantInteger and
 * constantNumber then require, through sameLaterValues, that every later bar repeats the first
 * one, so a period that changes from bar to bar is refused.
 */
#include "formula/runtime/arguments.h"

#include <cmath>

#include "common/format.h"
#include "formula/functions/common/periods.h"

namespace runtime {

using functions::PeriodStatus;

namespace {

// 2^63 as a double: the first value with no int64 (the largest int64 rounds up to it).
constexpr double kTwo63 = 9223372036854775808.0;

// sameLaterValues: every bar after the first is present and holds exactly the first value.
bool sameLaterValues(const value::FloatSeries& series) {
  // Reads bar 0 without a size check, so callers must rule out an empty series first; bar 0's
  // presence is not tested here.
  const double first = series.Values[0];
  for (size_t i = 1; i < series.Values.size(); ++i) {
    // Exact comparison: for S({5, 6}), bar 1 fails and integerArg gives the dynamic-period error.
    if (!series.Present(i) || series.Values[i] != first) return false;
  }
  return true;
}

}  // namespace

common::Result<int64_t> integerArg(const value::FloatSeries& series, int64_t minimum, int64_t maximum,
                                   bool nonPositiveMeansAll) {
  // An empty series never reaches checkPeriod and gets the same message as an absent first bar.
  if (series.Values.empty()) return common::Fail(common::Error("period must be a constant integer"));
  int64_t period = 0;
  switch (functions::checkPeriod(series, 0, minimum, maximum, nonPositiveMeansAll, period)) {
    case PeriodStatus::kAbsent:
      return common::Fail(common::Error("period must be a constant integer"));
    case PeriodStatus::kNotInteger:
      return common::Fail(common::Error("period must be an integer"));
    case PeriodStatus::kBelowMinimum:
      return common::Fail(common::Errorf("period must be at least %d", minimum));
    case PeriodStatus::kAboveMaximum:
      return common::Fail(common::Errorf("period exceeds limit %d", maximum));
    case PeriodStatus::kValid:
      break;
  }
  // Runs only after bar 0 has passed, so S({5.5, 7}) reports the fraction rather than the change.
  if (!sameLaterValues(series)) return common::Fail(common::Error("dynamic periods are not supported yet"));
  return period;
}

common::Result<int64_t> constantInteger(const value::FloatSeries& series, std::string_view name) {
  if (series.Values.empty() || !series.Present(0) || !sameLaterValues(series)) {
    return common::Fail(common::Errorf("%s must be a constant integer", name));
  }
  const double v = series.Values[0];
  // Beyond int64 there is no integer to return; such a value is refused like a fraction.
  if (v != std::trunc(v) || v >= kTwo63 || v < -kTwo63) {
    return common::Fail(common::Errorf("%s must be a constant integer", name));
  }
  // The bounds above keep this cast in range: -2^63 converts exactly to INT64_MIN, while 2^63 and
  // -1e19 were already refused.
  return static_cast<int64_t>(v);
}

common::Result<double> constantNumber(const value::FloatSeries& series, std::string_view name) {
  if (series.Values.empty() || !series.Present(0) || !sameLaterValues(series)) {
    return common::Fail(common::Errorf("%s must be a finite constant", name));
  }
  return series.Values[0];
}

common::Result<int64_t> integerAt(const value::FloatSeries& series, int64_t index, int64_t minimum, int64_t maximum,
                                  bool nonPositiveMeansAll) {
  // The range test comes before the cast to size_t, so a negative index is reported as missing
  // instead of wrapping.
  if (index < 0 || index >= series.Len()) {
    return common::Fail(common::Errorf("integer argument is missing at bar %d", index));
  }
  int64_t v = 0;
  switch (functions::checkPeriod(series, static_cast<size_t>(index), minimum, maximum, nonPositiveMeansAll, v)) {
    case PeriodStatus::kAbsent:
      return common::Fail(common::Errorf("integer argument is missing at bar %d", index));
    case PeriodStatus::kNotInteger:
    // A fraction and either bound share one message that names both limits.
    case PeriodStatus::kBelowMinimum:
    case PeriodStatus::kAboveMaximum:
      return common::Fail(
          common::Errorf("integer argument at bar %d must be between %d and %d", index, minimum, maximum));
    case PeriodStatus::kValid:
      break;
  }
  return v;
}

}  // namespace runtime
