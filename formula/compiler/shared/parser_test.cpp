/*
 * Table-driven tests for Parse: rows of source are parsed, and the diagnostics (code, message and
 * span) and the kept statements (through ast::Sexpr) are rendered as strings and compared with
 * expected lists. The tests cover error recovery, trees of valid formulas, spans of statements,
 * expressions and modifiers, and code-point positions in long sources of many lines. They also
 * cover nesting far deeper than a call stack could follow, which must parse without any diagnostic
 * about depth.
 */
#include "formula/compiler/shared/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shared {
namespace {

// Place: a position as offset:line:column.
std::string Place(const span::Position& p) {
  return std::to_string(p.Offset) + ":" + std::to_string(p.Line) + ":" + std::to_string(p.Column);
}

std::string SpanText(const span::Span& s) { return Place(s.Start) + "-" + Place(s.End); }

// "CODE message @start-end", positions as offset:line:column.
std::vector<std::string> Describe(const std::vector<diagnostic::Diagnostic>& diags) {
  std::vector<std::string> out;
  // Diagnostics keep their order, so these lists also check that lexer diagnostics precede every
  // parser diagnostic.
  for (const auto& d : diags) out.push_back(d.Code + " " + d.Message + " @" + SpanText(d.Span));
  return out;
}

std::vector<std::string> Statements(const ast::Program& program) {
  std::vector<std::string> out;
  // Statements that failed are absent from Program.Statements, so this list shows only what
  // recovery kept.
  for (const auto& s : program.Statements) out.push_back(ast::Sexpr(program, s));
  return out;
}

// Each row names its dialect because every diagnostic records it, and it lists the expected
// diagnostics in order.
struct DiagRow {
  std::string dialect;
  std::string source;
  std::vector<std::string> diags;
  std::vector<std::string> statements;  // what was still built
};

TEST(ParserTest, DiagnosticsWithSpansAndRecovery) {
  // Four hundred sevens exceed the largest finite double. This gives PAR006, while the number node
  // is still built and prints as 0.
  const std::string digits400(400, '7');
  // Recovery after a missing ";" resumes at the token that was found. In "A:1#2;" the # draws
  // LEX001, then PAR005 from Close, then PAR001 from the next statement attempt, all at offset 3.
  // Sync then skips "2;" without reporting it.
  const std::vector<DiagRow> rows = {
      // Lexer codes, and lexer diagnostics ahead of the parser's.
      {"tdx", "A:1#2;",
       {"LEX001 unsupported character # @3:1:4-4:1:5", "PAR005 expected ; after statement @3:1:4-4:1:5",
        "PAR001 expected statement name @3:1:4-4:1:5"},
       {"A : 1"}},
      {"ths", "A:1\uff1b",
       {"LEX001 unsupported character \uff1b @3:1:4-4:1:5", "PAR005 expected ; after statement @3:1:4-4:1:5",
        "PAR001 expected statement name @3:1:4-4:1:5"},
       {"A : 1"}},
      {"tdx", "A:\xff;",
       {"LEX001 unsupported character \ufffd @2:1:3-3:1:4", "PAR009 expected expression @2:1:3-3:1:4"},
       {}},
      {"ths", "A:'abc", {"LEX002 unterminated string @2:1:3-6:1:7", "PAR005 expected ; after statement @6:1:7-6:1:7"},
       {"A : \"abc\""}},
      {"tdx", "A:#;B:'x",
       {"LEX001 unsupported character # @2:1:3-3:1:4", "LEX002 unterminated string @6:1:7-8:1:9",
        "PAR009 expected expression @2:1:3-3:1:4", "PAR005 expected ; after statement @8:1:9-8:1:9"},
       {"B : \"x\""}},
      // Multi-byte text before an error: spans count code points.
      {"tdx", "\u6536\u76d8\u4ef7:=1;\n\u9ad8:=#;",
       {"LEX001 unsupported character # @11:2:4-12:2:5", "PAR009 expected expression @11:2:4-12:2:5"},
       {"\u6536\u76d8\u4ef7 := 1"}},
      // PAR001
      {"tdx", ";", {"PAR001 expected statement name @0:1:1-1:1:2"}, {}},
      {"ths", ";;", {"PAR001 expected statement name @0:1:1-1:1:2", "PAR001 expected statement name @1:1:2-2:1:3"}, {}},
      {"tdx", "1:2;A:3;", {"PAR001 expected statement name @0:1:1-1:1:2"}, {"A : 3"}},
      // PAR002
      {"tdx", "A>1;", {"PAR002 expected := for assignment or : for visible output @1:1:2-2:1:3"}, {}},
      {"ths", "A", {"PAR002 expected := for assignment or : for visible output @1:1:2-1:1:2"}, {}},
      // PAR003
      {"tdx", "A:C,;", {"PAR003 expected output modifier @4:1:5-5:1:6"}, {"A : C"}},
      {"ths", "A:C,COLORRED,2;",
       {"PAR003 expected output modifier @13:1:14-14:1:15", "PAR005 expected ; after statement @13:1:14-14:1:15",
        "PAR001 expected statement name @13:1:14-14:1:15"},
       {"A : C, COLORRED"}},
      // PAR004
      {"tdx", "A:C,COLOR(1;", {"PAR004 expected ) after modifier arguments @11:1:12-12:1:13"}, {"A : C, COLOR(1)"}},
      // PAR005
      {"tdx", "A:1", {"PAR005 expected ; after statement @3:1:4-3:1:4"}, {"A : 1"}},
      {"ths", "A:=1,COLORRED;",
       {"PAR005 expected ; after statement @4:1:5-5:1:6", "PAR001 expected statement name @4:1:5-5:1:6"}, {"A := 1"}},
      {"tdx", "A:1 B:2;", {"PAR005 expected ; after statement @4:1:5-5:1:6"}, {"A : 1", "B : 2"}},
      // PAR006: beyond the largest double, or digits other than ASCII ones.
      {"tdx", "A:" + digits400 + ";", {"PAR006 invalid number @2:1:3-402:1:403"}, {"A : 0"}},
      {"ths", "A:1+\uff11\uff12;", {"PAR006 invalid number @4:1:5-6:1:7"}, {"A : (+ 1 0)"}},
      // PAR007
      {"tdx", "A:MA(C,5;", {"PAR007 expected ) after function arguments @8:1:9-9:1:10"}, {"A : MA(C 5)"}},
      {"ths", "DRAWTEXT(C>O,L,'x'",
       {"PAR007 expected ) after function arguments @18:1:19-18:1:19",
        "PAR005 expected ; after statement @18:1:19-18:1:19"},
       {"$DRAW_0 : DRAWTEXT((> C O) L \"x\")"}},
      // PAR008
      {"tdx", "A:(1+2;", {"PAR008 expected ) after expression @6:1:7-7:1:8"}, {"A : (+ 1 2)"}},
      {"ths", "A:(;", {"PAR009 expected expression @3:1:4-4:1:5", "PAR008 expected ) after expression @3:1:4-4:1:5"},
       {}},
      {"tdx", "A:(#;",
       {"LEX001 unsupported character # @3:1:4-4:1:5", "PAR009 expected expression @3:1:4-4:1:5",
        "PAR008 expected ) after expression @3:1:4-4:1:5"},
       {}},
      // PAR009
      {"tdx", "A:;", {"PAR009 expected expression @2:1:3-3:1:4"}, {}},
      {"ths", "A:-;", {"PAR009 expected expression @3:1:4-4:1:5"}, {}},
      {"tdx", "A:1+;", {"PAR009 expected expression @4:1:5-5:1:6"}, {"A : 1"}},
      {"ths", "A:MA(C,);", {"PAR009 expected expression @7:1:8-8:1:9"}, {"A : MA(C)"}},
      {"tdx", "A:F(,,1);", {"PAR009 expected expression @4:1:5-5:1:6", "PAR009 expected expression @5:1:6-6:1:7"},
       {"A : F(1)"}},
      {"ths", "A:C,X(1,);", {"PAR009 expected expression @8:1:9-9:1:10"}, {"A : C, X(1)"}},
      // A bare call with an operator behind it has no name: reported, not built.
      {"tdx", "MA(C,5)>1;B:1;", {"PAR001 expected statement name @0:1:1-9:1:10"}, {"B : 1"}},
      // Several errors in one pass, each statement recovered at its ";".
      {"ths", "A:=1\nB:=(2;\nC 3;\nD:=MA(C,5;\nE:=4;",
       {"PAR005 expected ; after statement @5:2:1-6:2:2", "PAR008 expected ) after expression @10:2:6-11:2:7",
        "PAR002 expected := for assignment or : for visible output @14:3:3-15:3:4",
        "PAR007 expected ) after function arguments @26:4:10-27:4:11"},
       {"A := 1", "B := 2", "D := MA(C 5)", "E := 4"}},
  };
  for (const auto& row : rows) {
    // In the last row, "A:=1" lacks its ";" but is kept, and B parses from the token PAR005
    // pointed at. "C 3;" gets PAR002 at the 3 and is skipped up to its ";".
    auto got = Parse(row.source, row.dialect);
    EXPECT_EQ(Describe(got.Diagnostics), row.diags) << row.source;
    EXPECT_EQ(Statements(got.Program), row.statements) << row.source;
    // Every diagnostic, from the lexer or the parser, carries the dialect passed in and has
    // severity "error".
    for (const auto& d : got.Diagnostics) {
      EXPECT_EQ(d.Dialect, row.dialect);
      EXPECT_EQ(d.Severity, "error");
    }
  }
}

struct TreeRow {
  std::string source;
  std::vector<std::string> statements;
};

TEST(ParserTest, ValidFormulasGiveTheirTrees) {
  // One digit after 400 zeros underflows a double; ConvertNumber turns that into 0 with no
  // diagnostic, unlike overflow.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  // Precedence rises from OR to AND, then comparisons, then + and -, then * / %, all
  // left-associative. Unary prefixes bind tighter than any binary operator, so "NOT a>b" is (>
  // (NOT A) B). Bare calls are named $DRAW_ plus the code-point offset of their name, so after a
  // first line of five code points the DRAWICON call is $DRAW_5.
  const std::vector<TreeRow> rows = {
      {"", {}},
      {"{only a comment} // and another", {}},
      // Precedence and associativity.
      {"A:-a*b;", {"A : (* (- A) B)"}},
      {"A:a+b*c;", {"A : (+ A (* B C))"}},
      {"A:a-b-c;", {"A : (- (- A B) C)"}},
      {"A:a/b%c*d;", {"A : (* (% (/ A B) C) D)"}},
      {"A:a or b and c;", {"A : (OR A (AND B C))"}},
      {"A:a||b&&c OR d;", {"A : (OR (OR A (AND B C)) D)"}},
      {"A:NOT a>b;", {"A : (> (NOT A) B)"}},
      {"A:not not a;", {"A : (NOT (NOT A))"}},
      {"A:a=b==c<>d!=e;", {"A : (!= (<> (== (= A B) C) D) E)"}},
      {"A:a<b<=c>d>=e;", {"A : (>= (> (<= (< A B) C) D) E)"}},
      {"A:1+2>3 AND 4%5<6 OR 7;", {"A : (OR (AND (> (+ 1 2) 3) (< (% 4 5) 6)) 7)"}},
      {"A:--+1;", {"A : (- (- (+ 1)))"}},
      {"A:a*(b+c)/d;", {"A : (/ (* A (+ B C)) D)"}},
      {"A:-(a+b)*c;", {"A : (* (- (+ A B)) C)"}},
      {"A:a - -b;", {"A : (- A (- B))"}},
      // Literals.
      {"A:1.5+.5+7.;", {"A : (+ (+ 1.5 0.5) 7)"}},
      {"A:" + tiny + ";", {"A : 0"}},
      {"A:'it''s'+\"\\\"q\";", {"A : (+ \"it's\" \"\\\"q\")"}},
      // Calls and assignments of both kinds.
      {"a:=ma(c,5);B:REF(MA(C,10),1);", {"A := MA(C 5)", "B : REF(MA(C 10) 1)"}},
      {"A:F();", {"A : F()"}},
      {"\u6536\u76d8:C;", {"\u6536\u76d8 : C"}},
      // Modifiers, after outputs and bare calls.
      {"DIFF:C-O,COLORRED,LINETHICK(2),NODRAW();", {"DIFF : (- C O), COLORRED, LINETHICK(2), NODRAW"}},
      {"x:c,colorred,DRAWX(1,2+3);", {"X : C, COLORRED, DRAWX(1 (+ 2 3))"}},
      {"DRAWTEXT(C>O,L,'up'),COLORRED;", {"$DRAW_0 : DRAWTEXT((> C O) L \"up\"), COLORRED"}},
      {"  STICKLINE(C>O,C,O,1,0);", {"$DRAW_2 : STICKLINE((> C O) C O 1 0)"}},
      {"\u6536:1;\nDRAWICON(1,L,1);", {"\u6536 : 1", "$DRAW_5 : DRAWICON(1 L 1)"}},
  };
  for (const auto& row : rows) {
    auto got = Parse(row.source, "tdx");
    // Valid input must produce no diagnostic at all, lexer ones included.
    EXPECT_EQ(Describe(got.Diagnostics), std::vector<std::string>{}) << row.source;
    EXPECT_EQ(Statements(got.Program), row.statements) << row.source;
    EXPECT_EQ(got.Program.Dialect, "tdx");
  }
}

TEST(ParserTest, NodeAndStatementSpans) {
  struct Row {
    std::string source;
    std::string statement;   // span of the first statement
    std::string expression;  // span of its expression
    std::string modifier;    // span of its first modifier, if any
  };
  // Parentheses add no node but widen the inner node's span to cover them, so "((1))" spans 2 to
  // 7. Without a ";" the statement ends at its expression, not at a trailing modifier. Without a
  // ")" a modifier or call keeps only its name's span, as in "LT(2;" and "MA(C,5".
  const std::vector<Row> rows = {
      {"A:((1));", "0:1:1-8:1:9", "2:1:3-7:1:8", ""},
      {"A:(1);", "0:1:1-6:1:7", "2:1:3-5:1:6", ""},
      {"A:MA(C,5);", "0:1:1-10:1:11", "2:1:3-9:1:10", ""},
      {"A:-B;", "0:1:1-5:1:6", "2:1:3-4:1:5", ""},
      {"A:B+C*D;", "0:1:1-8:1:9", "2:1:3-7:1:8", ""},
      {"A:1", "0:1:1-3:1:4", "2:1:3-3:1:4", ""},
      {"A:1,X", "0:1:1-3:1:4", "2:1:3-3:1:4", "4:1:5-5:1:6"},
      {"A:C,LT(2);", "0:1:1-10:1:11", "2:1:3-3:1:4", "4:1:5-9:1:10"},
      {"A:C,LT(2;", "0:1:1-9:1:10", "2:1:3-3:1:4", "4:1:5-6:1:7"},
      {"A:MA(C,5", "0:1:1-4:1:5", "2:1:3-4:1:5", ""},
      {" X(1) ;", "1:1:2-7:1:8", "1:1:2-5:1:6", ""},
      {"A:\n  'a\nb';", "0:1:1-11:3:4", "5:2:3-10:3:3", ""},
  };
  for (const auto& row : rows) {
    // Each source, with or without errors, must still yield exactly one statement, so the spans
    // checked belong to a kept statement.
    auto got = Parse(row.source, "ths");
    ASSERT_EQ(got.Program.Statements.size(), 1u) << row.source;
    const auto& stmt = got.Program.Statements[0];
    EXPECT_EQ(SpanText(stmt.Span), row.statement) << row.source;
    EXPECT_EQ(SpanText(got.Program.At(stmt.Expr).Span()), row.expression) << row.source;
    EXPECT_EQ(stmt.Modifiers.empty() ? "" : SpanText(stmt.Modifiers[0].Span), row.modifier) << row.source;
  }
}

// Nodes keep their places as offsets and a table of line starts: every node of a long source
// of many lines, with text of several bytes per code point, gets the position a count of code
// points and lines gives.
TEST(ParserTest, PositionsOfLongSourcesOfManyLines) {
  // Fifty thousand three-line statements, each named with a multi-byte character plus digits, make
  // both the code-point offsets and the line numbers large.
  constexpr size_t kLines = 50'000;
  std::string source;
  // Each statement is 1 + digits + 14 code points: the name, ":=", a newline, two spaces, the
  // five-code-point string 'a\nb', "+", the second name, ";" and a newline.
  for (size_t i = 0; i < kLines; ++i) source += "\u6536" + std::to_string(i) + ":=\n  'a\nb'+\u9ad8;\n";
  // The last statement's right operand is an unsupported character, so the + is dropped and "X :
  // 1" is kept, after LEX001.
  source += "X: 1 +\n #;";
  const auto got = Parse(source, "tdx");
  ASSERT_EQ(got.Program.Statements.size(), kLines + 1);  // and "X : 1", without the "+"
  for (size_t i : {size_t{0}, size_t{1}, kLines / 2, kLines - 1}) {
    const auto& stmt = got.Program.Statements[i];
    // Each statement takes three lines; its name is one code point and the digits of i.
    const int64_t line = static_cast<int64_t>(3 * i) + 1;
    int64_t offset = 0;
    // The offset of statement i sums the lengths of all earlier statements; for example, statement
    // 1 starts at 1 + 1 + 14 = 16.
    for (size_t k = 0; k < i; ++k) offset += static_cast<int64_t>(1 + std::to_string(k).size() + 14);
    const int64_t name = 1 + static_cast<int64_t>(std::to_string(i).size());
    // The ";" sits at name + 12, so the statement ends at name + 13, column 6 of its third line.
    EXPECT_EQ(SpanText(stmt.Span), Place({offset, line, 1}) + "-" + Place({offset + name + 13, line + 2, 6})) << i;
    // The string runs from the second line into the third; the sum ends before the ";".
    EXPECT_EQ(SpanText(got.Program.At(stmt.Expr).Span()),
              Place({offset + name + 5, line + 1, 3}) + "-" + Place({offset + name + 12, line + 2, 5}))
        << i;
    // Left() is the string operand, which ends after its closing quote at column 3 of the third
    // line.
    EXPECT_EQ(SpanText(got.Program.At(stmt.Expr).Left().Span()),
              Place({offset + name + 5, line + 1, 3}) + "-" + Place({offset + name + 10, line + 2, 3}))
        << i;
  }
  ASSERT_FALSE(got.Diagnostics.empty());
  const int64_t end = [&] {
    int64_t n = 0;
    for (size_t k = 0; k < kLines; ++k) n += static_cast<int64_t>(1 + std::to_string(k).size() + 14);
    return n;
  }();
  const int64_t last = static_cast<int64_t>(3 * kLines) + 1;
  // "X: 1 +" takes six code points, then a newline and a space, so # lands at end + 8, column 2 of
  // the line after the one where X starts.
  EXPECT_EQ(Describe(got.Diagnostics)[0],
            "LEX001 unsupported character # @" + Place({end + 8, last + 1, 2}) + "-" + Place({end + 9, last + 1, 3}));
}

// Sources nested far deeper than any call stack could follow: parsing, walking and destroying
// them must neither recurse nor report anything about depth.
TEST(ParserTest, DeepNestingAndLongChainsDoNotOverflowTheStack) {
  constexpr size_t kDeep = 1'000'000;
  constexpr size_t kLess = 200'000;  // for the variations, to keep the run short
  auto repeat = [](std::string_view unit, size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) s.append(unit);
    return s;
  };
  struct Row {
    std::string name;
    std::string source;
    int64_t depth;  // deepest node of the first statement's expression
  };
  // Parentheses make no node, so a million of them leave depth 1. Each prefix, call or
  // left-associative + adds one level above the literal, hence kDeep + 1. Rows with depth 0 are
  // not checked: the mixed chain mixes precedences, and the modifier row's expression is just 1.
  const std::vector<Row> rows = {
      {"parentheses", "A:" + repeat("(", kDeep) + "1" + repeat(")", kDeep) + ";", 1},
      {"unary minus", "A:" + repeat("-", kDeep) + "1;", kDeep + 1},
      {"NOT and parentheses", "A:" + repeat("NOT(", kLess) + "1" + repeat(")", kLess) + ";", kLess + 1},
      {"nested calls", "A:" + repeat("F(", kDeep) + "1" + repeat(")", kDeep) + ";", kDeep + 1},
      {"operator chain", "A:1" + repeat("+1", kDeep) + ";", kDeep + 1},
      {"mixed chain", "A:1" + repeat("*2-3/4 AND 5 OR 6>1", kLess) + ";", 0},
      {"right nesting", "A:" + repeat("1+(", kLess) + "1" + repeat(")", kLess) + ";", kLess + 1},
      {"modifier argument", "A:1,X(" + repeat("-(", kLess) + "1" + repeat(")", kLess) + ");", 0},
  };
  for (const auto& row : rows) {
    auto got = Parse(row.source, "tdx");
    EXPECT_TRUE(got.Diagnostics.empty()) << row.name << ": " << got.Diagnostics.size();
    ASSERT_EQ(got.Program.Statements.size(), 1u) << row.name;
    int64_t deepest = 0;
    // Walk reports each node's depth, and the deepest one is compared with the row.
    ast::Walk(got.Program, got.Program.Statements[0].Expr, [&](ast::Expr, int64_t d) { deepest = std::max(deepest, d); });
    if (row.depth > 0) {
      EXPECT_EQ(deepest, row.depth) << row.name;
    }
    EXPECT_FALSE(ast::Sexpr(got.Program, got.Program.Statements[0]).empty());
  }

  // Unclosed nesting reports every missing ")" and still returns.
  constexpr size_t kOpen = 100'000;
  auto open = Parse("A:" + repeat("(", kOpen) + "1", "ths");
  // Each unclosed "(" draws PAR008 at eof as its frame pops, and Close then adds one PAR005, so
  // 100,000 opens give 100,001 diagnostics.
  ASSERT_EQ(open.Diagnostics.size(), kOpen + 1);
  EXPECT_EQ(open.Diagnostics.front().Code, "PAR008");
  EXPECT_EQ(open.Diagnostics.back().Code, "PAR005");
  auto calls = Parse("A:" + repeat("F(", kOpen), "ths");
  ASSERT_EQ(calls.Diagnostics.size(), kOpen + 2);  // PAR009 at eof, kOpen PAR007, PAR005
  EXPECT_EQ(calls.Diagnostics.front().Code, "PAR009");

  // A very long chain of statements.
  constexpr size_t kStatements = 300'000;
  // Run's loop appends each statement in turn, so all 300,000 copies of "A:=A+1;" must be kept.
  auto many = Parse(repeat("A:=A+1;", kStatements), "tdx");
  EXPECT_TRUE(many.Diagnostics.empty());
  EXPECT_EQ(many.Program.Statements.size(), kStatements);
}

}  // namespace
}  // namespace shared
