/*
 * Evaluates the calls that read text literals or combine a per-bar window with a provider's
 * answers. Each entry point checks that its data capability is configured and reads its arguments.
 * It then sends one query covering every bar (for boards, one query per bar) and builds a series
 * of scope.Length bars that starts with every bar absent. Answers are placed on bars through
 * barIndexAt, so an answer for which no bar is found is dropped. Any failed argument, window or
 * provider call ends the whole call with that error.
 */
#include "formula/runtime/datastring.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/text.h"
#include "formula/runtime/arguments.h"
#include "formula/runtime/bars.h"
#include "formula/runtime/calendar.h"
#include "formula/runtime/capability.h"
#include "model/datacapability/error.h"

namespace runtime {

using value::FloatSeries;

namespace {

// stringArgument k (from 1): a string literal whose text is not blank, used as written.
common::Result<std::string> stringArgument(const ir::Expr& call, size_t k) {
  // The argument must exist, be non-null, be a String node and not be blank after TrimSpace; the
  // text is returned untrimmed, so surrounding spaces reach the provider as written.
  if (call.Args.size() < k || call.Args[k - 1] == nullptr || call.Args[k - 1]->Kind != ir::ExprKind::String ||
      common::TrimSpace(call.Args[k - 1]->Text).empty()) {
    return common::Fail(common::Errorf("%s argument %d must be a non-empty string literal", call.Name, k));
  }
  return std::string(call.Args[k - 1]->Text);
}

// seriesArgument k (from 1), evaluated over the run.
common::Result<Operand> seriesArgument(const ir::Expr& call, size_t k, const Scope& scope) {
  // Arguments count from 1, so argument k sits at Args[k - 1]; a short list fails here instead of
  // reading past the end.
  if (call.Args.size() < k) return common::Fail(common::Errorf("%s is missing argument %d", call.Name, k));
  return eval(call.Args[k - 1], scope);
}

common::Result<int64_t> constantArgument(const ir::Expr& call, size_t k, const Scope& scope, std::string_view label) {
  // The argument is evaluated first, so its own errors come back before constantInteger judges it;
  // label names the argument in that check's error.
  const Operand arg = TR_TRY(seriesArgument(call, k, scope));
  return constantInteger(*arg, label);
}

// matchAnswers: each answer's value on the bar of its whole second; a later answer for the same
// second wins. Non-finite answers leave their bar absent.
FloatSeries matchAnswers(const std::vector<datacapability::TimedValue>& answers, const Scope& scope) {
  // Bars without an answer stay absent, and an answer for which barIndexAt finds no bar is
  // ignored.
  FloatSeries out = value::NewSeries(scope.Length);
  for (const auto& answer : answers) {
    if (auto bar = barIndexAt(scope.Times, answer.Time)) storeFinite(out, *bar, answer.Value);
  }
  return out;
}

common::Result<FloatSeries> calcStockIndex(const ir::Expr& call, const Scope& scope) {
  const auto& provider = scope.Execution.DataCapabilities.CrossSecurityIndicator;
  // The capability is tested before any argument, so an unconfigured provider is reported even
  // when the arguments are also wrong.
  if (!provider)
    return common::Fail(
        datacapability::NewError("DC-CROSS-SECURITY-INDICATOR", std::string(call.Name), std::string(kNotConfigured)));
  std::string security = TR_TRY(stringArgument(call, 1));
  std::string formula = TR_TRY(stringArgument(call, 2));
  // The output number must be a constant integer and is sent as its decimal text, e.g. 2 becomes
  // "2".
  const int64_t output = TR_TRY(constantArgument(call, 3, scope, "CALCSTOCKINDEX output"));
  datacapability::IndicatorQuery query;
  query.Security = std::move(security);
  query.Period = scope.Execution.Period;
  query.FormulaID = std::move(formula);
  query.Output = std::to_string(output);
  // One query carries the instants of every bar, so the provider is asked once per call.
  query.Times = barInstants(scope.Times);
  const auto answers = TR_TRY(provider->Indicator(scope.Execution.Context, query));
  return matchAnswers(answers, scope);
}

// boardStatistic: INSUM's statistic over the members' values; nullopt leaves the bar absent.
common::Result<std::optional<double>> boardStatistic(const std::vector<double>& values, int64_t mode) {
  // An empty list is answered before the mode is checked, so a bad mode fails only on bars where
  // some member has a value.
  if (values.empty()) return std::optional<double>();
  if (mode < 0 || mode > 5) return common::Fail(common::Error("INSUM mode must be between 0 and 5"));
  double sum = 0;
  size_t highest = 0;
  size_t lowest = 0;
  // The strict comparisons keep the first position of a tie: for {5, 1, 1} lowest stays at index
  // 1, and mode 5 returns 2.
  for (size_t i = 0; i < values.size(); ++i) {
    sum += values[i];
    if (values[i] > values[highest]) highest = i;
    if (values[i] < values[lowest]) lowest = i;
  }
  switch (mode) {
    case 0:
      return std::optional<double>(sum);
    case 1:
      return std::optional<double>(sum / static_cast<double>(values.size()));
    case 2:
      return std::optional<double>(values[highest]);
    case 3:
      return std::optional<double>(values[lowest]);
    case 4:
      // Modes 4 and 5 give the 1-based position within values, which holds only members that had a
      // value, not the position in the snapshot.
      return std::optional<double>(static_cast<double>(highest + 1));
    default:
      return std::optional<double>(static_cast<double>(lowest + 1));
  }
}

common::Result<FloatSeries> board(const ir::Expr& call, const Scope& scope) {
  const auto& provider = scope.Execution.DataCapabilities.Boards;
  if (!provider)
    return common::Fail(datacapability::NewError("DC-BOARD-SNAPSHOT", std::string(call.Name), std::string(kNotConfigured)));
  const bool count = call.Name == "BLOCKSETNUM";
  datacapability::BoardQuery query;
  query.BoardID = TR_TRY(stringArgument(call, 1));
  // Any name other than INSUM keeps mode 0, the sum, and sets neither a formula nor an output on
  // the query.
  int64_t mode = 0;
  if (call.Name == "INSUM") {
    query.FormulaID = TR_TRY(stringArgument(call, 2));
    query.Output = TR_TRY(constantArgument(call, 3, scope, "INSUM output"));
    mode = TR_TRY(constantArgument(call, 4, scope, "INSUM mode"));
  }
  FloatSeries out = value::NewSeries(scope.Length);
  std::vector<double> values;
  for (size_t i = 0; i < scope.Times.size(); ++i) {
    // The board is fetched as of each bar's instant, one provider call per bar.
    query.AsOf = barInstant(scope.Times[i]);
    const auto snapshot = TR_TRY(provider->Board(scope.Execution.Context, query));
    if (count) {
      // Distinct securities are counted: blank codes are skipped and ASCII capitals folded, so
      // sh600000 and SH600000 count once; surrounding spaces are not removed from the key.
      std::set<std::string> members;
      for (const auto& member : snapshot.Members) {
        if (common::TrimSpace(member.Security).empty()) continue;
        std::string key = member.Security;
        for (char& ch : key) {
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        members.insert(std::move(key));
      }
      // The count is set on every bar, so an empty board gives 0 rather than an absent bar.
      out.Set(i, static_cast<double>(members.size()));
      continue;
    }
    values.clear();
    for (const auto& member : snapshot.Members) {
      // Members without a value are left out of the statistic, the mean's divisor included.
      if (member.Value) values.push_back(*member.Value);
    }
    const auto statistic = TR_TRY(boardStatistic(values, mode));
    if (statistic) storeFinite(out, i, *statistic);
  }
  return out;
}

// window: the per-bar window N of BETA and IVOLAT.
common::Result<int64_t> window(const FloatSeries& windows, size_t bar, const Scope& scope) {
  // The window value at the bar must be an integer bounded by 2 and scope.MaxPeriod; the lower
  // bound guarantees at least two returns, which IVOLAT's n - 1 divisor needs.
  return integerAt(windows, static_cast<int64_t>(bar), 2, scope.MaxPeriod, false);
}

common::Result<FloatSeries> beta(const ir::Expr& call, const Scope& scope) {
  const Operand windows = TR_TRY(seriesArgument(call, 1, scope));
  const auto& provider = scope.Execution.DataCapabilities.CrossSecurityIndicator;
  if (!provider)
    return common::Fail(datacapability::NewError("DC-CROSS-SECURITY-INDICATOR", "BETA", std::string(kNotConfigured)));
  const auto closeEntry = scope.Env.find("CLOSE");
  // CLOSE must already be in the environment; without it the whole call fails.
  if (closeEntry == scope.Env.end()) return common::Fail(common::Error("BETA requires current-security CLOSE"));
  const FloatSeries& close = *closeEntry->second;
  datacapability::IndicatorQuery query;
  query.Security = scope.Execution.Security;
  query.Period = scope.Execution.Period;
  query.FormulaID = "CORRESPONDING-INDEX";
  query.Output = "CLOSE";
  query.Times = barInstants(scope.Times);
  const auto answers = TR_TRY(provider->Indicator(scope.Execution.Context, query));
  const FloatSeries index = matchAnswers(answers, scope);

  FloatSeries out = value::NewSeries(scope.Length);
  std::vector<double> own;
  std::vector<double> market;
  for (size_t i = 0; i < scope.Times.size(); ++i) {
    // The window is read on every bar before any skip, so a bad window value fails the call even
    // on bars that would produce nothing.
    const int64_t n = TR_TRY(window(*windows, i, scope));
    // A window of n returns needs bars i+1-n through i and each one's predecessor, so it fits only
    // when n <= i; with BETA(2), bars 0 and 1 stay absent and bar 2 uses the returns at bars 1 and
    // 2.
    if (n > static_cast<int64_t>(i)) continue;
    own.clear();
    market.clear();
    bool usable = true;
    for (size_t b = i + 1 - static_cast<size_t>(n); b <= i && usable; ++b) {
      // Both series must be present at each bar and its predecessor, with positive predecessors so
      // the ratio is defined; one gap leaves bar i absent.
      usable = close.Present(b - 1) && close.Present(b) && index.Present(b - 1) && index.Present(b) &&
               close.Values[b - 1] > 0 && index.Values[b - 1] > 0;
      if (!usable) break;
      // Simple returns: closes 10.5 then 11.5 give 11.5 / 10.5 - 1.
      own.push_back(close.Values[b] / close.Values[b - 1] - 1);
      market.push_back(index.Values[b] / index.Values[b - 1] - 1);
    }
    if (!usable) continue;
    double ownMean = 0;
    double marketMean = 0;
    for (size_t k = 0; k < own.size(); ++k) {
      ownMean += own[k];
      marketMean += market[k];
    }
    ownMean /= static_cast<double>(own.size());
    marketMean /= static_cast<double>(market.size());
    double covariance = 0;
    double variance = 0;
    for (size_t k = 0; k < own.size(); ++k) {
      // Covariance and variance are plain sums, since a shared divisor cancels in the ratio; a
      // flat index gives zero variance and leaves the bar absent.
      covariance += (own[k] - ownMean) * (market[k] - marketMean);
      variance += (market[k] - marketMean) * (market[k] - marketMean);
    }
    if (variance > 0) storeFinite(out, i, covariance / variance);
  }
  return out;
}

common::Result<FloatSeries> ivolat(const ir::Expr& call, const Scope& scope) {
  const Operand windows = TR_TRY(seriesArgument(call, 1, scope));
  const auto& provider = scope.Execution.DataCapabilities.OptionVolatility;
  if (!provider)
    return common::Fail(datacapability::NewError("DC-OPTION-VOLATILITY", "IVOLAT", std::string(kNotConfigured)));
  const Operand modes = TR_TRY(seriesArgument(call, 2, scope));
  // Every bar's mode is checked to be 0 or 1 before the provider is asked, so an out-of-range mode
  // on any bar fails with no query made.
  std::vector<int64_t> mode(scope.Times.size());
  bool requireImplied = false;
  for (size_t k = 0; k < mode.size(); ++k) {
    mode[k] = TR_TRY(integerAt(*modes, static_cast<int64_t>(k), 0, 1, false));
    requireImplied = requireImplied || mode[k] == 1;
  }
  datacapability::OptionVolatilityQuery query;
  query.OptionSecurity = scope.Execution.Security;
  query.Period = scope.Execution.Period;
  query.RequireImplied = requireImplied;
  query.Times = barInstants(scope.Times);
  const auto points = TR_TRY(provider->QueryOptionVolatility(scope.Execution.Context, query));
  // The point of each bar (a later point for the same second wins).
  std::vector<const datacapability::OptionVolatilityPoint*> atBar(scope.Times.size(), nullptr);
  for (const auto& point : points) {
    // Points with no matching bar are dropped; the pointers stay valid because points is not
    // changed afterwards.
    if (auto bar = barIndexAt(scope.Times, point.Time)) atBar[*bar] = &point;
  }

  constexpr double kAnnualisation = 15.874507866387544;  // sqrt(252)
  FloatSeries out = value::NewSeries(scope.Length);
  std::vector<double> returns;
  for (size_t i = 0; i < scope.Times.size(); ++i) {
    // As in BETA, the window is read before any skip, so it is validated on every bar.
    const int64_t n = TR_TRY(window(*windows, i, scope));
    if (atBar[i] == nullptr) continue;
    // Mode 1 takes the implied volatility as given and ignores the window, so it can be present
    // from bar 0; a point without one leaves the bar absent.
    if (mode[i] == 1) {
      if (atBar[i]->ImpliedVolatility) storeFinite(out, i, *atBar[i]->ImpliedVolatility);
      continue;
    }
    if (n > static_cast<int64_t>(i)) continue;
    returns.clear();
    bool usable = true;
    for (size_t b = i + 1 - static_cast<size_t>(n); b <= i; ++b) {
      const auto* before = atBar[b - 1];
      const auto* now = atBar[b];
      // The negated comparisons also reject NaN closes; any missing point or non-positive close in
      // the window leaves the bar absent.
      if (before == nullptr || now == nullptr || !(before->UnderlyingClose > 0) || !(now->UnderlyingClose > 0)) {
        usable = false;
        break;
      }
      returns.push_back(std::log(now->UnderlyingClose / before->UnderlyingClose));
    }
    if (!usable) continue;
    double mean = 0;
    for (double r : returns) mean += r;
    mean /= static_cast<double>(returns.size());
    double squares = 0;
    for (double r : returns) squares += (r - mean) * (r - mean);
    // Sample standard deviation of the log returns (divisor n - 1), annualised: closes 10, 11, 10
    // with n = 2 give returns ln 1.1 and ln(10/11) with mean 0, so the result is kAnnualisation
    // times the square root of their summed squares.
    storeFinite(out, i, kAnnualisation * std::sqrt(squares / static_cast<double>(returns.size() - 1)));
  }
  return out;
}

}  // namespace

common::Result<FloatSeries> evalDataStringCall(const ir::Expr& call, const Scope& scope) {
  // Every name other than CALCSTOCKINDEX takes the board path, which tells BLOCKSETNUM and INSUM
  // apart itself.
  if (call.Name == "CALCSTOCKINDEX") return calcStockIndex(call, scope);
  return board(call, scope);
}

common::Result<FloatSeries> evalMarketStatisticCall(const ir::Expr& call, const Scope& scope) {
  // Every name other than BETA is served as IVOLAT.
  if (call.Name == "BETA") return beta(call, scope);
  return ivolat(call, scope);
}

}  // namespace runtime
