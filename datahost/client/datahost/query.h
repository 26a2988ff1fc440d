// Caller-input errors of the market-data client and the canonical form of security codes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace datahost {

// QueryError marks a caller's input error: its text is the text of Err, and Err stays in the
// chain. The actions answer it as a bad request.
struct QueryError : common::ErrorDetail {
  explicit QueryError(common::Error err) : Err(std::move(err)) {}
  common::Error Err;
};

// queryError wraps an input error in a QueryError.
common::Error queryError(common::Error err);

// NormalizeSecurity gives the canonical code, a lower-case market word and the code
// ("sh600000"), from forms such as "600000", "600000.SH", "SH_600000" or "zjIF2406".
[[nodiscard]] common::Result<std::string> NormalizeSecurity(std::string_view text);

// isSecurityCode: six digits, or letters followed by digits.
bool isSecurityCode(std::string_view code);

// Market word to the representative index of its breadth.
std::string_view breadthRepresentative(std::string_view market);

// chinaMarketOffsetSeconds: the fixed zone "CST" of market dates, 8 hours east of UTC.
inline constexpr int chinaMarketOffsetSeconds = 8 * 3600;
inline constexpr std::string_view chinaMarketZoneName = "CST";

}  // namespace datahost
