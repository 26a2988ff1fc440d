/*
 * Parses an instant with parseInstant and, when the trimmed text is longer than a bare YYYY-MM-DD
 * date, replaces the machine-zone offset that localInstant gives with the offset written at the
 * end of the text.
 */
#include "datahost/client/actions/zoned.h"

#include "common/text.h"
#include "datahost/client/actions/core.h"
#include "datahost/client/datahost/calendar.h"

namespace datafeedactions {

std::pair<datacapability::Instant, hostapi::Failure> zonedInstant(std::string_view text, std::string_view name) {
  auto [at, failure] = parseInstant(text, name);
  if (!failure.OK()) return {datacapability::Instant{}, failure};
  datacapability::Instant out = datahost::localInstant(at);
  const std::string_view trimmed = common::TrimSpace(text);
  // A bare date has exactly ten characters, so it keeps the machine zone that localInstant gave
  // it.
  if (trimmed.size() > 10) {
    // parseInstant accepted it, so it ends in "Z" or "+HH:MM" / "-HH:MM".
    const std::string_view zone = trimmed.substr(trimmed.size() - 6);
    out.OffsetSeconds = 0;
    if (zone[0] == '+' || zone[0] == '-') {
      // Example: a trailing "+08:00" gives (0*10+8)*3600 + (0*10+0)*60 = 28800 seconds, and
      // "-08:00" gives -28800. A trailing "Z" skips this branch and keeps the offset of 0.
      const int32_t offset =
          ((zone[1] - '0') * 10 + (zone[2] - '0')) * 3600 + ((zone[4] - '0') * 10 + (zone[5] - '0')) * 60;
      out.OffsetSeconds = zone[0] == '-' ? -offset : offset;
    }
  }
  return {out, hostapi::Failure{}};
}

}  // namespace datafeedactions
