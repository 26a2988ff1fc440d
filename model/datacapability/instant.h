// Instant: a point in time together with the zone offset it was observed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/json_writer.h"

namespace datacapability {

struct Instant {
  // Nanoseconds since the Unix epoch; the zero value (the epoch itself, offset 0) means "not
  // set", which also matches the upstream wires that send 0 for "no time".
  std::chrono::sys_time<std::chrono::nanoseconds> Time{};
  // Seconds east of UTC in which the instant is shown.
  int32_t OffsetSeconds = 0;

  bool IsZero() const { return Time.time_since_epoch().count() == 0 && OffsetSeconds == 0; }
  friend bool operator==(const Instant&, const Instant&) = default;
};

// FromUnix gives the instant `seconds` after the epoch, shown in UTC.
Instant FromUnix(int64_t seconds);

// FormatRFC3339 writes "2024-03-15T09:30:00+08:00": the fraction of the second only when it is
// not zero (up to nine digits, trailing zeros dropped), "Z" for a zero offset.
std::string FormatRFC3339(const Instant& t);

// FormatLocalRFC3339: the same text for the wall-clock second `localSeconds` (counted like Unix
// seconds, already shifted by the offset) with `nanos` (0 .. 999999999) at `offsetSeconds` east
// of UTC; for instants outside the years that nanoseconds since the epoch can hold. The caller
// keeps the year within 0 .. 9999.
std::string FormatLocalRFC3339(int64_t localSeconds, int32_t nanos, int32_t offsetSeconds);

// JSON form: the RFC 3339 text.
void JsonWrite(common::json::Writer& w, const Instant& t);

}  // namespace datacapability
