#include "formula/runtime/dispatch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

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

struct Call {
  std::string_view Name;
  CallArgs Args;
  int64_t MaxPeriod;
  std::span<const int64_t> Times;
  const ExecutionContext& Execution;
  const Environment& Env;

  const FloatSeries& A(size_t k) const { return *Args[k]; }
};

struct Row;
using Handler = Out (*)(const Row&, const Call&);
using SeriesFunction = FloatSeries (*)(const FloatSeries&);

constexpr int kNoCheck = -1;

// Row: one handled name. CountName is the name its count text prints ("" prints the called
// name); Unary is the series function of the rows that only map their one argument.
struct Row {
  std::string_view Name;
  int Arity;
  std::string_view CountName;
  Handler Fn;
  SeriesFunction Unary = nullptr;
};

// integer: the constant integer argument k (integerArg's checks and texts, unwrapped).
common::Result<int64_t> integer(const Call& c, size_t k, int64_t minimum, int64_t maximum,
                                bool nonPositiveMeansAll = false) {
  return integerArg(c.A(k), minimum, maximum, nonPositiveMeansAll);
}

// ---- Table 1: element-wise functions, conditionals and date codes ----------------------------

Out mapped(const Row& row, const Call& c) { return row.Unary(c.A(0)); }

Out absolute(const Row&, const Call& c) {
  const FloatSeries& input = c.A(0);
  FloatSeries out = takeColumn(input.Values.size());
  for (size_t i = 0; i < input.Values.size(); ++i) {
    const bool set = input.Valid[i] != 0;
    out.Values[i] = set ? std::abs(input.Values[i]) : 0.0;
    out.Valid[i] = set ? 1 : 0;
  }
  return out;
}

Out between(const Row&, const Call& c) {
  return c.Name == "BETWEEN" ? functions::BETWEEN(c.A(0), c.A(1), c.A(2)) : functions::RANGE(c.A(0), c.A(1), c.A(2));
}

Out binaryMath(const Row&, const Call& c) {
  if (c.Name == "POW") return functions::POW(c.A(0), c.A(1));
  if (c.Name == "MOD") return functions::MOD(c.A(0), c.A(1));
  return functions::ROUND2(c.A(0), c.A(1));
}

Out conditional(const Row&, const Call& c) {
  FloatSeries out = takeColumn(c.A(0).Values.size());
  TR_TRY(functions::conditionalInto(c.A(0), c.A(1), c.A(2), c.Name == "IFN", out));
  return out;
}

// ---- Table 2: moving and recursive averages --------------------------------------------------

Out dynamicAverage(const Row&, const Call& c) {
  if (c.Name == "MA") return functions::DynamicMA(c.A(0), c.A(1), c.MaxPeriod);
  if (c.Name == "XMA") return functions::DynamicXMA(c.A(0), c.A(1), c.MaxPeriod);
  return functions::DynamicEMA(c.A(0), c.A(1), c.MaxPeriod);  // EMA, EXPMA
}

Out periodAverage(const Row&, const Call& c) {
  const int64_t period = TR_TRY(integer(c, 1, 1, c.MaxPeriod));
  if (c.Name == "WMA") return functions::WMA(c.A(0), period);
  if (c.Name == "MEMA") return functions::SMA(c.A(0), period, 1);
  return functions::EXPMEMA(c.A(0), period);
}

Out coefficientAverage(const Row&, const Call& c) {
  return c.Name == "DMA" ? functions::DMA(c.A(0), c.A(1)) : functions::AMA(c.A(0), c.A(1));
}

Out tma(const Row&, const Call& c) { return functions::TMA(c.A(0), c.A(1), c.A(2)); }

Out sma(const Row&, const Call& c) {
  const int64_t period = TR_TRY(integer(c, 1, 1, c.MaxPeriod));
  const int64_t weight = TR_TRY(integer(c, 2, 1, c.MaxPeriod));
  return functions::SMA(c.A(0), period, weight);
}

// ---- Table 3: extrema, extremum positions and bar sums ---------------------------------------

Out pairExtrema(const Row&, const Call& c) {
  return c.Name == "MAX" ? functions::MAX(c.A(0), c.A(1)) : functions::MIN(c.A(0), c.A(1));
}

Out sixExtrema(const Row&, const Call& c) {
  return c.Name == "MAX6" ? functions::MAX6(c.A(0), c.A(1), c.A(2), c.A(3), c.A(4), c.A(5))
                          : functions::MIN6(c.A(0), c.A(1), c.A(2), c.A(3), c.A(4), c.A(5));
}

// windowed: the rows of one input and one period of at least 0 (HHV, LLV, the bar positions,
// HOD, LOD, SUM, FILTER, FILTERX, MULAR).
Out windowed(const Row&, const Call& c) {
  const int64_t period = TR_TRY(integer(c, 1, 0, c.MaxPeriod));
  const std::string_view n = c.Name;
  if (n == "HHV") return functions::HHV(c.A(0), period);
  if (n == "LLV") return functions::LLV(c.A(0), period);
  if (n == "HHVBARS") return functions::HHVBARS(c.A(0), period);
  if (n == "LLVBARS") return functions::LLVBARS(c.A(0), period);
  if (n == "HOD") return functions::HOD(c.A(0), period);
  if (n == "LOD") return functions::LOD(c.A(0), period);
  if (n == "SUM") return functions::SUM(c.A(0), period);
  if (n == "FILTER") return functions::FILTER(c.A(0), period);
  if (n == "FILTERX") return functions::FILTERX(c.A(0), period);
  return functions::MULAR(c.A(0), period);
}

// windowedFromOne: the rows of one input and one period of at least 1.
Out windowedFromOne(const Row&, const Call& c) {
  const int64_t period = TR_TRY(integer(c, 1, 1, c.MaxPeriod));
  const std::string_view n = c.Name;
  if (n == "BARSSINCEN") return functions::BARSSINCEN(c.A(0), period);
  if (n == "BACKSET") return functions::BACKSET(c.A(0), period);
  if (n == "EXIST") return functions::EXIST(c.A(0), period);
  if (n == "UPNDAY") return functions::UPNDAY(c.A(0), period);
  return functions::DOWNNDAY(c.A(0), period);
}

Out hhvllv(const Row&, const Call& c) {
  const int64_t mode = TR_TRY(integer(c, 1, 0, 1));
  const int64_t from = TR_TRY(integer(c, 2, 0, c.MaxPeriod));
  const int64_t to = TR_TRY(integer(c, 3, 0, c.MaxPeriod));
  return functions::HHVLLV(c.A(0), mode, from, to);
}

Out find(const Row&, const Call& c) {
  const int64_t offset = TR_TRY(integer(c, 1, 0, c.MaxPeriod));
  const int64_t window = TR_TRY(integer(c, 2, 1, c.MaxPeriod));
  const int64_t rank = TR_TRY(integer(c, 3, 1, c.MaxPeriod));
  const bool high = c.Name.starts_with("FINDHIGH");
  const bool returnBars = c.Name.ends_with("BARS");
  return functions::findExtrema(c.A(0), offset, window, rank, c.MaxPeriod, high, returnBars, c.Name);
}

Out sumBars(const Row&, const Call& c) { return functions::sumBars(c.A(0), c.A(1), c.Name == "SUMBARSX"); }

// ---- Table 4: references, bar positions and signal shaping -----------------------------------

Out ref(const Row&, const Call& c) { return functions::DynamicREF(c.A(0), c.A(1), c.MaxPeriod); }
Out refx(const Row&, const Call& c) { return functions::DynamicREFX(c.A(0), c.A(1), c.MaxPeriod); }

Out count(const Row&, const Call& c) {
  const int64_t period = TR_TRY(integer(c, 1, 1, c.MaxPeriod, true));
  return functions::COUNT(c.A(0), period);
}

Out barsLastS(const Row&, const Call& c) { return functions::BARSLASTS(c.A(0), c.A(1), c.MaxPeriod); }
Out valueWhen(const Row&, const Call& c) { return functions::VALUEWHEN(c.A(0), c.A(1)); }

// ---- Table 5: window logic -------------------------------------------------------------------

Out pairWindow(const Row&, const Call& c) {
  const int64_t period = TR_TRY(integer(c, 2, 1, c.MaxPeriod));
  return c.Name == "NDAY" ? functions::NDAY(c.A(0), c.A(1), period) : functions::LONGCROSS(c.A(0), c.A(1), period);
}

Out existr(const Row&, const Call& c) {
  const int64_t from = TR_TRY(integer(c, 1, 0, c.MaxPeriod));
  const int64_t to = TR_TRY(integer(c, 2, 0, c.MaxPeriod));
  return functions::EXISTR(c.A(0), from, to);
}

Out last(const Row&, const Call& c) { return functions::LAST(c.A(0), c.A(1), c.A(2), c.MaxPeriod); }
Out every(const Row&, const Call& c) { return functions::EVERY(c.A(0), c.A(1), c.MaxPeriod); }

// ---- Table 6: validity, rolling statistics and CROSS -----------------------------------------

Out statistic(const Row&, const Call& c) {
  const std::string_view n = c.Name;
  if (n == "AVEDEV") return functions::AVEDEV(c.A(0), c.A(1), c.MaxPeriod);
  if (n == "DEVSQ") return functions::DEVSQ(c.A(0), c.A(1), c.MaxPeriod);
  if (n == "STD") return functions::STD(c.A(0), c.A(1), c.MaxPeriod);
  if (n == "STDP") return functions::STDP(c.A(0), c.A(1), c.MaxPeriod);
  if (n == "VAR") return functions::rollingVariance(c.A(0), c.A(1), c.MaxPeriod, true, "VAR");
  return functions::rollingVariance(c.A(0), c.A(1), c.MaxPeriod, false, "VARP");
}

Out regression(const Row&, const Call& c) {
  const bool forecast = c.Name == "FORCAST";
  return functions::rollingRegression(c.A(0), c.A(1), c.MaxPeriod, forecast, forecast ? "FORCAST" : "SLOPE");
}

Out relationship(const Row&, const Call& c) {
  const bool correlation = c.Name == "RELATE";
  return functions::rollingRelationship(c.A(0), c.A(1), c.A(2), c.MaxPeriod, correlation,
                                        correlation ? "RELATE" : "COVAR");
}

Out cross(const Row&, const Call& c) { return functions::CROSS(c.A(0), c.A(1)); }

// ---- Table 7: price limits, trade-signal filters and parabolic SAR ---------------------------

Out limit(const Row&, const Call& c) {
  return functions::limitPrice(c.A(0), c.A(1), c.Execution.PriceTick, c.Name == "ZTPRICE" ? 1.0 : -1.0);
}

Out tfilter(const Row&, const Call& c) {
  const int64_t mode = TR_TRY(integer(c, 2, 0, 2));
  return functions::TFILTER(c.A(0), c.A(1), mode);
}

Out ttfilter(const Row&, const Call& c) {
  const int64_t mode = TR_TRY(integer(c, 4, 0, 4));
  return functions::TTFILTER(c.A(0), c.A(1), c.A(2), c.A(3), mode);
}

// sar: HIGH and LOW come from the environment; the first argument is the period.
Out sar(const Row&, const Call& c) {
  const bool newSar = c.Name == "NEWSAR";
  auto period = integer(c, 0, 1, c.MaxPeriod);
  if (!period) return common::Fail(common::Wrap(common::Sprintf("%s period", c.Name), std::move(period.error())));
  const double step = TR_TRY(constantNumber(c.A(1), std::string(c.Name) + " step"));
  double maximum = 20;  // NEWSAR's fixed maximum
  if (!newSar) maximum = TR_TRY(constantNumber(c.A(2), std::string(c.Name) + " maximum"));
  const auto high = c.Env.find("HIGH");
  const auto low = c.Env.find("LOW");
  if (high == c.Env.end() || low == c.Env.end()) {
    return common::Fail(common::Errorf("%s requires HIGH and LOW", c.Name));
  }
  auto series = TR_TRY(functions::ParabolicSAR(*high->second, *low->second, *period, step, maximum));
  return c.Name == "SARTURN" ? std::move(series.turns) : std::move(series.sar);
}

// ---- Table 8: functions served by the evaluator itself ---------------------------------------

Out rand(const Row&, const Call& c) { return randomIntegers(c.A(0), c.Execution); }
Out refdate(const Row&, const Call& c) { return refDate(c.A(0), c.A(1), c.Times); }

Out tfilt(const Row&, const Call& c) {
  return timeFilter(c.A(0), c.A(1), c.A(2), c.A(3), c.A(4), c.Times, c.Execution.Period);
}

Out finance(const Row&, const Call& c) {
  const int64_t selector = TR_TRY(integer(c, 0, 1, std::numeric_limits<int64_t>::max()));
  return financeSeries(selector, c.Times, c.Execution);
}

// providerArgs: the provider-backed routines take their arguments as one contiguous list.
std::vector<FloatSeries> providerArgs(const Call& c) {
  std::vector<FloatSeries> args;
  args.reserve(c.Args.size());
  for (const FloatSeries* a : c.Args) args.push_back(*a);
  return args;
}

Out corporateAction(const Row&, const Call& c) {
  return corporateActionSeries(c.Name, providerArgs(c), c.Times, c.Execution);
}

Out chip(const Row&, const Call& c) { return chipSeries(c.Name, providerArgs(c), c.Times, c.Execution); }

FloatSeries topRange(const FloatSeries& x) { return functions::TOPRANGE(x); }
FloatSeries lowRange(const FloatSeries& x) { return functions::LOWRANGE(x); }

// The rows, by table. Names sharing a handler differ only in what it picks by name.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Table 1.
      {"ABS", 1, "ABS", absolute},
      {"REVERSE", 1, "REVERSE", mapped, functions::REVERSE},
      {"BETWEEN", 3, "BETWEEN", between},
      {"RANGE", 3, "RANGE", between},
      {"CEILING", 1, "CEILING", mapped, functions::CEILING},
      {"FLOOR", 1, "FLOOR", mapped, functions::FLOOR},
      {"INTPART", 1, "INTPART", mapped, functions::INTPART},
      {"ACOS", 1, "", mapped, functions::ACOS},
      {"ASIN", 1, "", mapped, functions::ASIN},
      {"ATAN", 1, "", mapped, functions::ATAN},
      {"COS", 1, "", mapped, functions::COS},
      {"SIN", 1, "", mapped, functions::SIN},
      {"TAN", 1, "", mapped, functions::TAN},
      {"EXP", 1, "", mapped, functions::EXP},
      {"LN", 1, "", mapped, functions::LN},
      {"LOG", 1, "", mapped, functions::LOG},
      {"SQRT", 1, "", mapped, functions::SQRT},
      {"FRACPART", 1, "", mapped, functions::FRACPART},
      {"ROUND", 1, "", mapped, functions::ROUND},
      {"POW", 2, "", binaryMath},
      {"MOD", 2, "", binaryMath},
      {"ROUND2", 2, "", binaryMath},
      {"SIGN", 1, "SIGN", mapped, functions::SIGN},
      {"SGN", 1, "SIGN", mapped, functions::SIGN},
      {"UPDOWN", 1, "UPDOWN", mapped, functions::UPDOWN},
      {"IF", 3, "IF", conditional},
      {"IFF", 3, "IF", conditional},
      {"IFN", 3, "IFN", conditional},
      {"DATETODAY", kNoCheck, "", mapped, functions::DATETODAY},
      {"DAYTODATE", kNoCheck, "", mapped, functions::DAYTODATE},
      {"TIMETOSEC", kNoCheck, "", mapped, functions::TIMETOSEC},
      {"SECTOTIME", kNoCheck, "", mapped, functions::SECTOTIME},
      // Table 2.
      {"MA", 2, "MA", dynamicAverage},
      {"XMA", 2, "XMA", dynamicAverage},
      {"EMA", 2, "EMA", dynamicAverage},
      {"EXPMA", 2, "EXPMA", dynamicAverage},
      {"WMA", 2, "", periodAverage},
      {"MEMA", 2, "", periodAverage},
      {"EXPMEMA", 2, "", periodAverage},
      {"DMA", 2, "", coefficientAverage},
      {"AMA", 2, "", coefficientAverage},
      {"TMA", 3, "TMA", tma},
      {"SMA", 3, "SMA", sma},
      // Table 3.
      {"MAX", 2, "MAX", pairExtrema},
      {"MIN", 2, "MIN", pairExtrema},
      {"MAX6", 6, "MAX6", sixExtrema},
      {"MIN6", 6, "MIN6", sixExtrema},
      {"HHV", 2, "HHV", windowed},
      {"LLV", 2, "LLV", windowed},
      {"HHVLLV", 4, "HHVLLV", hhvllv},
      {"HHVBARS", 2, "", windowed},
      {"LLVBARS", 2, "", windowed},
      {"HOD", 2, "", windowed},
      {"LOD", 2, "", windowed},
      {"FINDHIGH", 4, "", find},
      {"FINDHIGHBARS", 4, "", find},
      {"FINDLOW", 4, "", find},
      {"FINDLOWBARS", 4, "", find},
      {"SUMBARS", 2, "", sumBars},
      {"SUMBARSX", 2, "", sumBars},
      // Table 4.
      {"REF", 2, "REF", ref},
      {"REFX", 2, "REFX", refx},
      {"SUM", 2, "SUM", windowed},
      {"COUNT", 2, "COUNT", count},
      {"BARSLASTCOUNT", 1, "BARSLASTCOUNT", mapped, functions::BARSLASTCOUNT},
      {"BARSCOUNT", 1, "BARSCOUNT", mapped, functions::BARSCOUNT},
      {"BARSLAST", 1, "BARSLAST", mapped, functions::BARSLAST},
      {"BARSLASTS", 2, "BARSLASTS", barsLastS},
      {"BARSSINCE", 1, "BARSSINCE", mapped, functions::BARSSINCE},
      {"BARSSINCEN", 2, "BARSSINCEN", windowedFromOne},
      {"BARSNEXT", 1, "BARSNEXT", mapped, functions::BARSNEXT},
      {"BACKSET", 2, "", windowedFromOne},
      {"FILTERX", 2, "", windowed},
      {"FILTER", 2, "", windowed},
      {"CONST", 1, "CONST", mapped, functions::CONST},
      {"ALIGNRIGHT", 1, "ALIGNRIGHT", mapped, functions::ALIGNRIGHT},
      {"TOPRANGE", 1, "", mapped, topRange},
      {"LOWRANGE", 1, "", mapped, lowRange},
      {"VALUEWHEN", 2, "VALUEWHEN", valueWhen},
      // Table 5.
      {"MULAR", 2, "MULAR", windowed},
      {"EXIST", 2, "", windowedFromOne},
      {"UPNDAY", 2, "", windowedFromOne},
      {"DOWNNDAY", 2, "", windowedFromOne},
      {"NDAY", 3, "NDAY", pairWindow},
      {"LONGCROSS", 3, "LONGCROSS", pairWindow},
      {"EXISTR", 3, "EXISTR", existr},
      {"LAST", 3, "LAST", last},
      {"EVERY", 2, "EVERY", every},
      // Table 6.
      {"ISVALID", 1, "ISVALID", mapped, functions::ISVALID},
      {"ISNULL", 1, "ISNULL", mapped, functions::ISNULL},
      {"AVEDEV", 2, "", statistic},
      {"DEVSQ", 2, "", statistic},
      {"STD", 2, "", statistic},
      {"STDP", 2, "", statistic},
      {"VAR", 2, "", statistic},
      {"VARP", 2, "", statistic},
      {"FORCAST", 2, "", regression},
      {"SLOPE", 2, "", regression},
      {"COVAR", 3, "", relationship},
      {"RELATE", 3, "", relationship},
      {"CROSS", 2, "CROSS", cross},
      // Table 7.
      {"ZTPRICE", 2, "", limit},
      {"DTPRICE", 2, "", limit},
      {"TFILTER", 3, "TFILTER", tfilter},
      {"TTFILTER", 5, "TTFILTER", ttfilter},
      {"SAR", 3, "", sar},
      {"SARTURN", 3, "", sar},
      {"NEWSAR", 2, "NEWSAR", sar},
      // Table 8.
      {"RAND", 1, "RAND", rand},
      {"REFDATE", 2, "REFDATE", refdate},
      {"TFILT", 5, "TFILT", tfilt},
      {"FINANCE", 1, "FINANCE", finance},
      {"SPLIT", kNoCheck, "", corporateAction},
      {"SPLITBARS", kNoCheck, "", corporateAction},
      {"DIVFACTOR", kNoCheck, "", corporateAction},
      {"COST", kNoCheck, "", chip},
      {"COSTEX", kNoCheck, "", chip},
      {"WINNER", kNoCheck, "", chip},
      {"LWINNER", kNoCheck, "", chip},
      {"PWINNER", kNoCheck, "", chip},
      {"PPART", kNoCheck, "", chip},
  };
  return table;
}

const std::unordered_map<std::string_view, const Row*>& index() {
  static const auto byName = [] {
    std::unordered_map<std::string_view, const Row*> out;
    for (const Row& row : rows()) out.emplace(row.Name, &row);
    return out;
  }();
  return byName;
}

common::Error countError(std::string_view name, int64_t arity) {
  return common::Errorf("%s expects %d %s", name, arity, arity == 1 ? "argument" : "arguments");
}

}  // namespace

common::Result<FloatSeries> call(std::string_view name, CallArgs args, int64_t maxPeriod,
                                 std::span<const int64_t> times, const ExecutionContext& execution,
                                 const Environment& env) {
  const auto& byName = index();
  const auto found = byName.find(name);
  if (found == byName.end()) return common::Fail(common::Errorf("unknown function %s", name));
  const Row& row = *found->second;
  if (row.Arity != kNoCheck && static_cast<int64_t>(args.size()) != row.Arity) {
    return common::Fail(countError(row.CountName.empty() ? name : row.CountName, row.Arity));
  }
  // The date-code rows read their first argument and ignore the rest; a call without any has
  // nothing to read.
  if (row.Arity == kNoCheck && row.Unary != nullptr && args.empty()) return common::Fail(countError(name, 1));
  return row.Fn(row, Call{name, args, maxPeriod, times, execution, env});
}

std::vector<std::string_view> handledNames() {
  std::vector<std::string_view> names;
  for (const Row& row : rows()) names.push_back(row.Name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace runtime
