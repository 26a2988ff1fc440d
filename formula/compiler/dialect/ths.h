// The "ths" dialect front end.
#pragma once

#include "formula/compiler/dialect/frontend.h"

namespace dialect::ths {

inline constexpr std::string_view kName = "ths";
using Frontend = SharedFrontend<kName>;

}  // namespace dialect::ths
