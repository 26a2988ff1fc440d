/*
 * Binds each math built-in to a scalar function applied bar by bar: one-argument functions go
 * through mapFinite, two-argument ones through mapBinaryFinite and return a Result. roundTo serves
 * ROUND2, answering NaN for digit counts it cannot use, so those bars end up invalid like any
 * other non-finite result.
 */
#include "formula/functions/common/math.h"

#include <cmath>

#include "formula/functions/common/elementwise.h"

namespace functions {

using value::FloatSeries;

FloatSeries SIGN(const FloatSeries& input) {
  // -0.0 is neither above nor below 0, so it gives 0.0 like +0.
  return mapFinite(input, [](double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); });
}

FloatSeries FRACPART(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return x - std::trunc(x); });
}

FloatSeries INTPART(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::trunc(x); });
}

FloatSeries FLOOR(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::floor(x); });
}

FloatSeries CEILING(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::ceil(x); });
}

FloatSeries ROUND(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::round(x); });
}

FloatSeries LN(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::log(x); });
}

FloatSeries LOG(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::log10(x); });
}

FloatSeries EXP(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::exp(x); });
}

FloatSeries SQRT(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::sqrt(x); });
}

FloatSeries SIN(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::sin(x); });
}

FloatSeries COS(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::cos(x); });
}

FloatSeries TAN(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::tan(x); });
}

FloatSeries ASIN(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::asin(x); });
}

FloatSeries ACOS(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::acos(x); });
}

FloatSeries ATAN(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return std::atan(x); });
}

common::Result<FloatSeries> POW(const FloatSeries& left, const FloatSeries& right) {
  return mapBinaryFinite(left, right, [](double x, double y) { return std::pow(x, y); });
}

common::Result<FloatSeries> MOD(const FloatSeries& left, const FloatSeries& right) {
  return mapBinaryFinite(left, right, truncatedRemainder);
}

namespace {

// roundTo rounds x to `digits` decimal places; NaN where the digits cannot be used.
double roundTo(double x, double digits) {
  // Fractional digits such as 1.5 give NaN. Example: 1.234 with 2 digits gives scale 100,
  // round(123.4) = 123, then 1.23.
  if (digits != std::trunc(digits)) return NAN;
  // 10^n is already infinite above 308 and 0 below -323; the wider cut keeps the integer
  // conversion in range for any present value.
  if (digits > 400 || digits < -400) return NAN;
  // Negative digits give a scale below 1: with -1, 1234 becomes round(123.4) / 0.1 = 1230.
  const double scale = std::pow(10.0, static_cast<int>(digits));
  // Within ±400 the power can still overflow to infinity (digits 350) or underflow to 0 (digits
  // -330); dividing by either would not give the rounded value, so such bars get NaN.
  if (!finite(scale) || scale == 0) return NAN;
  return std::round(x * scale) / scale;
}

}  // namespace

common::Result<FloatSeries> ROUND2(const FloatSeries& input, const FloatSeries& digits) {
  return mapBinaryFinite(input, digits, roundTo);
}

}  // namespace functions
