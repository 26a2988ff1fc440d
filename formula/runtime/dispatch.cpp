/*
 * Runs built-in functions over whole series. kKernels, expanded from builtins.inc, holds one
 * kernel pointer per catalog row at the entry's Position; callEntry checks the argument count as
 * the entry's CountCheck says, converts each bound integer argument into Call::Ints, and only then
 * runs the kernel. call adds a lookup by name, and Repeatable and handledNames read the same
 * table. The kernel templates adapt one argument shape to a library function.
 */
#include "formula/runtime/dispatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "common/format.h"
#include "formula/functions/common/cross.h"
#include "formula/functions/common/dates.h"
#include "formula/functions/common/elementwise.h"
#include "formula/functions/common/extrema.h"
#include "formula/functions/common/logic.h"
#include "formula/functions/common/math.h"
#include "formula/functions/common/moving.h"
#include "formula/functions/common/periods.h"
#include "formula/functions/common/positions.h"
#include "formula/functions/common/ranges.h"
#include "formula/functions/common/ranking.h"
#include "formula/functions/common/reference.h"
#include "formula/functions/common/signals.h"
#include "formula/functions/common/special.h"
#include "formula/functions/common/statistics.h"
#include "formula/runtime/arguments.h"
#include "formula/runtime/columns.h"
#include "formula/runtime/datefilters.h"
#include "formula/runtime/finance.h"
#include "formula/runtime/providers.h"
#include "formula/runtime/random.h"

namespace runtime {

using value::FloatSeries;

namespace {

using Out = common::Result<FloatSeries>;

// Call: one call as its kernel sees it. Ints holds the entry's bound arguments, converted, in
// the entry's order.
struct Call {
  const catalog::Entry& Entry;
  CallArgs Args;
  // Slot k holds bound argument k after integerArg checked it; slots past BoundCount stay zero.
  std::array<int64_t, catalog::kMaxBound> Ints;
  int64_t MaxPeriod;
  std::span<const int64_t> Times;
  const ExecutionContext& Execution;
  const Environment& Env;

  // Assumes k is below Args.size(); callEntry's count check is what bounds it.
  const FloatSeries& A(size_t k) const { return *Args[k]; }
  std::string_view Name() const { return Entry.Name; }
};

using Kernel = Out (*)(const Call&);

// ---- kernels by the shape of their arguments ---------------------------------------------------

template <auto F>
Out mapped(const Call& c) {
  // F is a function given as a template argument, so each row gets its own plain function that
  // fits the Kernel pointer type.
  return F(c.A(0));
}

template <auto F>
Out binary(const Call& c) {
  return F(c.A(0), c.A(1));
}

template <auto F>
Out ternary(const Call& c) {
  return F(c.A(0), c.A(1), c.A(2));
}

template <auto F>
Out six(const Call& c) {
  return F(c.A(0), c.A(1), c.A(2), c.A(3), c.A(4), c.A(5));
}

// perBar: an input and a series of periods, each bar's period at most the run's limit.
template <auto F>
Out perBar(const Call& c) {
  // MaxPeriod lets the function cap each bar's period itself, since these periods are series, not
  // bound constants.
  return F(c.A(0), c.A(1), c.MaxPeriod);
}

// period: an input and one constant period.
template <auto F>
Out period(const Call& c) {
  // Ints[0] was range-checked in callEntry, so the function receives a ready integer.
  return F(c.A(0), c.Ints[0]);
}

// pairPeriod: two inputs and one constant period.
template <auto F>
Out pairPeriod(const Call& c) {
  return F(c.A(0), c.A(1), c.Ints[0]);
}

// ---- kernels of their own ------------------------------------------------------------------

Out absolute(const Call& c) {
  const FloatSeries& input = c.A(0);
  FloatSeries out = takeColumn(input.Values.size());
  for (size_t i = 0; i < input.Values.size(); ++i) {
    // Every slot is written, absent ones as value 0 with Valid 0: -1.5, absent, 2 gives 1.5,
    // absent, 2.
    const bool set = input.Valid[i] != 0;
    out.Values[i] = set ? std::abs(input.Values[i]) : 0.0;
    out.Valid[i] = set ? 1 : 0;
  }
  return out;
}

template <bool Inverse>
Out conditional(const Call& c) {
  // The output is sized from the first argument and filled in place; Inverse is passed through
  // unchanged.
  FloatSeries out = takeColumn(c.A(0).Values.size());
  TR_TRY(functions::conditionalInto(c.A(0), c.A(1), c.A(2), Inverse, out));
  return out;
}

// MEMA is SMA with weight 1, which the tests compare against SMA(x, 5, 1).
Out mema(const Call& c) { return functions::SMA(c.A(0), c.Ints[0], 1); }
Out sma(const Call& c) { return functions::SMA(c.A(0), c.Ints[0], c.Ints[1]); }
Out hhvllv(const Call& c) { return functions::HHVLLV(c.A(0), c.Ints[0], c.Ints[1], c.Ints[2]); }

template <bool High, bool ReturnBars>
Out find(const Call& c) {
  // The four instantiations below differ only in the two flags; the name is passed on for the
  // function's messages.
  return functions::findExtrema(c.A(0), c.Ints[0], c.Ints[1], c.Ints[2], c.MaxPeriod, High, ReturnBars, c.Name());
}
constexpr Kernel findHigh = find<true, false>;
constexpr Kernel findHighBars = find<true, true>;
constexpr Kernel findLow = find<false, false>;
constexpr Kernel findLowBars = find<false, true>;

template <bool RequireReached>
Out sumBars(const Call& c) {
  return functions::sumBars(c.A(0), c.A(1), RequireReached);
}

Out existr(const Call& c) { return functions::EXISTR(c.A(0), c.Ints[0], c.Ints[1]); }
Out last(const Call& c) { return functions::LAST(c.A(0), c.A(1), c.A(2), c.MaxPeriod); }

template <bool Sample>
Out variance(const Call& c) {
  return functions::rollingVariance(c.A(0), c.A(1), c.MaxPeriod, Sample, c.Name());
}

template <bool Forecast>
Out regression(const Call& c) {
  return functions::rollingRegression(c.A(0), c.A(1), c.MaxPeriod, Forecast, c.Name());
}

template <bool Correlation>
Out relationship(const Call& c) {
  return functions::rollingRelationship(c.A(0), c.A(1), c.A(2), c.MaxPeriod, Correlation, c.Name());
}

template <bool Up>
Out limit(const Call& c) {
  // The tick comes from the execution context, and the sign gives the direction: +1 for Up, -1
  // otherwise.
  return functions::limitPrice(c.A(0), c.A(1), c.Execution.PriceTick, Up ? 1.0 : -1.0);
}

Out tfilter(const Call& c) { return functions::TFILTER(c.A(0), c.A(1), c.Ints[0]); }
Out ttfilter(const Call& c) { return functions::TTFILTER(c.A(0), c.A(1), c.A(2), c.A(3), c.Ints[0]); }

// parabolic: HIGH and LOW come from the environment; the first argument is the period (bound),
// then the step and, unless the maximum is NEWSAR's fixed 20, the maximum.
template <bool FixedMaximum, bool Turns>
Out parabolic(const Call& c) {
  const std::string name(c.Name());
  // Step and maximum are not bound arguments, so constantNumber reads them here; a failure reads
  // e.g. "SARTURN step must be a finite constant".
  const double step = TR_TRY(constantNumber(c.A(1), name + " step"));
  // NEWSAR has no maximum argument and uses 20, so SAR with maximum 20 gives the same series.
  double maximum = 20;
  if constexpr (!FixedMaximum) maximum = TR_TRY(constantNumber(c.A(2), name + " maximum"));
  // HIGH and LOW are looked up only after step and maximum parse, so valid numbers with an empty
  // environment give the HIGH and LOW error.
  const auto high = c.Env.find("HIGH");
  const auto low = c.Env.find("LOW");
  if (high == c.Env.end() || low == c.Env.end()) {
    return common::Fail(common::Errorf("%s requires HIGH and LOW", name));
  }
  auto series = TR_TRY(functions::ParabolicSAR(*high->second, *low->second, c.Ints[0], step, maximum));
  // ParabolicSAR computes both series; Turns picks which one this row returns.
  return Turns ? std::move(series.turns) : std::move(series.sar);
}
constexpr Kernel sar = parabolic<false, false>;
constexpr Kernel sarTurn = parabolic<false, true>;
constexpr Kernel newSar = parabolic<true, false>;

Out rand(const Call& c) { return randomIntegers(c.A(0), c.Execution); }
Out refdate(const Call& c) { return refDate(c.A(0), c.A(1), c.Times); }
Out tfilt(const Call& c) { return timeFilter(c.A(0), c.A(1), c.A(2), c.A(3), c.A(4), c.Times, c.Execution.Period); }
Out finance(const Call& c) { return financeSeries(c.Ints[0], c.Times, c.Execution); }

// providerArgs: the provider-backed routines take their arguments as one contiguous list.
std::vector<FloatSeries> providerArgs(const Call& c) {
  std::vector<FloatSeries> args;
  args.reserve(c.Args.size());
  for (const FloatSeries* a : c.Args) args.push_back(*a);
  return args;
}

Out corporateAction(const Call& c) { return corporateActionSeries(c.Name(), providerArgs(c), c.Times, c.Execution); }
Out chip(const Call& c) { return chipSeries(c.Name(), providerArgs(c), c.Times, c.Execution); }

// The kernels in the catalog's order: an entry's Position is its row here. The bar-by-bar
// evaluator expands the same rows into its table of one-bar steps (append.cpp).
constexpr Kernel kKernels[] = {
#define BUILTIN(NAME, FORM, KERNEL, ...) KERNEL,
#include "formula/functions/catalog/builtins.inc"
#undef BUILTIN
};

common::Error countError(std::string_view name, int64_t arity) {
  // One argument is singular: arity 1 gives "SIGN expects 1 argument", 3 gives "IF expects 3
  // arguments".
  return common::Errorf("%s expects %d %s", name, arity, arity == 1 ? "argument" : "arguments");
}

common::Error unknownFunction(std::string_view name) { return common::Errorf("unknown function %s", name); }

}  // namespace

common::Result<FloatSeries> callEntry(const catalog::Entry& entry, CallArgs args, int64_t maxPeriod,
                                      std::span<const int64_t> times, const ExecutionContext& execution,
                                      const Environment& env) {
  // Position indexes the table directly; a row whose kernel is nullptr fails here, before any
  // count check.
  const Kernel kernel = kKernels[entry.Position];
  if (kernel == nullptr) return common::Fail(unknownFunction(entry.Name));
  // Own and Main need exactly Arity arguments and report under CountName, so an alias such as SGN
  // reports as SIGN; FirstOnly needs at least one argument; Unchecked accepts any count.
  switch (entry.Count) {
    case catalog::CountCheck::Own:
    case catalog::CountCheck::Main:
      if (static_cast<int64_t>(args.size()) != entry.Arity) return common::Fail(countError(entry.CountName, entry.Arity));
      break;
    case catalog::CountCheck::FirstOnly:
      if (args.empty()) return common::Fail(countError(entry.Name, 1));
      break;
    case catalog::CountCheck::Unchecked:
      break;
  }
  Call c{entry, args, {}, maxPeriod, times, execution, env};
  // Bounds are converted in the entry's order and the first failure stops the call. Upper derives
  // each limit from maxPeriod: with limit 100, HHV(x, 101) fails with "period exceeds limit 100",
  // and NonPositiveMeansAll lets COUNT take -3 as all bars.
  for (size_t k = 0; k < entry.BoundCount; ++k) {
    const catalog::Bound& bound = entry.Bounds[k];
    auto value = integerArg(*args[bound.Index], bound.Minimum, bound.Upper(maxPeriod), bound.NonPositiveMeansAll);
    if (!value) {
      // Only labelled bounds get the "<name> period" prefix, as in "SAR period: period must be at
      // least 1".
      if (!bound.Labelled) return common::Fail(std::move(value.error()));
      return common::Fail(common::Wrap(common::Sprintf("%s period", entry.Name), std::move(value.error())));
    }
    c.Ints[k] = *value;
  }
  // The kernel runs only when every count and bound check passed.
  return kernel(c);
}

bool Repeatable(const catalog::Entry& entry) {
  const Kernel kernel = kKernels[entry.Position];
  // Kernels are compared by pointer, so any alias row sharing one of these kernels is not
  // repeatable either.
  for (const Kernel own : {rand, finance, corporateAction, chip, sar, sarTurn, newSar}) {
    if (kernel == own) return false;
  }
  return kernel != nullptr;
}

common::Result<FloatSeries> call(std::string_view name, CallArgs args, int64_t maxPeriod,
                                 std::span<const int64_t> times, const ExecutionContext& execution,
                                 const Environment& env) {
  const catalog::Entry* entry = catalog::Find(name);
  if (entry == nullptr) return common::Fail(unknownFunction(name));
  return callEntry(*entry, args, maxPeriod, times, execution, env);
}

std::vector<std::string_view> handledNames() {
  std::vector<std::string_view> names;
  for (const catalog::Entry& entry : catalog::Entries()) {
    if (kKernels[entry.Position] != nullptr) names.push_back(entry.Name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace runtime
