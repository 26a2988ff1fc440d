// Small text helpers shared by all components.
#pragma once

#include <string_view>

namespace common {

// IsSpace: the Unicode white-space characters (tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0 and the Zs/Zl/Zp characters).
bool IsSpace(char32_t r);

// TrimSpace drops leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

}  // namespace common
