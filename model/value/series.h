// FloatSeries: one value per bar with a presence flag per bar, laid out as two flat columns.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/json_writer.h"

namespace value {

struct FloatSeries {
  std::vector<double> Values;
  std::vector<uint8_t> Valid;  // 1 present, 0 absent; bytes, not bits, for speed

  int64_t Len() const { return static_cast<int64_t>(Values.size()); }
  FloatSeries Clone() const { return *this; }

  // Present reports the one presence rule of the engine: flag set and value finite.
  bool Present(size_t i) const { return Valid[i] != 0 && std::isfinite(Values[i]); }

  // Set writes a present value; Clear makes the entry absent with value 0.
  void Set(size_t i, double v) {
    Values[i] = v;
    Valid[i] = 1;
  }
  void Clear(size_t i) {
    Values[i] = 0;
    Valid[i] = 0;
  }
};

// NewSeries: `length` absent entries, each value 0.
FloatSeries NewSeries(int64_t length);
// Constant: `length` present entries holding `number` (not checked for finiteness).
FloatSeries Constant(int64_t length, double number);

// JSON form {"values":[...],"valid":[...]}: an empty series writes both lists as null.
void JsonWrite(common::json::Writer& w, const FloatSeries& s);

}  // namespace value
