// Helpers of the provider-backed routines: matching provider answers to bars and storing values.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"
#include "formula/runtime/calendar.h"
#include "model/value/series.h"

namespace runtime {

// barIndexAt: the bar whose Unix second is the answer's whole second, if any (times ascend).
std::optional<size_t> barIndexAt(std::span<const int64_t> times, const Instant& at);

// storeFinite writes a present value, or leaves the bar absent when a provider's answer (or a
// value computed from it) is NaN or infinite: a present non-finite value could not be encoded.
inline void storeFinite(value::FloatSeries& out, size_t i, double v) {
  if (std::isfinite(v)) {
    out.Set(i, v);
  } else {
    out.Clear(i);
  }
}

// requireSecurity: "<name> requires a security in execution options" for a blank security.
[[nodiscard]] common::Result<void> requireSecurity(std::string_view name, std::string_view security);

}  // namespace runtime
