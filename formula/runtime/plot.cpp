/*
 * Writes a Plot as one JSON object: the fixed keys first, then each set optional series in a fixed
 * order, then text when it is not empty, and the style last.
 */
#include "formula/runtime/plot.h"

namespace plot {

void JsonWrite(common::json::Writer& w, const Plot& p) {
  w.BeginObject();
  w.Key("id");
  w.String(p.ID);
  w.Key("name");
  w.String(p.Name);
  w.Key("kind");
  w.String(p.Kind);
  w.Key("pane");
  w.String(p.Pane);
  w.Key("time");
  if (p.Time.empty()) {
    w.Null();
  } else {
    common::json::WriteValue(w, p.Time);
  }
  w.Key("series");
  common::json::WriteValue(w, p.Series);
  // Pairing each key with a pointer lets one loop skip unset series while keeping their keys in
  // field order.
  const std::pair<std::string_view, const std::optional<value::FloatSeries>*> optional[] = {
      {"condition", &p.Condition}, {"baseSeries", &p.BaseSeries}, {"width", &p.Width},
      {"empty", &p.Empty},         {"iconType", &p.IconType},
  };
  for (const auto& [key, series] : optional) {
    if (!series->has_value()) continue;
    w.Key(key);
    common::json::WriteValue(w, **series);
  }
  if (!p.Text.empty()) {
    w.Key("text");
    w.String(p.Text);
  }
  w.Key("style");
  common::json::WriteValue(w, p.Style);
  w.EndObject();
}

}  // namespace plot
