/*
 * Binary-searches the ascending bar seconds for an answer's exact second, and refuses a blank
 * security with an error that names the routine.
 */
#include "formula/runtime/bars.h"

#include <algorithm>

#include "common/format.h"
#include "common/text.h"

namespace runtime {

std::optional<size_t> barIndexAt(std::span<const int64_t> times, const Instant& at) {
  const int64_t second = at.Seconds;
  const auto it = std::lower_bound(times.begin(), times.end(), second);
  // An answer between two bars, or after the last one, lands on a non-matching position or on the
  // end, so it gets no bar.
  if (it == times.end() || *it != second) return std::nullopt;
  return static_cast<size_t>(it - times.begin());
}

common::Result<void> requireSecurity(std::string_view name, std::string_view security) {
  if (common::TrimSpace(security).empty()) {
    return common::Fail(common::Errorf("%s requires a security in execution options", name));
  }
  return {};
}

}  // namespace runtime
