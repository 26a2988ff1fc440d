#include "datahost/client/actions/core.h"
#include "datahost/client/ranking/model.h"

#include <ctime>

#include "common/format.h"
#include "common/path_error.h"
#include "common/text.h"
#include "datahost/client/datahost/query.h"
#include "reference/reference/errors.h"

namespace datafeedactions {

namespace {

// The bad-query errors of the components behind the datafeed actions.
const common::Error* const kBadQueries[] = {&reference::ErrBadQuery, &ranking::ErrBadQuery, &common::ErrNotExist};

std::string joinStations(const std::vector<std::string>& stations) {
  std::string out;
  for (size_t i = 0; i < stations.size(); ++i) {
    if (i > 0) out += ',';
    out += stations[i];
  }
  return out;
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// parseRFC3339: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)".
std::optional<Instant> parseRFC3339(std::string_view s) {
  using namespace std::chrono;
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const std::string_view ys = s.substr(0, 4), mos = s.substr(5, 2), ds = s.substr(8, 2), hs = s.substr(11, 2),
                         mis = s.substr(14, 2), ss = s.substr(17, 2);
  if (!digits(ys) || !digits(mos) || !digits(ds) || !digits(hs) || !digits(mis) || !digits(ss)) return std::nullopt;
  const year_month_day date{year(number(ys)), month(static_cast<unsigned>(number(mos))),
                            day(static_cast<unsigned>(number(ds)))};
  if (!date.ok() || number(hs) > 23 || number(mis) > 59 || number(ss) > 59) return std::nullopt;
  size_t i = 19;
  int64_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t start = i;
    int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      fraction += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offsetSeconds = 0;
  const std::string_view zone = s.substr(i);
  if (zone == "Z") {
    offsetSeconds = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && digits(zone.substr(1, 2)) &&
             digits(zone.substr(4, 2))) {
    const int h = number(zone.substr(1, 2)), m = number(zone.substr(4, 2));
    if (h > 23 || m > 59) return std::nullopt;
    offsetSeconds = (h * 3600 + m * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const auto local = sys_days(date) + hours(number(hs)) + minutes(number(mis)) + seconds(number(ss));
  return Instant(local - seconds(offsetSeconds)) + nanoseconds(fraction);
}

// parseLocalDate: "YYYY-MM-DD" at midnight in the machine's zone.
std::optional<Instant> parseLocalDate(std::string_view s) {
  using namespace std::chrono;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const std::string_view ys = s.substr(0, 4), mos = s.substr(5, 2), ds = s.substr(8, 2);
  if (!digits(ys) || !digits(mos) || !digits(ds)) return std::nullopt;
  const year_month_day date{year(number(ys)), month(static_cast<unsigned>(number(mos))),
                            day(static_cast<unsigned>(number(ds)))};
  if (!date.ok()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = number(ys) - 1900;
  tm.tm_mon = number(mos) - 1;
  tm.tm_mday = number(ds);
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) {
    return std::nullopt;
  }
  return Instant(seconds(t));
}

}  // namespace

std::pair<std::shared_ptr<datahost::Client>, hostapi::Failure> datahostClient(hostapi::Engine& engine,
                                                                               const std::vector<std::string>& stations) {
  return hostapi::openRemote<datahost::Client>(
      engine, hostapi::remoteKey{"datafeed", joinStations(stations)},
      [&]() -> std::pair<std::shared_ptr<datahost::Client>, hostapi::Failure> {
        auto made = stations.empty() ? datahost::Client::NewClientFromEnv() : datahost::Client::NewClient(stations);
        if (!made) return {nullptr, hostapi::Failure{hostapi::CodeUsage, made.error().Message()}};
        return {std::move(*made), hostapi::Failure{}};
      });
}

std::pair<common::Context, std::function<void()>> datafeedContext(int64_t timeoutMs) {
  // A host's absurd limit must not overflow the deadline arithmetic.
  if (timeoutMs > maxCallTimeout.count()) timeoutMs = maxCallTimeout.count();
  return hostapi::callContext(timeoutMs, datafeedTimeout);
}

hostapi::Failure classifyDatafeed(const common::Error& err) {
  bool usage = common::As<datahost::QueryError>(err) != nullptr;
  for (const common::Error* bad : kBadQueries) usage = usage || common::Is(err, *bad);
  return hostapi::Failure{usage ? hostapi::CodeUsage : hostapi::CodeUpstream, err.Message()};
}

std::pair<Instant, hostapi::Failure> parseInstant(std::string_view value, std::string_view name) {
  const std::string_view trimmed = common::TrimSpace(value);
  if (trimmed.empty()) return {Instant{}, hostapi::Failure{hostapi::CodeUsage, "缺少 " + std::string(name)}};
  std::optional<Instant> at = parseRFC3339(trimmed);
  if (!at) at = parseLocalDate(trimmed);
  if (!at) {
    return {Instant{}, hostapi::Failure{hostapi::CodeUsage,
                                        common::Sprintf("%s 不是合法时刻 %q（要 RFC3339 或 YYYY-MM-DD）", name, trimmed)}};
  }
  // Station fields hold unsigned times: an instant before 1970 is the caller's mistake, not a
  // station's failure.
  if (at->time_since_epoch().count() < 0) {
    return {Instant{}, hostapi::Failure{hostapi::CodeUsage, common::Sprintf("%s 早于 1970-01-01：%q", name, trimmed)}};
  }
  return {*at, hostapi::Failure{}};
}

}  // namespace datafeedactions
