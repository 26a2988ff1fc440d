// The stations of one DataHost client: their addresses, their states, which one answered
// last, and the order in which a call tries them.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace station {

// Transport words: the scheme of a normalised address in lower case.
inline constexpr std::string_view TransportTCP = "tcp";
inline constexpr std::string_view TransportHTTP = "http";
inline constexpr std::string_view TransportHTTPS = "https";

// State words. The last three are given by whoever reports a failed attempt.
inline constexpr std::string_view StateDisabled = "disabled";
inline constexpr std::string_view StateStandby = "standby";
inline constexpr std::string_view StateConnected = "connected";
inline constexpr std::string_view StateUnavailable = "unavailable";
inline constexpr std::string_view StateRequestError = "request_error";
inline constexpr std::string_view StateInvalidResponse = "invalid_response";

// ReconnectStrategy: "sticky" keeps the station that answered last at the front.
inline constexpr std::string_view StrategySticky = "sticky";

// ErrNoStation: "no enabled station available".
extern const common::Error ErrNoStation;

// Station: one configured station, copied by value out of the pool.
struct Station {
  std::string Name;
  std::string Address;  // normalised
  std::string Transport;
  bool Enabled = false;
  bool Default = false;
  std::string State = std::string(StateDisabled);
  std::chrono::nanoseconds Duration{0};  // round trip of the last success
  bool Measured = false;
  int64_t Failures = 0;  // failed attempts since the last success
};

// NormalizeAddress trims the address; a text without "://" becomes a tcp address. Fails for a
// blank address, an unparsable URL, user information, or a scheme other than tcp/http/https.
// Returns (address, transport).
[[nodiscard]] common::Result<std::pair<std::string, std::string>> NormalizeAddress(std::string_view address);

// NewStation: a disabled station with a normalised address.
[[nodiscard]] common::Result<Station> NewStation(std::string name, std::string_view address, bool isDefault);

// Pool: the stations of one client, safe for concurrent use. No lock is held while a request
// is in flight: callers take the order, make their attempts and report each outcome.
class Pool {
 public:
  explicit Pool(std::vector<Station> stations);

  std::vector<Station> Stations() const;
  // The active station (the one that succeeded last, still enabled), if any.
  std::pair<Station, bool> Active() const;
  // SetEnabled fails with "station <address> is not configured" for an unknown address.
  [[nodiscard]] common::Result<void> SetEnabled(std::string_view address, bool enabled);
  // Order: the enabled stations, the active one first, the rest in configured order.
  std::vector<Station> Order() const;
  void RecordSuccess(std::string_view address, std::chrono::nanoseconds roundTrip);
  // RecordFailure ignores failures caused by the caller's own cancellation or deadline.
  void RecordFailure(std::string_view address, std::string_view state, const common::Error& err);
  std::string_view Strategy() const { return StrategySticky; }

 private:
  int find(std::string_view address) const;

  mutable std::mutex mu_;
  std::vector<Station> stations_;
  int active_ = -1;
};

}  // namespace station
