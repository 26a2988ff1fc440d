// Instants of a payload that keep the zone they were given in: readers that take calendar
// dates from them need that zone, not just the point in time.
#pragma once

#include <string_view>
#include <utility>

#include "bridge/hostapi/hostapi.h"
#include "model/datacapability/instant.h"

namespace datafeedactions {

// zonedInstant reads `text` with parseInstant; an RFC 3339 text keeps its own offset, a
// YYYY-MM-DD date is shown in the machine's zone.
std::pair<datacapability::Instant, hostapi::Failure> zonedInstant(std::string_view text, std::string_view name);

}  // namespace datafeedactions
