// The character classes of the formula lexer, from the Unicode tables in unicode_tables.inc.
#pragma once

namespace shared {

// Letters: categories Lu, Ll, Lt, Lm and Lo (Chinese characters are letters).
bool IsLetter(char32_t c);
// Decimal digits: category Nd (full-width digits included).
bool IsDigit(char32_t c);
// White space: the White_Space property (ideographic space and no-break space included).
bool IsSpace(char32_t c);
// ToUpper applies the simple upper-case mapping; code points without one map to themselves.
char32_t ToUpper(char32_t c);

}  // namespace shared
