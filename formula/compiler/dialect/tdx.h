// The "tdx" dialect front end.
#pragma once

#include "formula/compiler/dialect/frontend.h"

namespace dialect::tdx {

inline constexpr std::string_view kName = "tdx";
using Frontend = SharedFrontend<kName>;

}  // namespace dialect::tdx
