// Text laid out in terminal columns, where East Asian wide characters take two.
#pragma once

#include <string>
#include <string_view>

namespace credkeep {

// displayWidth measures `s` in terminal columns; an undecodable byte counts as one
// replacement character.
int displayWidth(std::string_view s);

// pad fills `s` with spaces up to `width` columns, or adds exactly one space when it is
// already that wide or wider, so that cells never touch.
std::string pad(std::string_view s, int width);

// truncate keeps `s` when it fits `width` columns; otherwise it keeps the longest run of
// whole leading characters of at most width-2 columns and appends "…".
std::string truncate(std::string_view s, int width);

}  // namespace credkeep
