#include "formula/compiler/shared/lexer.h"

#include <utility>

#include "common/utf8.h"
#include "formula/compiler/shared/unicode.h"

namespace shared {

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
  return "";
}

namespace {

class Lexer {
 public:
  Lexer(std::string_view source, std::string_view dialect) : dialect_(dialect) {
    runes_.reserve(source.size());
    while (!source.empty()) {
      const auto d = common::DecodeRune(source);
      runes_.push_back(d.rune);
      source.remove_prefix(static_cast<size_t>(d.width));
    }
  }

  LexResult Run() {
    LexResult out;
    out.Tokens.reserve(runes_.size() / 2 + 1);
    while (true) {
      SkipTrivia();
      const span::Position start = Position();
      if (Eof()) {
        out.Tokens.push_back(Token{TokenKind::Eof, "", {start, start}});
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
        const Token& tok = out.Tokens.back();
        if (tok.Kind == TokenKind::Invalid) {
          out.Diagnostics.push_back(
              diagnostic::Error("LEX001", "unsupported character " + tok.Lexeme, dialect_, tok.Span));
        }
      }
    }
    return out;
  }

 private:
  bool Eof() const { return index_ >= runes_.size(); }
  span::Position Position() const { return {static_cast<int64_t>(index_), line_, column_}; }
  char32_t Peek() const { return Eof() ? 0 : runes_[index_]; }
  char32_t PeekN(size_t n) const { return index_ + n < runes_.size() ? runes_[index_ + n] : 0; }

  char32_t Advance() {
    const char32_t c = runes_[index_++];
    if (c == U'\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }

  // Text of the code points from `from` up to the current index.
  std::string TextFrom(size_t from) const {
    std::string s;
    for (size_t i = from; i < index_; ++i) common::AppendRune(s, runes_[i]);
    return s;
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
  Token Name(const span::Position& start) {
    std::string upper;
    while (!Eof() && (IsLetter(Peek()) || IsDigit(Peek()) || Peek() == U'_')) {
      common::AppendRune(upper, ToUpper(Advance()));
    }
    TokenKind kind = TokenKind::Identifier;
    if (upper == "AND") {
      kind = TokenKind::And;
    } else if (upper == "OR") {
      kind = TokenKind::Or;
    } else if (upper == "NOT") {
      kind = TokenKind::Not;
    }
    return Token{kind, std::move(upper), {start, Position()}};
  }

  // number -> digits with at most one '.'; a second '.' starts the next token
  Token Number(const span::Position& start) {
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
    return Token{TokenKind::Number, TextFrom(from), {start, Position()}};
  }

  // string -> q { qq | '\' any | any but q } q, for q one of ' and "
  Token String(const span::Position& start, std::vector<diagnostic::Diagnostic>& diags) {
    const char32_t quote = Advance();
    std::string value;
    bool closed = false;
    while (!Eof()) {
      const char32_t c = Advance();
      if (c == quote) {
        if (Peek() == quote && !Eof()) {
          Advance();
          common::AppendRune(value, quote);
          continue;
        }
        closed = true;
        break;
      }
      if (c == U'\\' && !Eof()) {
        common::AppendRune(value, Advance());
        continue;
      }
      common::AppendRune(value, c);
    }
    Token tok{TokenKind::String, std::move(value), {start, Position()}};
    if (!closed) diags.push_back(diagnostic::Error("LEX002", "unterminated string", dialect_, tok.Span));
    return tok;
  }

  // Operators and punctuation; the code point after the first decides the two-character forms.
  Token Operator(const span::Position& start) {
    const size_t from = index_;
    const char32_t c = Advance();
    const char32_t next = Peek();
    auto two = [&](char32_t second) {
      if (!Eof() && next == second) {
        Advance();
        return true;
      }
      return false;
    };
    TokenKind kind = TokenKind::Invalid;
    std::string lexeme;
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
        two(U'=');
        kind = TokenKind::Equal;
        break;
      case U'!':
        if (two(U'=')) kind = TokenKind::NotEqual;
        break;
      case U'&':
        if (two(U'&')) {
          kind = TokenKind::And;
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
    if (lexeme.empty()) lexeme = TextFrom(from);
    return Token{kind, std::move(lexeme), {start, Position()}};
  }

  std::string_view dialect_;
  std::vector<char32_t> runes_;
  size_t index_ = 0;
  int64_t line_ = 1;
  int64_t column_ = 1;
};

}  // namespace

LexResult Lex(std::string_view source, std::string_view dialect) { return Lexer(source, dialect).Run(); }

}  // namespace shared
