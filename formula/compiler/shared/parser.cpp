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
  Parser(std::string_view source, std::string_view dialect) : dialect_(dialect) {
    CompactLexResult lexed = LexCompact(source, dialect, tree_.Texts(), tree_.Lines());
    tokens_ = std::move(lexed.Tokens);
    diags_ = std::move(lexed.Diagnostics);
  }

  // program -> { statement }
  ParseResult Run() {
    tree_.Dialect = std::string(dialect_);
    while (!At(TokenKind::Eof)) {
      const size_t before = index_;
      if (auto stmt = Statement()) tree_.Statements.push_back(std::move(*stmt));
      // Every failing path consumes a token; this only guards against a loop.
      if (index_ == before && !At(TokenKind::Eof)) Advance();
    }
    ParseResult out;
    out.Program = std::move(tree_);
    out.Diagnostics = std::move(diags_);
    return out;
  }

 private:
  using NodeId = ast::NodeId;
  static constexpr NodeId kNone = ast::kNoNode;

  // One suspended level of the expression parser. The parser keeps these on a heap stack
  // instead of the call stack, so that nesting depth is bounded only by memory.
  struct Frame {
    enum class Kind : uint8_t {
      Expression,  // expr at a minimum precedence: left operand, then binary operators
      Call,        // a call waiting for its next argument
      Paren,       // a parenthesised expression waiting for its inner expression
    };
    Kind kind = Kind::Expression;
    bool haveLeft = false;
    int minPrecedence = 0;
    uint32_t prefixBegin = 0;  // unary prefix tokens in front of the left operand
    uint32_t prefixEnd = 0;
    NodeId node = kNone;  // Expression: the left operand; Call: the call node
    uint32_t token = 0;   // Expression: the pending binary operator; Paren: the "("
    uint32_t argBase = 0;  // Call: where its arguments start on the argument stack
  };

  const CompactToken& Current() const { return tokens_[index_]; }
  bool At(TokenKind kind) const { return Current().Kind == kind; }
  const CompactToken& Peek(size_t n) const { return tokens_[std::min(index_ + n, tokens_.size() - 1)]; }
  std::string_view LexemeOf(const CompactToken& tok) const { return tree_.Texts()[tok.Lexeme]; }
  span::Span SpanOf(const CompactToken& tok) const { return tree_.Lines().Of(tok.Start, tok.End); }

  // Advance returns the current token and moves on; the final eof token is never passed.
  const CompactToken& Advance() {
    const CompactToken& tok = tokens_[index_];
    if (tok.Kind != TokenKind::Eof) ++index_;
    return tok;
  }

  bool Match(TokenKind kind) {
    if (!At(kind)) return false;
    Advance();
    return true;
  }

  // Expect consumes a token of `kind`, or reports `code` at the current token and consumes nothing.
  const CompactToken* Expect(TokenKind kind, std::string_view code, std::string_view message) {
    if (At(kind)) return &Advance();
    ErrorAt(code, message, SpanOf(Current()));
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
    const CompactToken& first = Current();
    if (At(TokenKind::Identifier) && Peek(1).Kind == TokenKind::LeftParen) return BareCall();
    const CompactToken* name = Expect(TokenKind::Identifier, "PAR001", "expected statement name");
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
      ErrorAt("PAR002", "expected := for assignment or : for visible output", SpanOf(Current()));
      Sync();
      return std::nullopt;
    }
    const NodeId expr = Expression(0);
    if (expr == kNone) {
      Sync();
      return std::nullopt;
    }
    ast::Statement stmt;
    stmt.Kind = kind;
    stmt.Name = LexemeOf(*name);
    stmt.Expr = expr;
    if (kind == ast::StatementKind::Output) stmt.Modifiers = Modifiers();
    return Close(std::move(stmt), first);
  }

  // bare call -> NAME '(' [args] ')' [modifiers] ';'   (an output named "$DRAW_<offset>")
  std::optional<ast::Statement> BareCall() {
    const CompactToken& first = Current();
    const NodeId expr = Expression(0);
    if (tree_.Get(expr).Kind != ExprKind::Call) {
      // A call with an operator behind it is an expression without a name; dropping it
      // silently would leave the user's line out of the program unnoticed.
      ErrorAt("PAR001", "expected statement name", tree_.At(expr).Span());
      Sync();
      return std::nullopt;
    }
    ast::Statement stmt;
    stmt.Kind = ast::StatementKind::Output;
    stmt.Name = "$DRAW_" + std::to_string(first.Start);
    stmt.Expr = expr;
    stmt.Modifiers = Modifiers();
    return Close(std::move(stmt), first);
  }

  // Close expects the ";" and sets the statement's span, which ends at the ";" when there is
  // one and at the end of the expression otherwise.
  ast::Statement Close(ast::Statement stmt, const CompactToken& first) {
    const CompactToken* semi = Expect(TokenKind::Semicolon, "PAR005", "expected ; after statement");
    stmt.Span = tree_.Lines().Of(first.Start, semi != nullptr ? semi->End : tree_.Get(stmt.Expr).End);
    return stmt;
  }

  // modifiers -> { ',' NAME [ '(' [expr {',' expr}] ')' ] }
  std::vector<ast::Modifier> Modifiers() {
    std::vector<ast::Modifier> mods;
    while (Match(TokenKind::Comma)) {
      const CompactToken* name = Expect(TokenKind::Identifier, "PAR003", "expected output modifier");
      if (name == nullptr) break;
      ast::Modifier mod;
      mod.Name = LexemeOf(*name);
      uint32_t end = name->End;
      if (Match(TokenKind::LeftParen)) {
        if (!At(TokenKind::RightParen)) {
          do {
            if (const NodeId arg = Expression(0); arg != kNone) mod.Args.push_back(arg);
          } while (Match(TokenKind::Comma));
        }
        if (const CompactToken* close =
                Expect(TokenKind::RightParen, "PAR004", "expected ) after modifier arguments")) {
          end = close->End;
        }
      }
      mod.Span = tree_.Lines().Of(name->Start, end);
      mods.push_back(std::move(mod));
    }
    return mods;
  }

  NodeId Node(ExprKind kind, uint32_t start, uint32_t end) { return tree_.NewNode(kind, start, end); }

  // call -> NAME '(' [expr {',' expr}] ')': the closing ")" widens the call's span.
  void CloseCall(NodeId call, uint32_t argBase) {
    tree_.SetArgs(call, std::span<const NodeId>(args_).subspan(argBase));
    args_.resize(argBase);
    if (const CompactToken* close =
            Expect(TokenKind::RightParen, "PAR007", "expected ) after function arguments")) {
      tree_.Edit(call).End = close->End;
    }
  }

  // expr    -> unary { binop expr' }     (precedence climbing; expr' at one above binop's level)
  // unary   -> ('+' | '-' | NOT) unary | primary
  // primary -> NUMBER | STRING | NAME | call | '(' expr ')'
  //
  // Written as a loop over an explicit stack of frames; each frame is one suspended call of the
  // recursive form above, and `value` carries a finished operand back to the frame below.
  NodeId Expression(int minPrecedence) {
    const size_t base = frames_.size();
    frames_.push_back(Frame{.minPrecedence = minPrecedence});
    bool enter = true;  // the top frame is an Expression frame that has not read its operand yet
    NodeId value = kNone;
    while (true) {
      if (enter) {
        enter = false;
        frames_.back().prefixBegin = static_cast<uint32_t>(index_);
        while (IsUnaryOperator(Current().Kind)) Advance();
        frames_.back().prefixEnd = static_cast<uint32_t>(index_);
        const CompactToken& tok = Current();
        switch (tok.Kind) {
          case TokenKind::Number: {
            Advance();
            value = Node(ExprKind::Number, tok.Start, tok.End);
            if (auto number = ConvertNumber(LexemeOf(tok))) {
              tree_.Edit(value).Number = *number;
            } else {
              ErrorAt("PAR006", "invalid number", SpanOf(tok));
            }
            break;
          }
          case TokenKind::String:
            Advance();
            value = Node(ExprKind::String, tok.Start, tok.End);
            tree_.Edit(value).Text = tok.Lexeme;
            break;
          case TokenKind::Identifier:
            Advance();
            if (Match(TokenKind::LeftParen)) {
              value = Node(ExprKind::Call, tok.Start, tok.End);
              tree_.Edit(value).Text = tok.Lexeme;
              if (At(TokenKind::RightParen)) {
                CloseCall(value, static_cast<uint32_t>(args_.size()));
                break;
              }
              frames_.push_back(
                  Frame{.kind = Frame::Kind::Call, .node = value, .argBase = static_cast<uint32_t>(args_.size())});
              frames_.push_back(Frame{.minPrecedence = 0});
              enter = true;
              continue;
            }
            value = Node(ExprKind::Name, tok.Start, tok.End);
            tree_.Edit(value).Text = tok.Lexeme;
            break;
          case TokenKind::LeftParen:
            frames_.push_back(Frame{.kind = Frame::Kind::Paren, .token = static_cast<uint32_t>(index_)});
            Advance();
            frames_.push_back(Frame{.minPrecedence = 0});
            enter = true;
            continue;
          default:
            ErrorAt("PAR009", "expected expression", SpanOf(tok));
            value = kNone;
            break;
        }
      }

      // Hand `value` to the frame on top.
      Frame& f = frames_.back();
      std::optional<NodeId> finished;
      switch (f.kind) {
        case Frame::Kind::Call:
          if (value != kNone) args_.push_back(value);
          if (Match(TokenKind::Comma)) {
            frames_.push_back(Frame{.minPrecedence = 0});
            enter = true;
            continue;
          }
          CloseCall(f.node, f.argBase);
          value = f.node;
          frames_.pop_back();
          continue;
        case Frame::Kind::Paren: {
          const CompactToken* close = Expect(TokenKind::RightParen, "PAR008", "expected ) after expression");
          if (value != kNone && close != nullptr) {
            ast::Node& inner = tree_.Edit(value);
            inner.Start = tokens_[f.token].Start;
            inner.End = close->End;
          }
          frames_.pop_back();
          continue;
        }
        case Frame::Kind::Expression:
          if (!f.haveLeft) {
            if (value == kNone) {
              finished = kNone;  // no operand: no expression, prefixes and all
            } else {
              for (size_t i = f.prefixEnd; i-- > f.prefixBegin;) {
                const CompactToken& op = tokens_[i];
                const NodeId unary = Node(ExprKind::Unary, op.Start, tree_.Get(value).End);
                tree_.Edit(unary).Op = functions::ParseOperator(LexemeOf(op));
                tree_.SetOperands(unary, kNone, value);
                value = unary;
              }
              f.node = value;
              f.haveLeft = true;
            }
          } else if (value == kNone) {
            finished = f.node;  // the right side reported its error; drop the operator
          } else {
            const NodeId binary = Node(ExprKind::Binary, tree_.Get(f.node).Start, tree_.Get(value).End);
            tree_.Edit(binary).Op = functions::ParseOperator(LexemeOf(tokens_[f.token]));
            tree_.SetOperands(binary, f.node, value);
            f.node = binary;
          }
          if (!finished) {
            const int precedence = BinaryPrecedence(Current().Kind);
            if (precedence < 0 || precedence < f.minPrecedence) {
              finished = f.node;
            } else {
              f.token = static_cast<uint32_t>(index_);
              Advance();
              frames_.push_back(Frame{.minPrecedence = precedence + 1});
              enter = true;
              continue;
            }
          }
          break;
      }
      frames_.pop_back();
      if (frames_.size() == base) return *finished;
      value = *finished;
    }
  }

  ast::Program tree_;
  std::vector<CompactToken> tokens_;
  size_t index_ = 0;
  std::string_view dialect_;
  std::vector<diagnostic::Diagnostic> diags_;
  std::vector<Frame> frames_;
  std::vector<NodeId> args_;  // arguments of the calls being parsed, innermost call's on top
};

}  // namespace

ParseResult Parse(std::string_view source, std::string_view dialect) {
  return Parser(source, dialect).Run();
}

}  // namespace shared
