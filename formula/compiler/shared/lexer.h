// The lexer shared by both formula dialects: source text to tokens, with LEX diagnostics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formula/compiler/diagnostic/diagnostic.h"
#include "formula/compiler/span/span.h"

namespace shared {

// Token kinds; KindName gives the text of each ("identifier", "AND", ":=", "eof", ...).
enum class TokenKind {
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

}  // namespace shared
