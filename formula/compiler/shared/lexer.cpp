/*
 * Turns formula source into tokens for the shared parser. The source is decoded once into code
 * points, so token starts and ends are code-point offsets. Each newline consumed records a line
 * start in the caller's line table, and every lexeme is interned in the caller's string store. Run
 * skips white space and comments, picks a name, number, string or operator scanner by the first
 * code point, and ends with an Eof token. Lex wraps LexCompact with a store and table of its own
 * and expands each token into owned text and a full span.
 */
#include "formula/compiler/shared/lexer.h"

#include <limits>
#include <new>
#include <utility>

#include "common/utf8.h"
#include "formula/compiler/shared/unicode.h"

namespace shared {

// Names each token kind: keywords give their upper-case spelling and punctuation gives its own
// text.
std::string_view KindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::Identifier:
      return "identifier";
    case TokenKind::And:
      return "AND";
    case TokenKind::Or:
      return "OR";
    case TokenKind::Not:
      return "NOT";
    case TokenKind::Number:
      return "number";
    case TokenKind::String:
      return "string";
    case TokenKind::Plus:
      return "+";
    case TokenKind::Minus:
      return "-";
    case TokenKind::Star:
      return "*";
    case TokenKind::Slash:
      return "/";
    case TokenKind::Percent:
      return "%";
    case TokenKind::LeftParen:
      return "(";
    case TokenKind::RightParen:
      return ")";
    case TokenKind::Comma:
      return ",";
    case TokenKind::Semicolon:
      return ";";
    case TokenKind::Colon:
      return ":";
    case TokenKind::ColonEqual:
      return ":=";
    case TokenKind::Less:
      return "<";
    case TokenKind::LessEqual:
      return "<=";
    case TokenKind::Greater:
      return ">";
    case TokenKind::GreaterEqual:
      return ">=";
    case TokenKind::NotEqual:
      return "<>";
    case TokenKind::Equal:
      return "=";
    case TokenKind::Invalid:
      return "invalid";
    case TokenKind::Eof:
      return "eof";
  }
  // Reached only for a value outside the enum.
  return "";
}

namespace {

class Lexer {
 public:
  Lexer(std::string_view source, std::string_view dialect, ast::Strings& strings, span::Lines& lines)
      : dialect_(dialect), strings_(strings), lines_(lines) {
    // Offsets are kept in 32 bits, so a source too large for them is refused as out of memory.
    // Code points never outnumber bytes, so the byte size bounds them.
    if (source.size() >= std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
    runes_.reserve(source.size());
    while (!source.empty()) {
      const auto d = common::DecodeRune(source);
      runes_.push_back(d.rune);
      source.remove_prefix(static_cast<size_t>(d.width));
    }
  }

  CompactLexResult Run() {
    CompactLexResult out;
    // The reserve guesses about one token for every two code points.
    out.Tokens.reserve(runes_.size() / 2 + 1);
    while (true) {
      SkipTrivia();
      const auto start = Offset();
      if (Eof()) {
        // The Eof token is empty and sits at the end offset, so the token list is never empty and
        // always ends with it.
        out.Tokens.push_back(CompactToken{TokenKind::Eof, start, start, strings_.Intern("")});
        break;
      }
      const char32_t c = Peek();
      if (IsLetter(c) || c == U'_') {
        out.Tokens.push_back(Name(start));
      } else if (IsDigit(c) || (c == U'.' && IsDigit(PeekN(1)))) {
        out.Tokens.push_back(Number(start));
      } else if (c == U'\'' || c == U'"') {
        out.Tokens.push_back(String(start, out.Diagnostics));
      } else {
        out.Tokens.push_back(Operator(start));
        const CompactToken& tok = out.Tokens.back();
        // Only an invalid operator is reported here; unterminated strings are reported inside
        // String.
        if (tok.Kind == TokenKind::Invalid) {
          out.Diagnostics.push_back(diagnostic::Error("LEX001", "unsupported character " + std::string(strings_[tok.Lexeme]),
                                                      dialect_, lines_.Of(tok.Start, tok.End)));
        }
      }
    }
    return out;
  }

 private:
  bool Eof() const { return index_ >= runes_.size(); }
  uint32_t Offset() const { return static_cast<uint32_t>(index_); }
  // Peek and PeekN give 0 past the end, so lookahead needs no bounds check. A real NUL in the
  // source looks the same, which is why the scanners test Eof as well.
  char32_t Peek() const { return Eof() ? 0 : runes_[index_]; }
  char32_t PeekN(size_t n) const { return index_ + n < runes_.size() ? runes_[index_ + n] : 0; }

  char32_t Advance() {
    const char32_t c = runes_[index_++];
    // The line table receives the offset just after the newline as the start of the next line.
    if (c == U'\n') lines_.StartLine(Offset());
    return c;
  }

  CompactToken Make(TokenKind kind, uint32_t start, std::string_view lexeme) {
    return CompactToken{kind, start, Offset(), strings_.Intern(lexeme)};
  }

  // Text of the code points from `from` up to the current index.
  std::string_view TextFrom(size_t from) {
    // Re-encodes the code points as UTF-8 into the shared buffer, so the returned view is valid
    // only until text_ is next reused.
    text_.clear();
    for (size_t i = from; i < index_; ++i) common::AppendRune(text_, runes_[i]);
    return text_;
  }

  // trivia -> { white space | '{' ... '}' | '//' ... end of line }
  void SkipTrivia() {
    while (!Eof()) {
      const char32_t c = Peek();
      if (IsSpace(c)) {
        Advance();
      } else if (c == U'{') {
        // Brace comments do not nest; an unclosed one runs to the end of the source.
        while (!Eof() && Advance() != U'}') {
        }
      } else if (c == U'/' && PeekN(1) == U'/') {
        while (!Eof() && Peek() != U'\n') Advance();
      } else {
        return;
      }
    }
  }

  // name -> (letter | '_') { letter | digit | '_' }
  CompactToken Name(uint32_t start) {
    text_.clear();
    // Letters are upper-cased as they are read, so 'close' and 'Close' both become CLOSE, and
    // keywords match in any case, so 'and' lexes as And.
    while (!Eof() && (IsLetter(Peek()) || IsDigit(Peek()) || Peek() == U'_')) {
      common::AppendRune(text_, ToUpper(Advance()));
    }
    TokenKind kind = TokenKind::Identifier;
    if (text_ == "AND") {
      kind = TokenKind::And;
    } else if (text_ == "OR") {
      kind = TokenKind::Or;
    } else if (text_ == "NOT") {
      kind = TokenKind::Not;
    }
    return Make(kind, start, text_);
  }

  // number -> digits with at most one '.'; a second '.' starts the next token
  CompactToken Number(uint32_t start) {
    // For "1.2.3" the scan stops at the second '.', giving 1.2; then ".3" starts a new number,
    // because a digit follows the '.'.
    const size_t from = index_;
    bool point = false;
    while (!Eof()) {
      const char32_t c = Peek();
      if (IsDigit(c)) {
        Advance();
      } else if (c == U'.' && !point) {
        point = true;
        Advance();
      } else {
        break;
      }
    }
    return Make(TokenKind::Number, start, TextFrom(from));
  }

  // string -> q { qq | '\' any | any but q } q, for q one of ' and "
  CompactToken String(uint32_t start, std::vector<diagnostic::Diagnostic>& diags) {
    // The opening quote decides the closing one, and the other kind of quote is plain text inside,
    // so "it's" holds it's.
    const char32_t quote = Advance();
    text_.clear();
    bool closed = false;
    while (!Eof()) {
      const char32_t c = Advance();
      if (c == quote) {
        // A doubled quote stands for one quote character, so 'it''s' reads as it's.
        if (Peek() == quote && !Eof()) {
          Advance();
          common::AppendRune(text_, quote);
          continue;
        }
        closed = true;
        break;
      }
      // A backslash makes the next code point literal, so \" gives a quote and \n gives the letter
      // n. A backslash at the very end of the source is kept as itself.
      if (c == U'\\' && !Eof()) {
        common::AppendRune(text_, Advance());
        continue;
      }
      common::AppendRune(text_, c);
    }
    // The token's span covers the quotes, while its lexeme is the unescaped content.
    const CompactToken tok = Make(TokenKind::String, start, text_);
    // An unclosed string still yields a String token holding everything up to the end of the
    // source, along with LEX002.
    if (!closed) {
      diags.push_back(diagnostic::Error("LEX002", "unterminated string", dialect_, lines_.Of(tok.Start, tok.End)));
    }
    return tok;
  }

  // Operators and punctuation; the code point after the first decides the two-character forms.
  CompactToken Operator(uint32_t start) {
    const size_t from = index_;
    const char32_t c = Advance();
    const char32_t next = Peek();
    // two consumes the second code point only when it matches. Eof is checked because next is also
    // 0 at the end.
    auto two = [&](char32_t second) {
      if (!Eof() && next == second) {
        Advance();
        return true;
      }
      return false;
    };
    TokenKind kind = TokenKind::Invalid;
    std::string_view lexeme;
    switch (c) {
      case U':':
        kind = two(U'=') ? TokenKind::ColonEqual : TokenKind::Colon;
        break;
      case U'<':
        if (two(U'=')) {
          kind = TokenKind::LessEqual;
        } else if (two(U'>')) {
          kind = TokenKind::NotEqual;
        } else {
          kind = TokenKind::Less;
        }
        break;
      case U'>':
        kind = two(U'=') ? TokenKind::GreaterEqual : TokenKind::Greater;
        break;
      case U'=':
        // Both '=' and '==' lex as Equal.
        two(U'=');
        kind = TokenKind::Equal;
        break;
      // A '!' on its own stays Invalid, like any code point not listed here, and so does a single
      // '&' or '|'.
      case U'!':
        if (two(U'=')) kind = TokenKind::NotEqual;
        break;
      case U'&':
        if (two(U'&')) {
          kind = TokenKind::And;
          // '&&' and '||' become And and Or with the lexemes AND and OR, the same as the keyword
          // forms.
          lexeme = "AND";
        }
        break;
      case U'|':
        if (two(U'|')) {
          kind = TokenKind::Or;
          lexeme = "OR";
        }
        break;
      case U'+':
        kind = TokenKind::Plus;
        break;
      case U'-':
        kind = TokenKind::Minus;
        break;
      case U'*':
        kind = TokenKind::Star;
        break;
      case U'/':
        kind = TokenKind::Slash;
        break;
      case U'%':
        kind = TokenKind::Percent;
        break;
      case U'(':
        kind = TokenKind::LeftParen;
        break;
      case U')':
        kind = TokenKind::RightParen;
        break;
      case U',':
        kind = TokenKind::Comma;
        break;
      case U';':
        kind = TokenKind::Semicolon;
        break;
      default:
        break;
    }
    // All other tokens take their source text as lexeme, so a NotEqual from '!=' keeps '!=' and
    // one from '<>' keeps '<>'.
    if (lexeme.empty()) lexeme = TextFrom(from);
    return Make(kind, start, lexeme);
  }

  std::string_view dialect_;
  ast::Strings& strings_;
  span::Lines& lines_;
  std::vector<char32_t> runes_;
  size_t index_ = 0;
  std::string text_;  // the lexeme being built, reused from token to token
};

}  // namespace

// Tokens hold handles into `strings` and offsets that only `lines` turns into positions, so they
// must be read through the same store and table.
CompactLexResult LexCompact(std::string_view source, std::string_view dialect, ast::Strings& strings,
                            span::Lines& lines) {
  return Lexer(source, dialect, strings, lines).Run();
}

// Copies each compact token's text out of the temporary store and resolves its span through the
// temporary table before both are dropped.
LexResult Lex(std::string_view source, std::string_view dialect) {
  ast::Strings strings;
  span::Lines lines;
  CompactLexResult compact = LexCompact(source, dialect, strings, lines);
  LexResult out;
  out.Tokens.reserve(compact.Tokens.size());
  for (const CompactToken& t : compact.Tokens) {
    out.Tokens.push_back(Token{t.Kind, std::string(strings[t.Lexeme]), lines.Of(t.Start, t.End)});
  }
  out.Diagnostics = std::move(compact.Diagnostics);
  return out;
}

}  // namespace shared
