// Small text helpers shared by all components.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// IsSpace: the Unicode white-space characters (tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0 and the Zs/Zl/Zp characters).
bool IsSpace(char32_t r);

// TrimSpace drops leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// AsciiLower lower-cases the ASCII letters of `s` (schemes, host names, market and period
// words); other bytes stay as they are.
std::string AsciiLower(std::string_view s);

// AsciiLowerTrim: AsciiLower of `s` without its leading and trailing white space.
std::string AsciiLowerTrim(std::string_view s);

// CutUTF8 gives the longest prefix of `s` of at most `n` bytes that does not end inside a
// character; stray continuation bytes are no character's, and a cut may fall among them.
std::string_view CutUTF8(std::string_view s, size_t n);

// kPeerTextCap bounds how much of a peer's text (a station's or a service's error words) one
// message carries: a peer may send megabytes, and every byte would be copied into the reply.
inline constexpr size_t kPeerTextCap = 4096;

// CutPeerText gives `text` as it is when it fits `cap`; otherwise its head of whole characters
// within the cap followed by "… (N bytes in all)", N being `whole` when given (the length of the
// text as the peer sent it, when `text` was made from it) or the text's length.
std::string CutPeerText(std::string_view text, size_t whole = 0, size_t cap = kPeerTextCap);

}  // namespace common
