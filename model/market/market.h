// Bars and column-wise market data, with the conversion between them and the validation that
// the evaluator runs before anything else.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"
#include "model/value/series.h"

namespace market {

// Bar is one bar of a security; Time is in Unix seconds.
struct Bar {
  int64_t Time = 0;
  double Open = 0;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Volume = 0;
  double Amount = 0;

  // Numeric equality on all seven fields (so a NaN field never compares equal).
  friend bool operator==(const Bar&, const Bar&) = default;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("time", &Bar::Time),    Field("open", &Bar::Open),   Field("high", &Bar::High),
                      Field("low", &Bar::Low),      Field("close", &Bar::Close), Field("volume", &Bar::Volume),
                      Field("amount", &Bar::Amount)};
  }
};

// MarketData holds the bars of one run column by column; its bar count is the length of Time.
struct MarketData {
  std::vector<int64_t> Time;  // Unix seconds
  value::FloatSeries Open;
  value::FloatSeries High;
  value::FloatSeries Low;
  value::FloatSeries Close;
  value::FloatSeries Volume;
  value::FloatSeries Amount;
};

// FromBars copies the bars into columns in list order, marking every value present (even a NaN:
// Validate is the one place that refuses it). It checks nothing and cannot fail.
MarketData FromBars(const std::vector<Bar>& bars);

// Validate checks, in this order, that every series is as long as Time and holds only finite
// present values, that times strictly increase, and that on bars with all four prices present
// the prices are consistent and volume and amount are not negative. It reports the first fault.
[[nodiscard]] common::Result<void> Validate(const MarketData& data);

}  // namespace market
