// Element-wise core of the built-in kernels: the presence rule applied once per kernel, the
// operator kernels, the map helpers and the conditionals.
//
// Every kernel here reads whole series, writes a series of the same length in one pass and
// never changes its inputs. An output bar is valid only when every input it reads is present
// (flag set and value finite) and the result is finite; an invalid bar holds 0.
//
// The ...Into forms write into a caller-owned series (resized to the input length, its
// capacity reused), so an evaluator can recycle column memory; every entry of `out` is
// overwritten. `out` may be one of the inputs (BinaryInto then writes through a fresh column,
// the others read each bar before writing it).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/error.h"
#include "formula/functions/common/operators.h"
#include "formula/functions/common/periods.h"
#include "model/value/series.h"

namespace functions {

// finite: neither NaN nor an infinity.
inline bool finite(double v) { return std::isfinite(v); }
// truthy: the truth of a present value (any non-zero value is true).
inline bool truthy(double v) { return v != 0; }
// booleanNumber: logical results are the reals 1 and 0.
inline double booleanNumber(bool b) { return b ? 1.0 : 0.0; }

namespace detail {

// allFlagsSet: true when no valid flag of `s` is cleared, so a loop may test finiteness only.
inline bool allFlagsSet(const value::FloatSeries& s) {
  return s.Valid.empty() || std::memchr(s.Valid.data(), 0, s.Valid.size()) == nullptr;
}

inline void resizeLike(value::FloatSeries& out, size_t n) {
  out.Values.resize(n);
  out.Valid.resize(n);
}

template <bool kCheckFlags, class F, class... S>
void mapLoop(value::FloatSeries& out, size_t n, F& transform, const S&... in) {
  double* ov = out.Values.data();
  uint8_t* of = out.Valid.data();
  for (size_t i = 0; i < n; ++i) {
    bool present;
    if constexpr (kCheckFlags) {
      present = (in.Present(i) && ...);
    } else {
      present = (finite(in.Values[i]) && ...);
    }
    double y = 0;
    if (present) {
      y = transform(in.Values[i]...);
      present = finite(y);
    }
    ov[i] = present ? y : 0.0;
    of[i] = present ? 1 : 0;
  }
}

}  // namespace detail

// mapSeriesInto: for each bar where every input is present, out = transform(values...), valid
// when finite; every other bar is invalid with 0. The transform runs once per such bar only.
// The inputs must share one length (callers check it first); `out` takes that length.
template <class F, class First, class... Rest>
void mapSeriesInto(value::FloatSeries& out, F&& transform, const First& first, const Rest&... rest) {
  const size_t n = first.Values.size();
  const bool flagsSet = detail::allFlagsSet(first) && (detail::allFlagsSet(rest) && ...);
  // Resize last: `out` may be one of the inputs.
  detail::resizeLike(out, n);
  if (flagsSet) {
    detail::mapLoop<false>(out, n, transform, first, rest...);
  } else {
    detail::mapLoop<true>(out, n, transform, first, rest...);
  }
}

// mapFinite: a fresh series holding transform(x) where x is present and the result finite.
template <class F>
value::FloatSeries mapFinite(const value::FloatSeries& input, F&& transform) {
  value::FloatSeries out;
  mapSeriesInto(out, transform, input);
  return out;
}

// mapBinaryFinite: transform(l, r) where both are present and the result finite. Fails with
// ErrSeriesLengthMismatch when the lengths differ.
template <class F>
[[nodiscard]] common::Result<value::FloatSeries> mapBinaryFinite(const value::FloatSeries& left,
                                                                 const value::FloatSeries& right,
                                                                 F&& transform) {
  TR_TRY(sameLength(left, right));
  value::FloatSeries out;
  mapSeriesInto(out, transform, left, right);
  return out;
}

// truncatedRemainder: l - r*trunc(l/r), exactly (sign of l, magnitude below |r|); NaN when r
// is 0, which leaves the bar invalid. The "%" operator and MOD share it.
inline double truncatedRemainder(double l, double r) { return r == 0 ? NAN : std::fmod(l, r); }

// Unary applies "+", "-" (0 gives -0) or "NOT" (1 where x is 0) to every present bar. Any other
// operator fails with "unsupported unary operator %s". The forms taking text read it with
// ParseOperator first.
[[nodiscard]] common::Result<void> UnaryInto(Operator op, const value::FloatSeries& input, value::FloatSeries& out);
[[nodiscard]] common::Result<value::FloatSeries> Unary(std::string_view op, const value::FloatSeries& input);

// Binary applies an arithmetic, comparison or logical operator where both bars are present:
// "+", "-", "*", "/", "%", "<", ">", "<=", ">=", "=", "==", "<>", "!=", "AND", "OR". Division or
// remainder by zero and any non-finite result leave the bar invalid; there is no short-circuit.
// Fails with ErrSeriesLengthMismatch or "unsupported binary operator %s".
[[nodiscard]] common::Result<void> BinaryInto(Operator op, const value::FloatSeries& left,
                                              const value::FloatSeries& right, value::FloatSeries& out);
[[nodiscard]] common::Result<void> BinaryInto(std::string_view op, const value::FloatSeries& left,
                                              const value::FloatSeries& right, value::FloatSeries& out);
[[nodiscard]] common::Result<value::FloatSeries> Binary(std::string_view op, const value::FloatSeries& left,
                                                        const value::FloatSeries& right);

// conditional: where the condition is present, takes whenTrue when it is non-zero and whenFalse
// otherwise (the other way round with `inverse`), valid when the chosen bar is present. Fails
// with ErrSeriesLengthMismatch.
[[nodiscard]] common::Result<void> conditionalInto(const value::FloatSeries& condition,
                                                   const value::FloatSeries& whenTrue,
                                                   const value::FloatSeries& whenFalse, bool inverse,
                                                   value::FloatSeries& out);
[[nodiscard]] common::Result<value::FloatSeries> conditional(const value::FloatSeries& condition,
                                                             const value::FloatSeries& whenTrue,
                                                             const value::FloatSeries& whenFalse, bool inverse);
// IF (and IFF): conditional without inverse. IFN: with inverse.
[[nodiscard]] common::Result<value::FloatSeries> IF(const value::FloatSeries& condition,
                                                    const value::FloatSeries& whenTrue,
                                                    const value::FloatSeries& whenFalse);
[[nodiscard]] common::Result<value::FloatSeries> IFN(const value::FloatSeries& condition,
                                                     const value::FloatSeries& whenTrue,
                                                     const value::FloatSeries& whenFalse);

// IFCCondition decides IFC for the whole run from the condition's last bar: true when it is
// non-zero. Fails with "IFC condition must not be empty" or "IFC condition final value must be
// valid" (last bar absent).
[[nodiscard]] common::Result<bool> IFCCondition(const value::FloatSeries& condition);

// REVERSE: the negation of every present bar (0 gives -0).
value::FloatSeries REVERSE(const value::FloatSeries& input);
// BETWEEN: 1 where x lies between the bounds inclusive, in either order, else 0.
[[nodiscard]] common::Result<value::FloatSeries> BETWEEN(const value::FloatSeries& input,
                                                         const value::FloatSeries& lower,
                                                         const value::FloatSeries& upper);
// RANGE: 1 where lower < x < upper (strict, this order only), else 0.
[[nodiscard]] common::Result<value::FloatSeries> RANGE(const value::FloatSeries& input,
                                                       const value::FloatSeries& lower,
                                                       const value::FloatSeries& upper);
// UPDOWN: 1, -1 or 0 as x rises, falls or stays against the bar before; bar 0 is invalid, and
// so is every bar where it or the bar before is absent.
value::FloatSeries UPDOWN(const value::FloatSeries& input);

}  // namespace functions
