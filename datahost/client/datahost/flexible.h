// Numbers of station replies on the HTTP face: stations send them as JSON numbers or as texts
// holding the number, sometimes with extra double quotes around it.
#pragma once

#include <cstdint>
#include <optional>

#include "common/json_reader.h"

namespace datahost {

// The integer kinds fail on null and on an empty text; declare the field optional where a
// station may leave it out or send null.
struct flexibleInt64 {
  int64_t Value = 0;
};
struct flexibleUint64 {
  uint64_t Value = 0;
};
struct flexibleUint32 {
  uint32_t Value = 0;
};
// The float kind reads null and an empty text as 0.
struct flexibleFloat64 {
  double Value = 0;
};

common::Result<void> JsonRead(simdjson::dom::element el, flexibleInt64& out);
common::Result<void> JsonRead(simdjson::dom::element el, flexibleUint64& out);
common::Result<void> JsonRead(simdjson::dom::element el, flexibleUint32& out);
common::Result<void> JsonRead(simdjson::dom::element el, flexibleFloat64& out);

// precisionOf: a reply's price precision as sent, absent when the reply left it out.
inline std::optional<uint32_t> precisionOf(const std::optional<flexibleUint32>& pdp) {
  if (!pdp) return std::nullopt;
  return pdp->Value;
}

}  // namespace datahost
