#include "formula/compiler/shared/parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "formula/compiler/shared/lexer.h"

namespace shared {
namespace {

using ast::ExprKind;
using ast::ExprPtr;

// Binary operator precedence by token kind (-1: not a binary operator). All are left-associative.
constexpr auto kPrecedence = [] {
  std::array<int, static_cast<size_t>(TokenKind::Eof) + 1> table{};
  table.fill(-1);
  auto set = [&](TokenKind k, int p) { table[static_cast<size_t>(k)] = p; };
  set(TokenKind::Or, 1);
  set(TokenKind::And, 2);
  for (TokenKind k : {TokenKind::Equal, TokenKind::NotEqual, TokenKind::Less, TokenKind::LessEqual,
                      TokenKind::Greater, TokenKind::GreaterEqual}) {
    set(k, 5);
  }
  set(TokenKind::Plus, 10);
  set(TokenKind::Minus, 10);
  set(TokenKind::Star, 20);
  set(TokenKind::Slash, 20);
  set(TokenKind::Percent, 20);
  return table;
}();

int BinaryPrecedence(TokenKind kind) { return kPrecedence[static_cast<size_t>(kind)]; }

bool IsUnaryOperator(TokenKind kind) {
  return kind == TokenKind::Plus || kind == TokenKind::Minus || kind == TokenKind::Not;
}

// ConvertNumber reads a number lexeme (digits with at most one point). Nothing is returned for
// digits other than ASCII ones and for values beyond the largest finite double; a value too
// small to represent becomes 0.
std::optional<double> ConvertNumber(std::string_view text) {
  if (!std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) return std::nullopt;
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike. With no exponent syntax, a literal whose
    // integer part has a non-zero digit is at least 1 and so overflowed; any other underflowed.
    const std::string_view integer = text.substr(0, text.find('.'));
    if (std::ranges::any_of(integer, [](char c) { return c != '0'; })) return std::nullopt;
    return 0.0;
  }
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

class Parser {
 public:
  Parser(LexResult lexed, std::string_view dialect)
      : tokens_(std::move(lexed.Tokens)), dialect_(dialect), diags_(std::move(lexed.Diagnostics)) {}

  // program -> { statement }
  ParseResult Run() {
    ParseResult out;
    out.Program.Dialect = std::string(dialect_);
    while (!At(TokenKind::Eof)) {
      const size_t before = index_;
      if (auto stmt = Statement()) out.Program.Statements.push_back(std::move(*stmt));
      // Every failing path consumes a token; this only guards against a loop.
      if (index_ == before && !At(TokenKind::Eof)) Advance();
    }
    out.Diagnostics = std::move(diags_);
    return out;
  }

 private:
  // One suspended level of the expression parser. The parser keeps these on a heap stack
  // instead of the call stack, so that nesting depth is bounded only by memory.
  struct Frame {
    enum class Kind {
      Expression,  // expr at a minimum precedence: left operand, then binary operators
      Call,        // a call waiting for its next argument
      Paren,       // a parenthesised expression waiting for its inner expression
    };
    Kind kind = Kind::Expression;
    int minPrecedence = 0;
    size_t prefixBegin = 0;  // unary prefix tokens in front of the left operand
    size_t prefixEnd = 0;
    bool haveLeft = false;
    ExprPtr node;      // Expression: the left operand; Call: the call node
    size_t token = 0;  // Expression: the pending binary operator; Paren: the "("
  };

  const Token& Current() const { return tokens_[index_]; }
  bool At(TokenKind kind) const { return Current().Kind == kind; }
  const Token& Peek(size_t n) const { return tokens_[std::min(index_ + n, tokens_.size() - 1)]; }

  // Advance returns the current token and moves on; the final eof token is never passed.
  const Token& Advance() {
    const Token& tok = tokens_[index_];
    if (tok.Kind != TokenKind::Eof) ++index_;
    return tok;
  }

  bool Match(TokenKind kind) {
    if (!At(kind)) return false;
    Advance();
    return true;
  }

  // Expect consumes a token of `kind`, or reports `code` at the current token and consumes nothing.
  const Token* Expect(TokenKind kind, std::string_view code, std::string_view message) {
    if (At(kind)) return &Advance();
    ErrorAt(code, message, Current().Span);
    return nullptr;
  }

  void ErrorAt(std::string_view code, std::string_view message, const span::Span& where) {
    diags_.push_back(diagnostic::Error(code, std::string(message), dialect_, where));
  }

  // Sync skips past the next ";", stopping at eof.
  void Sync() {
    while (!At(TokenKind::Eof)) {
      if (Advance().Kind == TokenKind::Semicolon) return;
    }
  }

  // statement -> NAME (':=' | ':') expr [modifiers] ';'  |  call [modifiers] ';'
  std::optional<ast::Statement> Statement() {
    const Token& first = Current();
    if (At(TokenKind::Identifier) && Peek(1).Kind == TokenKind::LeftParen) return BareCall();
    const Token* name = Expect(TokenKind::Identifier, "PAR001", "expected statement name");
    if (name == nullptr) {
      Sync();
      return std::nullopt;
    }
    ast::StatementKind kind;
    if (Match(TokenKind::ColonEqual)) {
      kind = ast::StatementKind::Assign;
    } else if (Match(TokenKind::Colon)) {
      kind = ast::StatementKind::Output;
    } else {
      ErrorAt("PAR002", "expected := for assignment or : for visible output", Current().Span);
      Sync();
      return std::nullopt;
    }
    ExprPtr expr = Expression(0);
    if (!expr) {
      Sync();
      return std::nullopt;
    }
    ast::Statement stmt;
    stmt.Kind = kind;
    stmt.Name = name->Lexeme;
    stmt.Expr = std::move(expr);
    if (kind == ast::StatementKind::Output) stmt.Modifiers = Modifiers();
    return Close(std::move(stmt), first);
  }

  // bare call -> NAME '(' [args] ')' [modifiers] ';'   (an output named "$DRAW_<offset>")
  std::optional<ast::Statement> BareCall() {
    const Token& first = Current();
    ExprPtr expr = Expression(0);
    if (expr->Kind != ExprKind::Call) {
      // A call with an operator behind it is an expression without a name; dropping it
      // silently would leave the user's line out of the program unnoticed.
      ErrorAt("PAR001", "expected statement name", expr->Span);
      Sync();
      return std::nullopt;
    }
    ast::Statement stmt;
    stmt.Kind = ast::StatementKind::Output;
    stmt.Name = "$DRAW_" + std::to_string(first.Span.Start.Offset);
    stmt.Expr = std::move(expr);
    stmt.Modifiers = Modifiers();
    return Close(std::move(stmt), first);
  }

  // Close expects the ";" and sets the statement's span, which ends at the ";" when there is
  // one and at the end of the expression otherwise.
  ast::Statement Close(ast::Statement stmt, const Token& first) {
    const Token* semi = Expect(TokenKind::Semicolon, "PAR005", "expected ; after statement");
    stmt.Span = {first.Span.Start, semi != nullptr ? semi->Span.End : stmt.Expr->Span.End};
    return stmt;
  }

  // modifiers -> { ',' NAME [ '(' [expr {',' expr}] ')' ] }
  std::vector<ast::Modifier> Modifiers() {
    std::vector<ast::Modifier> mods;
    while (Match(TokenKind::Comma)) {
      const Token* name = Expect(TokenKind::Identifier, "PAR003", "expected output modifier");
      if (name == nullptr) break;
      ast::Modifier mod;
      mod.Name = name->Lexeme;
      mod.Span = name->Span;
      if (Match(TokenKind::LeftParen)) {
        if (!At(TokenKind::RightParen)) {
          do {
            if (ExprPtr arg = Expression(0)) mod.Args.push_back(std::move(arg));
          } while (Match(TokenKind::Comma));
        }
        if (const Token* close = Expect(TokenKind::RightParen, "PAR004", "expected ) after modifier arguments")) {
          mod.Span.End = close->Span.End;
        }
      }
      mods.push_back(std::move(mod));
    }
    return mods;
  }

  static ExprPtr Node(ExprKind kind, const span::Span& where) { return std::make_unique<ast::Expr>(kind, where); }

  // call -> NAME '(' [expr {',' expr}] ')': the closing ")" widens the call's span.
  void CloseCall(ast::Expr& call) {
    if (const Token* close = Expect(TokenKind::RightParen, "PAR007", "expected ) after function arguments")) {
      call.Span.End = close->Span.End;
    }
  }

  // expr    -> unary { binop expr' }     (precedence climbing; expr' at one above binop's level)
  // unary   -> ('+' | '-' | NOT) unary | primary
  // primary -> NUMBER | STRING | NAME | call | '(' expr ')'
  //
  // Written as a loop over an explicit stack of frames; each frame is one suspended call of the
  // recursive form above, and `value` carries a finished operand back to the frame below.
  ExprPtr Expression(int minPrecedence) {
    const size_t base = frames_.size();
    frames_.push_back(Frame{.minPrecedence = minPrecedence});
    bool enter = true;  // the top frame is an Expression frame that has not read its operand yet
    ExprPtr value;
    while (true) {
      if (enter) {
        enter = false;
        frames_.back().prefixBegin = index_;
        while (IsUnaryOperator(Current().Kind)) Advance();
        frames_.back().prefixEnd = index_;
        const Token& tok = Current();
        switch (tok.Kind) {
          case TokenKind::Number: {
            Advance();
            value = Node(ExprKind::Number, tok.Span);
            if (auto number = ConvertNumber(tok.Lexeme)) {
              value->Number = *number;
            } else {
              ErrorAt("PAR006", "invalid number", tok.Span);
            }
            break;
          }
          case TokenKind::String:
            Advance();
            value = Node(ExprKind::String, tok.Span);
            value->Text = tok.Lexeme;
            break;
          case TokenKind::Identifier:
            Advance();
            if (Match(TokenKind::LeftParen)) {
              value = Node(ExprKind::Call, tok.Span);
              value->Name = tok.Lexeme;
              if (At(TokenKind::RightParen)) {
                CloseCall(*value);
                break;
              }
              frames_.push_back(Frame{.kind = Frame::Kind::Call, .node = std::move(value)});
              frames_.push_back(Frame{.minPrecedence = 0});
              enter = true;
              continue;
            }
            value = Node(ExprKind::Name, tok.Span);
            value->Name = tok.Lexeme;
            break;
          case TokenKind::LeftParen:
            frames_.push_back(Frame{.kind = Frame::Kind::Paren, .token = index_});
            Advance();
            frames_.push_back(Frame{.minPrecedence = 0});
            enter = true;
            continue;
          default:
            ErrorAt("PAR009", "expected expression", tok.Span);
            value = nullptr;
            break;
        }
      }

      // Hand `value` to the frame on top.
      Frame& f = frames_.back();
      std::optional<ExprPtr> finished;
      switch (f.kind) {
        case Frame::Kind::Call:
          if (value) f.node->Args.push_back(std::move(value));
          if (Match(TokenKind::Comma)) {
            frames_.push_back(Frame{.minPrecedence = 0});
            enter = true;
            continue;
          }
          CloseCall(*f.node);
          value = std::move(f.node);
          frames_.pop_back();
          continue;
        case Frame::Kind::Paren: {
          const Token* close = Expect(TokenKind::RightParen, "PAR008", "expected ) after expression");
          if (value && close != nullptr) value->Span = {tokens_[f.token].Span.Start, close->Span.End};
          frames_.pop_back();
          continue;
        }
        case Frame::Kind::Expression:
          if (!f.haveLeft) {
            if (!value) {
              finished = nullptr;  // no operand: no expression, prefixes and all
            } else {
              for (size_t i = f.prefixEnd; i-- > f.prefixBegin;) {
                const Token& op = tokens_[i];
                ExprPtr unary = Node(ExprKind::Unary, span::Merge(op.Span, value->Span));
                unary->Op = op.Lexeme;
                unary->Right = std::move(value);
                value = std::move(unary);
              }
              f.node = std::move(value);
              f.haveLeft = true;
            }
          } else if (!value) {
            finished = std::move(f.node);  // the right side reported its error; drop the operator
          } else {
            ExprPtr binary = Node(ExprKind::Binary, span::Merge(f.node->Span, value->Span));
            binary->Op = tokens_[f.token].Lexeme;
            binary->Left = std::move(f.node);
            binary->Right = std::move(value);
            f.node = std::move(binary);
          }
          if (!finished) {
            const int precedence = BinaryPrecedence(Current().Kind);
            if (precedence < 0 || precedence < f.minPrecedence) {
              finished = std::move(f.node);
            } else {
              f.token = index_;
              Advance();
              frames_.push_back(Frame{.minPrecedence = precedence + 1});
              enter = true;
              continue;
            }
          }
          break;
      }
      frames_.pop_back();
      if (frames_.size() == base) return std::move(*finished);
      value = std::move(*finished);
    }
  }

  std::vector<Token> tokens_;
  size_t index_ = 0;
  std::string_view dialect_;
  std::vector<diagnostic::Diagnostic> diags_;
  std::vector<Frame> frames_;
};

}  // namespace

ParseResult Parse(std::string_view source, std::string_view dialect) {
  return Parser(Lex(source, dialect), dialect).Run();
}

}  // namespace shared
