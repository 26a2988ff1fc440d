/*
 * Normalises station addresses and keeps each station's state behind one mutex. Order hands
 * callers a snapshot of the enabled stations, and RecordSuccess and RecordFailure feed each
 * attempt's outcome back. active_ indexes stations_ and is -1 when none is active: a success sets
 * it, and a failure or disabling of that station clears it.
 */
#include "datahost/client/station/station.h"

#include "common/context.h"
#include "common/format.h"
#include "common/text.h"
#include "datahost/client/station/url.h"

namespace station {

const common::Error ErrNoStation("no enabled station available");

namespace {

}  // namespace

common::Result<std::pair<std::string, std::string>> NormalizeAddress(std::string_view address) {
  const std::string_view trimmed = common::TrimSpace(address);
  if (trimmed.empty()) return common::Fail("station address is required");
  if (trimmed.find("://") == std::string_view::npos) {
    return std::pair{"tcp://" + std::string(trimmed), std::string(TransportTCP)};
  }
  auto url = ParseURL(trimmed);
  if (!url) return common::Fail(common::Errorf("parse station address %q: %w", StripUserInfo(trimmed), url.error()));
  if (url->HasUserInfo) return common::Fail("station address must not carry credentials");
  std::string scheme = common::AsciiLower(url->Scheme);
  if (scheme != TransportTCP && scheme != TransportHTTP && scheme != TransportHTTPS) {
    return common::Fail(common::Errorf("unsupported station transport %q", url->Scheme));
  }
  return std::pair{std::string(trimmed), std::move(scheme)};
}

common::Result<Station> NewStation(std::string name, std::string_view address, bool isDefault) {
  auto [normalized, transport] = TR_TRY(NormalizeAddress(address));
  Station s;
  s.Name = std::move(name);
  s.Address = std::move(normalized);
  s.Transport = std::move(transport);
  s.Default = isDefault;
  return s;
}

Pool::Pool(std::vector<Station> stations) : stations_(std::move(stations)) {}

// Linear search with no lock of its own; each caller here already holds mu_. Returns -1 for an
// unknown address.
int Pool::find(std::string_view address) const {
  for (size_t i = 0; i < stations_.size(); ++i) {
    if (stations_[i].Address == address) return static_cast<int>(i);
  }
  return -1;
}

std::vector<Station> Pool::Stations() const {
  std::lock_guard lock(mu_);
  return stations_;
}

std::pair<Station, bool> Pool::Active() const {
  std::lock_guard lock(mu_);
  if (active_ < 0) return {Station{}, false};
  return {stations_[static_cast<size_t>(active_)], true};
}

common::Result<void> Pool::SetEnabled(std::string_view address, bool enabled) {
  std::lock_guard lock(mu_);
  const int i = find(address);
  if (i < 0) return common::Fail(common::Errorf("station %s is not configured", StripUserInfo(address)));
  Station& s = stations_[static_cast<size_t>(i)];
  s.Enabled = enabled;
  // Enabling moves only a disabled station to standby, so a station that failed keeps its failure
  // state. Disabling the active one clears active_ so Order no longer puts it first.
  if (enabled) {
    if (s.State == StateDisabled) s.State = StateStandby;
  } else {
    s.State = StateDisabled;
    if (active_ == i) active_ = -1;
  }
  return {};
}

std::vector<Station> Pool::Order() const {
  std::lock_guard lock(mu_);
  std::vector<Station> order;
  order.reserve(stations_.size());
  // The active station must also be enabled to lead; the loop skips it so it appears only once.
  const bool haveActive = active_ >= 0 && stations_[static_cast<size_t>(active_)].Enabled;
  if (haveActive) order.push_back(stations_[static_cast<size_t>(active_)]);
  for (size_t i = 0; i < stations_.size(); ++i) {
    if (!stations_[i].Enabled) continue;
    if (haveActive && static_cast<int>(i) == active_) continue;
    order.push_back(stations_[i]);
  }
  return order;
}

void Pool::RecordSuccess(std::string_view address, std::chrono::nanoseconds roundTrip) {
  std::lock_guard lock(mu_);
  const int i = find(address);
  // Reports for an address not in the pool are dropped.
  if (i < 0) return;
  Station& s = stations_[static_cast<size_t>(i)];
  s.State = StateConnected;
  s.Duration = roundTrip;
  s.Measured = true;
  s.Failures = 0;
  active_ = i;
}

void Pool::RecordFailure(std::string_view address, std::string_view state, const common::Error& err) {
  // An impatient caller must not mark a good station bad.
  if (common::Is(err, common::ErrCanceled) || common::Is(err, common::ErrDeadlineExceeded)) return;
  std::lock_guard lock(mu_);
  const int i = find(address);
  if (i < 0) return;
  Station& s = stations_[static_cast<size_t>(i)];
  s.State = std::string(state);
  ++s.Failures;
  // Clearing active_ sends Order back to configured order until the next success.
  if (active_ == i) active_ = -1;
}

}  // namespace station
