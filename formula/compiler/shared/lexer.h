// The lexer shared by both formula dialects: source text to tokens, with LEX diagnostics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formula/compiler/ast/ast.h"
#include "formula/compiler/diagnostic/diagnostic.h"
#include "formula/compiler/span/span.h"

namespace shared {

// Token kinds; KindName gives the text of each ("identifier", "AND", ":=", "eof", ...).
enum class TokenKind : uint8_t {
  Identifier,
  And,
  Or,
  Not,
  Number,
  String,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  LeftParen,
  RightParen,
  Comma,
  Semicolon,
  Colon,
  ColonEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  NotEqual,  // "<>" or "!="
  Equal,     // "=" or "=="
  Invalid,
  Eof,
};

std::string_view KindName(TokenKind kind);

struct Token {
  TokenKind Kind = TokenKind::Eof;
  // Identifiers: the name in upper case; AND/OR/NOT: that word; numbers and operators: the
  // source text; strings: the value without quotes, escapes resolved; eof: empty.
  std::string Lexeme;
  span::Span Span;
};

struct LexResult {
  std::vector<Token> Tokens;  // always ends with exactly one Eof token
  std::vector<diagnostic::Diagnostic> Diagnostics;
};

// Lex turns `source` into tokens. It never stops early: an unsupported character becomes an
// Invalid token with "LEX001", an unclosed string a String token with "LEX002". Bytes that are
// not valid UTF-8 count as one U+FFFD each.
LexResult Lex(std::string_view source, std::string_view dialect);

// CompactToken is a token as the parser keeps it, 16 bytes: its span as code-point offsets
// (widened by the source's line table) and its lexeme interned.
struct CompactToken {
  TokenKind Kind = TokenKind::Eof;
  uint32_t Start = 0;
  uint32_t End = 0;
  uint32_t Lexeme = 0;  // id in the strings the tokens were lexed into
};

struct CompactLexResult {
  std::vector<CompactToken> Tokens;  // always ends with exactly one Eof token
  std::vector<diagnostic::Diagnostic> Diagnostics;
};

// LexCompact is Lex with compact tokens: lexemes are interned into `strings` and the start of
// every line is recorded in `lines`. Sources reach it through JSON frames, which cannot carry
// 4 GiB; a longer source, whose offsets would not fit 32 bits, fails with std::bad_alloc like
// any other input too big to hold.
CompactLexResult LexCompact(std::string_view source, std::string_view dialect, ast::Strings& strings,
                            span::Lines& lines);

}  // namespace shared
