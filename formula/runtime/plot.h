// Plot records: every line, histogram and drawing a formula run produces, as the host receives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "model/value/series.h"

namespace plot {

// Kind: "line", "histogram", "stickline", "icon" or "text".
using Kind = std::string;

inline constexpr std::string_view kLine = "line";
inline constexpr std::string_view kHistogram = "histogram";
inline constexpr std::string_view kStickLine = "stickline";
inline constexpr std::string_view kIcon = "icon";
inline constexpr std::string_view kText = "text";

// Style: how a plot is drawn; every key is left out when empty, 0 or false.
struct Style {
  std::string Color;  // "#rrggbb", lower case
  double LineWidth = 0;
  bool DrawAbove = false;
  std::string ColumnStyle;  // "colorstick" or "volstick"

  friend bool operator==(const Style&, const Style&) = default;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("color", &Style::Color, kOmitEmpty), Field("lineWidth", &Style::LineWidth, kOmitEmpty),
                      Field("drawAbove", &Style::DrawAbove, kOmitEmpty),
                      Field("columnStyle", &Style::ColumnStyle, kOmitEmpty)};
  }
};

// Plot: one output or drawing of a run. Every series and the time list are the plot's own
// copies, so nothing done to the run's environment afterwards reaches it.
struct Plot {
  std::string ID;    // the statement's name
  std::string Name;  // the statement's name for outputs, the function's for drawings
  plot::Kind Kind;
  std::string Pane;
  std::vector<int64_t> Time;
  value::FloatSeries Series;
  std::optional<value::FloatSeries> Condition;
  std::optional<value::FloatSeries> BaseSeries;
  std::optional<value::FloatSeries> Width;
  std::optional<value::FloatSeries> Empty;
  std::optional<value::FloatSeries> IconType;
  std::string Text;
  plot::Style Style;
};

// JSON form: keys in field order; "time" is null when empty; the optional series only when
// set; "text" only when not empty; "style" always.
void JsonWrite(common::json::Writer& w, const Plot& p);

}  // namespace plot
