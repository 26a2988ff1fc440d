/*
 * Fills per-bar series for corporate-action and chip functions from two optional provider
 * capabilities. Each entry point checks its provider and the security, turns bar times into
 * instants, asks the provider at most once, then walks the bars, leaving a bar absent unless a
 * value is stored. Corporate actions count at a bar once their ex-date is not after it; chip bars
 * are matched to bars by time, checked by checkLots, then reduced by the named rule.
 */
#include "formula/runtime/providers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/format.h"
#include "formula/runtime/arguments.h"
#include "formula/runtime/bars.h"
#include "model/datacapability/error.h"

namespace runtime {

using datacapability::ChipBar;
using datacapability::ChipLot;
using datacapability::CorporateAction;
using value::FloatSeries;

namespace {

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// argAt: argument k, or an empty series (every bar of it missing) when the call has fewer.
const FloatSeries& argAt(std::span<const FloatSeries> args, size_t k) {
  static const FloatSeries kMissing;
  return k < args.size() ? args[k] : kMissing;
}

// presentAt: bar i of an argument that may be shorter than the run (a missing argument).
bool presentAt(const FloatSeries& series, size_t i) { return i < series.Values.size() && series.Present(i); }

// matchesType: stock dividends for type 0, cash dividends for 1, either for 2.
bool matchesType(const CorporateAction& action, int64_t type) {
  const bool stock = action.Type == "stock-dividend";
  const bool cash = action.Type == "cash-dividend";
  // Any type other than 0 or 1 takes both kinds; callers read the type as an integer from 0 to 2.
  return type == 0 ? stock : type == 1 ? cash : (stock || cash);
}

// Fills bar i of SPLIT or SPLITBARS from the nth latest visible action of the wanted type,
// counting back from the last match in answer order.
common::Result<void> splitBar(std::string_view name, std::span<const FloatSeries> args,
                              const std::vector<CorporateAction>& actions, const std::vector<Instant>& instants,
                              size_t i, FloatSeries& out) {
  const auto bar = static_cast<int64_t>(i);
  const int64_t nth = TR_TRY(integerAt(argAt(args, 0), bar, 0, kMaxInt64, false));
  const int64_t type = TR_TRY(integerAt(argAt(args, 1), bar, 0, 2, false));
  const auto visible = [&](const CorporateAction& a) { return !a.ExDate.After(instants[i]); };
  int64_t count = 0;
  for (const auto& a : actions) count += (visible(a) && matchesType(a, type)) ? 1 : 0;
  // Example: with three matches and nth 0 the second loop selects match index 2; nth 3 or more
  // leaves the bar absent, so selected is never null below.
  if (nth >= count) return {};
  // The nth latest match in answer order is match number count-1-nth from the front.
  const CorporateAction* selected = nullptr;
  int64_t seen = 0;
  for (const auto& a : actions) {
    if (!visible(a) || !matchesType(a, type)) continue;
    if (seen++ == count - 1 - nth) {
      selected = &a;
      break;
    }
  }
  if (name == "SPLIT") {
    const double r = selected->StockDividendRatio;
    // Type 0 turns the ratio r into r/(1+r), so 0.25 gives 0.2; types 1 and 2 give the cash
    // amount, which is the stock dividend's own CashDividend when type 2 picks one.
    storeFinite(out, i, type == 0 ? r / (1 + r) : selected->CashDividend);
    return {};
  }
  // SPLITBARS: bars from the first bar at or after the ex-date to this one.
  const auto first = std::lower_bound(instants.begin(), instants.begin() + static_cast<ptrdiff_t>(i) + 1,
                                      selected->ExDate,
                                      [](const Instant& at, const Instant& exDate) { return at.Before(exDate); });
  // first is the earliest of bars 0..i not before the ex-date, found by binary search over
  // ascending instants, and is at most i because the action is visible; an ex-date at bar 1 seen
  // from bar 3 gives 2.
  out.Set(i, static_cast<double>(static_cast<ptrdiff_t>(i) - (first - instants.begin())));
  return {};
}

}  // namespace

common::Result<FloatSeries> corporateActionSeries(std::string_view name, std::span<const FloatSeries> args,
                                                  std::span<const int64_t> times, const ExecutionContext& execution) {
  const auto& provider = execution.DataCapabilities.CorporateActions;
  if (!provider) {
    return common::Fail(datacapability::NewError("DC-CORPORATE-ACTION", std::string(name), "provider not configured"));
  }
  TR_TRY(requireSecurity(name, execution.Security));
  const size_t n = times.size();
  FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  // Zero bars return before the provider is asked; front() and back() below need one instant.
  if (n == 0) return out;
  const std::vector<Instant> instants = barInstants(times);
  const std::vector<CorporateAction> actions = TR_TRY(provider->QueryCorporateActions(
      execution.Context, {.Security = execution.Security, .From = instants.front(), .Through = instants.back()}));

  if (name == "DIVFACTOR") {
    for (size_t i = 0; i < n; ++i) {
      double factor = 1;
      for (const auto& a : actions) {
        // A zero factor is skipped instead of zeroing the product; each bar multiplies the factors
        // of every action visible by then.
        if (!a.ExDate.After(instants[i]) && a.AdjustmentFactor != 0) factor *= a.AdjustmentFactor;
      }
      storeFinite(out, i, factor);
    }
  } else if (name == "SPLIT" || name == "SPLITBARS") {
    for (size_t i = 0; i < n; ++i) TR_TRY(splitBar(name, args, actions, instants, i, out));
  }
  return out;
}

namespace {

// checkLots applies the rules every chip bar must pass before any function's own rule.
common::Result<double> checkLots(std::string_view name, const ChipBar& chip, size_t bar) {
  // Each lot needs a finite non-negative weight, a finite positive price and an acquisition time
  // not after the chip bar; the first bad lot fails with its index. The summed weight must be
  // above zero.
  double total = 0;
  for (size_t k = 0; k < chip.Lots.size(); ++k) {
    const ChipLot& lot = chip.Lots[k];
    const bool weightOK = std::isfinite(lot.Weight) && lot.Weight >= 0;
    const bool priceOK = std::isfinite(lot.Price) && lot.Price > 0;
    if (!weightOK || !priceOK || lot.AcquiredAt.After(chip.Time)) {
      return common::Fail(common::Errorf("%s chip lot %d at bar %d is invalid", name, k, bar));
    }
    total += lot.Weight;
  }
  if (!(total > 0)) {
    return common::Fail(common::Errorf("%s chip distribution at bar %d has zero total weight", name, bar));
  }
  return total;
}

// costAt: the cheapest price at which the cumulative weight reaches percent of the total.
double costAt(const std::vector<ChipLot>& lots, double total, double percent, std::vector<ChipLot>& sorted) {
  // Sorting a scratch copy reuses its storage across bars. Example: weights 1 at 10 and 3 at 12
  // total 4; 25 percent targets 1, reached at 10, while 26 percent targets 1.04, reached at 12.
  sorted.assign(lots.begin(), lots.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const ChipLot& a, const ChipLot& b) { return a.Price < b.Price; });
  const double target = total * percent / 100;
  double sum = 0;
  for (const ChipLot& lot : sorted) {
    sum += lot.Weight;
    if (sum >= target) return lot.Price;
  }
  return sorted.back().Price;  // rounding kept the sum below the target
}

// winnerShare: the weight priced at or below `price` over the weight of the selected lots.
template <class Selected>
void storeWinner(FloatSeries& out, size_t i, const std::vector<ChipLot>& lots, double price, Selected selected) {
  // Only selected lots count in either sum; with none selected, or only zero weights, the bar
  // stays absent.
  double all = 0;
  double below = 0;
  for (const ChipLot& lot : lots) {
    if (!selected(lot)) continue;
    all += lot.Weight;
    if (lot.Price <= price) below += lot.Weight;
  }
  if (all > 0) storeFinite(out, i, below / all);
}

}  // namespace

common::Result<FloatSeries> chipSeries(std::string_view name, std::span<const FloatSeries> args,
                                       std::span<const int64_t> times, const ExecutionContext& execution) {
  const auto& provider = execution.DataCapabilities.ChipDistribution;
  if (!provider) {
    return common::Fail(datacapability::NewError("DC-CHIP-DISTRIBUTION", std::string(name), "provider not configured"));
  }
  TR_TRY(requireSecurity(name, execution.Security));
  const size_t n = times.size();
  const std::vector<Instant> instants = barInstants(times);
  const std::vector<ChipBar> answer =
      TR_TRY(provider->ChipInputs(execution.Context, {.Security = execution.Security, .Times = instants}));

  std::vector<const ChipBar*> chips(n, nullptr);
  for (const ChipBar& chip : answer) {
    if (auto i = barIndexAt(times, chip.Time)) chips[*i] = &chip;  // a later answer wins
  }

  FloatSeries out = value::NewSeries(static_cast<int64_t>(n));
  std::vector<ChipLot> scratch;
  for (size_t i = 0; i < n; ++i) {
    // Bars without a chip bar or without lots stay absent and are not checked.
    if (chips[i] == nullptr || chips[i]->Lots.empty()) continue;
    const std::vector<ChipLot>& lots = chips[i]->Lots;
    const double total = TR_TRY(checkLots(name, *chips[i], i));
    const auto bar = static_cast<int64_t>(i);

    if (name == "COST") {
      const FloatSeries& percent = argAt(args, 0);
      // A missing percent is an error here, not an absent bar, on any bar that has lots.
      if (!presentAt(percent, i) || percent.Values[i] < 0 || percent.Values[i] > 100) {
        return common::Fail(common::Errorf("COST percentile at bar %d must be within [0,100]", i));
      }
      out.Set(i, costAt(lots, total, percent.Values[i], scratch));
    } else if (name == "COSTEX") {
      const FloatSeries& a = argAt(args, 0);
      const FloatSeries& b = argAt(args, 1);
      // COSTEX instead skips bars with a missing bound; the bounds may come in either order, and
      // the result is the weight-averaged price of lots inside the closed range.
      if (!presentAt(a, i) || !presentAt(b, i)) continue;
      const double lo = std::min(a.Values[i], b.Values[i]);
      const double hi = std::max(a.Values[i], b.Values[i]);
      double weighted = 0;
      double weight = 0;
      for (const ChipLot& lot : lots) {
        if (lot.Price < lo || lot.Price > hi) continue;
        weighted += lot.Price * lot.Weight;
        weight += lot.Weight;
      }
      if (weight > 0) storeFinite(out, i, weighted / weight);
    } else if (name == "PPART" || name == "LWINNER" || name == "PWINNER") {
      const int64_t back = TR_TRY(integerAt(argAt(args, 0), bar, 0, kMaxInt64, false));
      // A look-back reaching before bar 0 leaves this bar absent; otherwise the cutoff is the
      // instant back bars earlier.
      if (back > bar) continue;
      const Instant& cutoff = instants[i - static_cast<size_t>(back)];
      if (name == "PPART") {
        double held = 0;
        for (const ChipLot& lot : lots) held += !lot.AcquiredAt.After(cutoff) ? lot.Weight : 0;
        storeFinite(out, i, held / total);
        continue;
      }
      const FloatSeries& price = argAt(args, 1);
      if (!presentAt(price, i)) continue;
      if (name == "LWINNER") {
        // LWINNER weighs only lots acquired at or after the cutoff, PWINNER only those at or
        // before it; a lot at the cutoff counts for both.
        storeWinner(out, i, lots, price.Values[i], [&](const ChipLot& lot) { return !lot.AcquiredAt.Before(cutoff); });
      } else {
        storeWinner(out, i, lots, price.Values[i], [&](const ChipLot& lot) { return !lot.AcquiredAt.After(cutoff); });
      }
    } else if (name == "WINNER") {
      const FloatSeries& price = argAt(args, 0);
      if (!presentAt(price, i)) continue;
      storeWinner(out, i, lots, price.Values[i], [](const ChipLot&) { return true; });
    }
  }
  return out;
}

}  // namespace runtime
