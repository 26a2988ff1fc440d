/*
 * Builds FloatSeries of a given length and writes one as JSON.
 */
#include "model/value/series.h"

namespace value {

FloatSeries NewSeries(int64_t length) {
  // A negative length is clamped to 0, so -3 gives empty columns.
  const auto n = static_cast<size_t>(length < 0 ? 0 : length);
  return FloatSeries{std::vector<double>(n, 0.0), std::vector<uint8_t>(n, 0)};
}

FloatSeries Constant(int64_t length, double number) {
  const auto n = static_cast<size_t>(length < 0 ? 0 : length);
  return FloatSeries{std::vector<double>(n, number), std::vector<uint8_t>(n, 1)};
}

void JsonWrite(common::json::Writer& w, const FloatSeries& s) {
  w.BeginObject();
  w.Key("values");
  // An empty list is written as null, not [].
  if (s.Values.empty()) {
    w.Null();
  } else {
    w.Numbers(s.Values);
  }
  w.Key("valid");
  if (s.Valid.empty()) {
    w.Null();
  } else {
    w.Bools(s.Valid);
  }
  w.EndObject();
}

}  // namespace value
