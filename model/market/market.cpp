/*
 * Converts a list of bars into column form and checks column data. FromBars fills Time and six
 * FloatSeries in bar order. Validate makes three passes: series lengths and finiteness, then time
 * order, then per-bar price consistency and non-negative volume and amount. It returns on the
 * first fault, so the order of the passes decides which fault is reported.
 */
#include "model/market/market.h"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "common/format.h"

namespace market {

MarketData FromBars(const std::vector<Bar>& bars) {
  // NewSeries takes int64_t and starts every entry absent. Set below marks each index present.
  const auto n = static_cast<int64_t>(bars.size());
  MarketData d;
  d.Time.resize(bars.size());
  d.Open = value::NewSeries(n);
  d.High = value::NewSeries(n);
  d.Low = value::NewSeries(n);
  d.Close = value::NewSeries(n);
  d.Volume = value::NewSeries(n);
  d.Amount = value::NewSeries(n);
  for (size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    d.Time[i] = b.Time;
    d.Open.Set(i, b.Open);
    d.High.Set(i, b.High);
    d.Low.Set(i, b.Low);
    d.Close.Set(i, b.Close);
    d.Volume.Set(i, b.Volume);
    d.Amount.Set(i, b.Amount);
  }
  return d;
}

common::Result<void> Validate(const MarketData& d) {
  const size_t n = d.Time.size();
  const std::array<std::pair<std::string_view, const value::FloatSeries*>, 6> series = {{
      {"open", &d.Open},
      {"high", &d.High},
      {"low", &d.Low},
      {"close", &d.Close},
      {"volume", &d.Volume},
      {"amount", &d.Amount},
  }};
  for (const auto& [name, s] : series) {
    // Lengths are checked before any indexing, so the later loops can index every series up to n.
    if (s->Values.size() != n || s->Valid.size() != n) {
      return common::Fail(common::Errorf("%s length does not match time", name));
    }
    for (size_t i = 0; i < n; ++i) {
      // Only flagged entries must be finite; an absent entry may hold NaN or infinity.
      if (s->Valid[i] != 0 && !std::isfinite(s->Values[i])) {
        return common::Fail(common::Errorf("%s[%d] must be finite when valid", name, i));
      }
    }
  }

  for (size_t i = 1; i < n; ++i) {
    if (d.Time[i] <= d.Time[i - 1]) {
      return common::Fail(common::Errorf("time must be strictly increasing at index %d", i));
    }
  }

  for (size_t i = 0; i < n; ++i) {
    // A bar missing any of its four prices is skipped entirely, including its volume and amount
    // checks.
    if (!d.Open.Present(i) || !d.High.Present(i) || !d.Low.Present(i) || !d.Close.Present(i)) continue;
    const double open = d.Open.Values[i], high = d.High.Values[i], low = d.Low.Values[i], close = d.Close.Values[i];
    // Together these require low <= open, close <= high, with equality allowed. For example, open
    // 11, high 11, low 9, close 9 passes.
    if (low > high || open > high || close > high || low > open || low > close) {
      return common::Fail(common::Errorf("OHLC values are inconsistent at index %d", i));
    }
    // -0.0 < 0 is false, so a negative zero volume passes.
    if (d.Volume.Present(i) && d.Volume.Values[i] < 0) {
      return common::Fail(common::Errorf("volume[%d] must be non-negative", i));
    }
    if (d.Amount.Present(i) && d.Amount.Values[i] < 0) {
      return common::Fail(common::Errorf("amount[%d] must be non-negative", i));
    }
  }
  return {};
}

}  // namespace market
