// Texts of a JSON document that the reader takes other than they are written: bytes that are
// not UTF-8 and escaped surrogates without a pair, both read as U+FFFD. Whoever must carry a
// text unchanged has to refuse those instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vault {

// ReadChanged: `raw` holds a text that the reader takes changed.
bool ReadChanged(std::string_view raw);

// ChangedPaths: where in the JSON document `raw` each text lies that the reader takes changed,
// as the keys from the top down to it (array positions as decimal numbers), each key as the
// reader has it. The path of a key that is itself changed ends with that key. Empty when the
// reader does not accept `raw`.
std::vector<std::vector<std::string>> ChangedPaths(std::string_view raw);

}  // namespace vault
