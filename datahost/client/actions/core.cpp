/*
 * Holds the helpers the datafeed actions share. It opens station clients through
 * hostapi::openRemote, keyed by "datafeed" and the joined station list, and builds a call context
 * with a capped timeout. It sorts errors into usage or upstream failures, and parses instants
 * given as RFC3339 or a local date between 1970 and 9999.
 */
#include "datahost/client/actions/core.h"
#include "datahost/client/ranking/model.h"

#include "common/format.h"
#include "common/path_error.h"
#include "common/text.h"
#include "datahost/client/datahost/query.h"
#include "reference/reference/errors.h"

namespace datafeedactions {

namespace {

// The bad-query errors of the components behind the datafeed actions.
const common::Error* const kBadQueries[] = {&reference::ErrBadQuery, &ranking::ErrBadQuery, &common::ErrNotExist};

// For example, {"a","b"} gives "a,b", and an empty list gives "", so every environment-built
// client shares one key.
std::string joinStations(const std::vector<std::string>& stations) {
  std::string out;
  for (size_t i = 0; i < stations.size(); ++i) {
    if (i > 0) out += ',';
    out += stations[i];
  }
  return out;
}

// parseLocalDate: "YYYY-MM-DD" at midnight in the machine's zone.
common::Result<common::Instant> parseLocalDate(std::string_view s) {
  auto malformed = [] { return common::Fail(common::ErrInstantSyntax); };
  // Only the shape is checked here. "2024-02-30" passes this step and the digit loop, but
  // ValidDate then rejects it.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return malformed();
  int fields[3] = {0, 0, 0};
  const std::string_view parts[3] = {s.substr(0, 4), s.substr(5, 2), s.substr(8, 2)};
  for (int i = 0; i < 3; ++i) {
    for (char c : parts[i]) {
      if (c < '0' || c > '9') return malformed();
      fields[i] = fields[i] * 10 + (c - '0');
    }
  }
  if (!common::ValidDate(fields[0], fields[1], fields[2])) return malformed();
  return common::LocalInstant(fields[0], fields[1], fields[2], 0, 0, 0);
}

}  // namespace

std::pair<std::shared_ptr<datahost::Client>, hostapi::Failure> datahostClient(hostapi::Engine& engine,
                                                                               const std::vector<std::string>& stations) {
  // Equal lists in the same order give the same key. The same stations in another order give a
  // different key.
  return hostapi::openRemote<datahost::Client>(
      engine, hostapi::remoteKey{"datafeed", joinStations(stations)},
      [&]() -> std::pair<std::shared_ptr<datahost::Client>, hostapi::Failure> {
        auto made = stations.empty() ? datahost::Client::NewClientFromEnv() : datahost::Client::NewClient(stations);
        // A list that cannot make a client is the caller's mistake, so it is reported as a usage
        // failure.
        if (!made) return {nullptr, hostapi::Failure{hostapi::CodeUsage, made.error().Message()}};
        return {std::move(*made), hostapi::Failure{}};
      });
}

std::pair<common::Context, std::function<void()>> datafeedContext(int64_t timeoutMs) {
  // A host's absurd limit must not overflow the deadline arithmetic.
  if (timeoutMs > maxCallTimeout.count()) timeoutMs = maxCallTimeout.count();
  // Only the upper end is capped here; what callContext makes of the value and of datafeedTimeout
  // is decided there.
  return hostapi::callContext(timeoutMs, datafeedTimeout);
}

hostapi::Failure classifyDatafeed(const common::Error& err) {
  // A QueryError, or any error matching one of the listed bad-query errors, is usage. Everything
  // else is upstream.
  bool usage = common::As<datahost::QueryError>(err) != nullptr;
  for (const common::Error* bad : kBadQueries) usage = usage || common::Is(err, *bad);
  return hostapi::Failure{usage ? hostapi::CodeUsage : hostapi::CodeUpstream, err.Message()};
}

std::pair<common::Instant, hostapi::Failure> parseInstant(std::string_view value, std::string_view name) {
  const auto refuse = [](std::string message) {
    return std::pair{common::Instant{}, hostapi::Failure{hostapi::CodeUsage, std::move(message)}};
  };
  const std::string_view trimmed = common::TrimSpace(value);
  if (trimmed.empty()) return refuse("缺少 " + std::string(name));
  auto at = common::ParseRFC3339(trimmed);
  // Only a syntax failure gets the local-date retry. A range error is kept for the bound checks
  // below.
  if (!at && common::Is(at.error(), common::ErrInstantSyntax)) at = parseLocalDate(trimmed);
  if (!at && !common::Is(at.error(), common::ErrInstantRange)) {
    return refuse(common::Sprintf("%s 不是合法时刻 %q（要 RFC3339 或 YYYY-MM-DD）", name, trimmed));
  }
  // A text past the last instant can only be dated 9999; one before the first, 0000 or 0001.
  if (at ? at->Seconds > common::kLastInstantSecond : trimmed.starts_with("9999")) {
    return refuse(common::Sprintf("%s 晚于 9999-12-31T23:59:59Z：%q", name, trimmed));
  }
  // Station fields hold unsigned times: an instant before 1970 is the caller's mistake, not a
  // station's failure.
  if (!at || at->Seconds < 0) return refuse(common::Sprintf("%s 早于 1970-01-01：%q", name, trimmed));
  return {*at, hostapi::Failure{}};
}

}  // namespace datafeedactions
