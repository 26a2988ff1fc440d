/*
 * Implements the operator kernels, the conditionals and a few small element-wise functions on
 * float series. Most binary operators go through binaryApply, which splits the bars into blocks
 * and hands each block to the branch-free binaryRun. Remainder and the unary operators go through
 * mapSeriesInto instead. The text-taking entry points parse the operator and delegate to the
 * Operator forms, and every Result-returning kernel checks lengths before touching its output.
 */
#include "formula/functions/common/elementwise.h"

#include <type_traits>
#include <utility>

#include "common/format.h"

namespace functions {
namespace {

using value::FloatSeries;

// The operator loops run without branches: the result is computed on every bar and kept only
// where both inputs are present and it is finite. That covers division and remainder by zero
// too (±Inf or NaN), so no operator needs a test of its own. x * 0 is ±0 for a finite x and NaN
// otherwise, so one comparison tests all three values for finiteness.
//
// The loops run over fixed-size blocks in out-of-line functions whose column pointers are
// declared unaliased: that is what lets the compiler vectorise them at -O2 (about twice the
// speed of the plain loop). Their callers never pass a column that is also written.
constexpr size_t kBlock = 256;
using FullBlock = std::integral_constant<size_t, kBlock>;

// inBlocks calls run(first bar, count) for whole blocks (count a FullBlock) and the tail.
template <class Run>
void inBlocks(size_t n, Run run) {
  // Example: n = 777 runs full blocks at 0, 256 and 512, then a tail of 9 bars at 768; n = 0 runs
  // nothing.
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) run(i, FullBlock{});
  if (i < n) run(i, n - i);
}

// Count is either FullBlock, a compile-time 256 the loop can be unrolled and vectorised for, or a
// plain size_t for the tail.
template <class Count, class Op>
[[gnu::noinline]] void binaryRun(const double* __restrict lv, const double* __restrict rv,
                                 const uint8_t* __restrict lf, const uint8_t* __restrict rf, double* __restrict ov,
                                 uint8_t* __restrict of, Count count, Op op) {
  for (size_t i = 0; i < count; ++i) {
    const double l = lv[i];
    const double r = rv[i];
    const double y = op(l, r);
    // Bitwise & keeps the test free of branches. Example: 1e308 + 1e308 gives y = Inf, so y * 0.0
    // is NaN, the sum is NaN and the bar is refused. For finite values the sum is ±0, which equals
    // 0.0.
    const bool ok = ((l * 0.0 + r * 0.0 + y * 0.0) == 0.0) & (lf[i] != 0) & (rf[i] != 0);
    ov[i] = ok ? y : 0.0;
    of[i] = ok ? 1 : 0;
  }
}

template <class Op>
void binaryApply(const FloatSeries& left, const FloatSeries& right, FloatSeries& out, Op op) {
  // Only left's length is used. BinaryInto checks both lengths first and never passes an aliased
  // out here, so resizing cannot move an input's storage.
  detail::resizeLike(out, left.Values.size());
  inBlocks(out.Values.size(), [&](size_t i, auto count) {
    binaryRun(left.Values.data() + i, right.Values.data() + i, left.Valid.data() + i, right.Valid.data() + i,
              out.Values.data() + i, out.Valid.data() + i, count, op);
  });
}

// aliases: `out` is one of the inputs, so the unaliased loops must write elsewhere first.
template <class... S>
bool aliases(const FloatSeries& out, const S&... inputs) {
  return ((&out == &inputs) || ...);
}

}  // namespace

// mapSeriesInto reads each bar before writing it, so out may be input here without a copy.
common::Result<void> UnaryInto(Operator op, const FloatSeries& input, FloatSeries& out) {
  switch (op) {
    case Operator::Plus:
      mapSeriesInto(out, [](double x) { return x; }, input);
      return {};
    case Operator::Minus:
      mapSeriesInto(out, [](double x) { return -x; }, input);
      return {};
    case Operator::Not:
      mapSeriesInto(out, [](double x) { return booleanNumber(x == 0); }, input);
      return {};
    default:
      return common::Fail(common::Errorf("unsupported unary operator %s", Text(op)));
  }
}

common::Result<FloatSeries> Unary(std::string_view op, const FloatSeries& input) {
  const Operator parsed = ParseOperator(op);
  // Text that names no operator fails here. Text naming a non-unary operator parses and then fails
  // in UnaryInto's default, reported under the operator's Text name.
  if (parsed == Operator::None) return common::Fail(common::Errorf("unsupported unary operator %s", op));
  FloatSeries out;
  TR_TRY(UnaryInto(parsed, input, out));
  return out;
}

common::Result<void> BinaryInto(Operator op, const FloatSeries& left, const FloatSeries& right, FloatSeries& out) {
  TR_TRY(sameLength(left, right));
  // The unaliased loops must not write an input they are reading. The result is therefore built in
  // a fresh series, whose own call takes the plain path, and then moved into out.
  if (aliases(out, left, right)) {
    FloatSeries fresh;
    TR_TRY(BinaryInto(op, left, right, fresh));
    out = std::move(fresh);
    return {};
  }
  switch (op) {
    case Operator::Plus:
      binaryApply(left, right, out, [](double l, double r) { return l + r; });
      return {};
    case Operator::Minus:
      binaryApply(left, right, out, [](double l, double r) { return l - r; });
      return {};
    case Operator::Multiply:
      binaryApply(left, right, out, [](double l, double r) { return l * r; });
      return {};
    case Operator::Divide:
      binaryApply(left, right, out, [](double l, double r) { return l / r; });
      return {};
    case Operator::Remainder:
      // fmod is costly; call it only on bars that can be valid.
      mapSeriesInto(out, truncatedRemainder, left, right);
      return {};
    case Operator::Less:
      binaryApply(left, right, out, [](double l, double r) { return booleanNumber(l < r); });
      return {};
    case Operator::Greater:
      binaryApply(left, right, out, [](double l, double r) { return booleanNumber(l > r); });
      return {};
    case Operator::LessEqual:
      binaryApply(left, right, out, [](double l, double r) { return booleanNumber(l <= r); });
      return {};
    case Operator::GreaterEqual:
      binaryApply(left, right, out, [](double l, double r) { return booleanNumber(l >= r); });
      return {};
    case Operator::Equal:
    case Operator::EqualEqual:
      binaryApply(left, right, out, [](double l, double r) { return booleanNumber(l == r); });
      return {};
    case Operator::NotEqual:
    case Operator::BangEqual:
      binaryApply(left, right, out, [](double l, double r) { return booleanNumber(l != r); });
      return {};
    case Operator::And:
      binaryApply(left, right, out, [](double l, double r) { return booleanNumber(truthy(l) & truthy(r)); });
      return {};
    case Operator::Or:
      binaryApply(left, right, out, [](double l, double r) { return booleanNumber(truthy(l) | truthy(r)); });
      return {};
    // None and Not, and any value outside the listed cases, fall through to the shared failure
    // below.
    case Operator::None:
    case Operator::Not:
      break;
  }
  return common::Fail(common::Errorf("unsupported binary operator %s", Text(op)));
}

common::Result<void> BinaryInto(std::string_view op, const FloatSeries& left, const FloatSeries& right,
                                FloatSeries& out) {
  const Operator parsed = ParseOperator(op);
  // The table entry, indexed by the enum value, tells whether the operator may be used as binary.
  // Anything not marked binary is refused before the Operator form is reached.
  if (parsed == Operator::None || !kOperators[static_cast<size_t>(parsed)].Binary) {
    // Lengths are checked first, so a mismatch is reported ahead of an unknown operator.
    TR_TRY(sameLength(left, right));
    return common::Fail(common::Errorf("unsupported binary operator %s", op));
  }
  return BinaryInto(parsed, left, right, out);
}

common::Result<FloatSeries> Binary(std::string_view op, const FloatSeries& left, const FloatSeries& right) {
  FloatSeries out;
  TR_TRY(BinaryInto(op, left, right, out));
  return out;
}

common::Result<void> conditionalInto(const FloatSeries& condition, const FloatSeries& whenTrue,
                                     const FloatSeries& whenFalse, bool inverse, FloatSeries& out) {
  TR_TRY(sameLength(condition, whenTrue, whenFalse));
  const size_t n = condition.Values.size();
  detail::resizeLike(out, n);
  double* ov = out.Values.data();
  uint8_t* of = out.Valid.data();
  for (size_t i = 0; i < n; ++i) {
    // Only the chosen branch's bar decides; the other one plays no part.
    const bool takeTrue = truthy(condition.Values[i]) != inverse;
    const FloatSeries& branch = takeTrue ? whenTrue : whenFalse;
    const double y = branch.Values[i];
    // The condition's value is read even when it is absent, but ok is then false. Example:
    // condition 2 with whenTrue absent gives an absent bar even if whenFalse is present.
    const bool ok = condition.Present(i) && branch.Present(i);
    // Each bar is read before its slot is written, so out may be a branch or the condition.
    ov[i] = ok ? y : 0.0;
    of[i] = ok ? 1 : 0;
  }
  return {};
}

common::Result<FloatSeries> conditional(const FloatSeries& condition, const FloatSeries& whenTrue,
                                        const FloatSeries& whenFalse, bool inverse) {
  FloatSeries out;
  TR_TRY(conditionalInto(condition, whenTrue, whenFalse, inverse, out));
  return out;
}

common::Result<FloatSeries> IF(const FloatSeries& condition, const FloatSeries& whenTrue,
                               const FloatSeries& whenFalse) {
  return conditional(condition, whenTrue, whenFalse, false);
}

common::Result<FloatSeries> IFN(const FloatSeries& condition, const FloatSeries& whenTrue,
                                const FloatSeries& whenFalse) {
  return conditional(condition, whenTrue, whenFalse, true);
}

common::Result<bool> IFCCondition(const FloatSeries& condition) {
  // Only the last bar counts; earlier bars, present or not, are ignored. Example: {absent, 0.5}
  // gives true.
  if (condition.Values.empty()) return common::Fail("IFC condition must not be empty");
  const size_t last = condition.Values.size() - 1;
  if (!condition.Present(last)) return common::Fail("IFC condition final value must be valid");
  return truthy(condition.Values[last]);
}

FloatSeries REVERSE(const FloatSeries& input) {
  return mapFinite(input, [](double x) { return -x; });
}

common::Result<FloatSeries> BETWEEN(const FloatSeries& input, const FloatSeries& lower, const FloatSeries& upper) {
  // mapSeriesInto assumes equal lengths, so they are checked here first.
  TR_TRY(sameLength(input, lower, upper));
  FloatSeries out;
  // Example: x = 5 with bounds 10 and 1 gives 1, since the second clause accepts bounds given high
  // first.
  mapSeriesInto(
      out, [](double x, double a, double b) { return booleanNumber((a <= x && x <= b) || (b <= x && x <= a)); },
      input, lower, upper);
  return out;
}

common::Result<FloatSeries> RANGE(const FloatSeries& input, const FloatSeries& lower, const FloatSeries& upper) {
  TR_TRY(sameLength(input, lower, upper));
  FloatSeries out;
  // Example: the same x = 5 with lower 10 and upper 1 gives 0, as only lower < x < upper counts.
  mapSeriesInto(out, [](double x, double a, double b) { return booleanNumber(a < x && x < b); }, input, lower,
                upper);
  return out;
}

FloatSeries UPDOWN(const FloatSeries& input) {
  // Bars the loop skips stay absent, as NewSeries made them. That includes bar 0, which has no bar
  // before it.
  FloatSeries out = value::NewSeries(input.Len());
  for (size_t i = 1; i < input.Values.size(); ++i) {
    // There is no look-back past a gap: in {2, absent, 5} bar 2 is absent rather than compared
    // with 2.
    if (!input.Present(i) || !input.Present(i - 1)) continue;
    const double x = input.Values[i];
    const double prev = input.Values[i - 1];
    out.Set(i, x > prev ? 1.0 : (x < prev ? -1.0 : 0.0));
  }
  return out;
}

}  // namespace functions
