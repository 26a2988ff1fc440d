/*
 * Table-driven tests for Lex: each row's source is lexed, its tokens are flattened into one line
 * of text, and that line is compared with the expected string. Kinds checks classification,
 * upper-casing of names, skipped whitespace and comments, string escapes and invalid input. Spans
 * checks positions: offsets and columns count code points, and lines advance on newlines inside
 * comments and strings.
 */
#include "formula/compiler/shared/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shared {
namespace {

std::string Pos(const span::Position& p) {
  return std::to_string(p.Offset) + ":" + std::to_string(p.Line) + ":" + std::to_string(p.Column);
}

// "kind" or "kind=lexeme" when the lexeme differs from the kind's own text, per token.
std::string Kinds(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += KindName(t.Kind);
    // Eof is printed without a lexeme. Any other token shows its lexeme only when it differs from
    // the kind's text, so "!=" under the <> kind prints as "<>=!=" while "&&" prints as plain AND.
    if (t.Kind != TokenKind::Eof && t.Lexeme != KindName(t.Kind)) out += "=" + t.Lexeme;
  }
  return out;
}

// Each token as "lexeme@start-end" with positions offset:line:column.
std::string Spans(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    // Eof has an empty lexeme, so the empty source prints as "@0:1:1-0:1:1".
    out += t.Lexeme + "@" + Pos(t.Span.Start) + "-" + Pos(t.Span.End);
  }
  return out;
}

struct Row {
  std::string source;
  std::string want;
};

TEST(LexerTest, KindsAndLexemes) {
  // Numbers have no exponent and take at most one point, so "1.2.3" splits into 1.2 and .3, and
  // "1e5" into number 1 and identifier E5.
  const std::vector<Row> rows = {
      {"", "eof"},
      {" \t\r\n\u3000\u00a0 {comment\n} // line\n", "eof"},
      {"ma Ma MA _x1 a_B2", "identifier=MA identifier=MA identifier=MA identifier=_X1 identifier=A_B2"},
      {"and And AND && or || not Not", "AND AND AND AND OR OR NOT NOT"},
      {"ANDX NOTA", "identifier=ANDX identifier=NOTA"},
      {"a!=b a==b a<>b", "identifier=A <>=!= identifier=B identifier=A ==== identifier=B identifier=A <> identifier=B"},
      {": := < <= > >= = + - * / % ( ) , ;", ": := < <= > >= = + - * / % ( ) , ;"},
      {"1 12.5 .5 7. 1.2.3 1e5", "number=1 number=12.5 number=.5 number=7. number=1.2 number=.3 number=1 identifier=E5"},
      {"\uff11\uff12", "number=\uff11\uff12"},
      {"'it''s' \"a\\\"b\" 'x\\ny' \"'\"", "string=it's string=a\"b string=xny string='"},
      {"'a\nb'", "string=a\nb"},
      {"\"abc", "string=abc"},
      {"'abc\\", "string=abc\\"},
      {"\u6536\u76d8 \u00e9t\u00e9", "identifier=\u6536\u76d8 identifier=\u00c9T\u00c9"},
      {"a/b//c\nd", "identifier=A / identifier=B identifier=D"},
      {"! & | # } . \uff1b", "invalid=! invalid=& invalid=| invalid=# invalid=} invalid=. invalid=\uff1b"},
      {"a{x}b{unclosed", "identifier=A identifier=B"},
      {"\xff", "invalid=\ufffd"},
  };
  for (const auto& row : rows) {
    auto got = Lex(row.source, "tdx");
    // The lexeme-free kinds are followed by the eof token, which every list ends with.
    std::string want = row.want == "eof" ? row.want : row.want + " eof";
    EXPECT_EQ(Kinds(got.Tokens), want) << row.source;
  }
}

TEST(LexerTest, SpansCountCodePointsLinesAndColumns) {
  const std::vector<Row> rows = {
      {"", "@0:1:1-0:1:1"},
      {"  \u6536\u76d8+1", "\u6536\u76d8@2:1:3-4:1:5 +@4:1:5-5:1:6 1@5:1:6-6:1:7 @6:1:7-6:1:7"},
      {"{a\nb}x", "X@5:2:3-6:2:4 @6:2:4-6:2:4"},
      {"a//c\n:=", "A@0:1:1-1:1:2 :=@5:2:1-7:2:3 @7:2:3-7:2:3"},
      {"\t\rb", "B@2:1:3-3:1:4 @3:1:4-3:1:4"},
      {"'a\nb' c", "a\nb@0:1:1-5:2:3 C@6:2:4-7:2:5 @7:2:5-7:2:5"},
      {"\xe4\xb8 x", "\ufffd@0:1:1-1:1:2 \ufffd@1:1:2-2:1:3 X@3:1:4-4:1:5 @4:1:5-4:1:5"},
      {"'ab", "ab@0:1:1-3:1:4 @3:1:4-3:1:4"},
  };
  // In these rows "\t\rb" puts B at column 3, and the truncated sequence \xe4\xb8 yields two
  // U+FFFD tokens of one code point each, which is why X starts at offset 3.
  for (const auto& row : rows) {
    EXPECT_EQ(Spans(Lex(row.source, "ths").Tokens), row.want) << row.source;
  }
}

}  // namespace
}  // namespace shared
