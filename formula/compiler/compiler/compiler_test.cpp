#include "formula/compiler/compiler/compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/format.h"
#include "formula/compiler/shared/parser.h"
#include "model/financial/financial.h"

namespace compiler {
namespace {

constexpr Limits kDefaultLimits{512, 10000, 128, 100000};

// compileSource parses `source` (which must parse cleanly) and compiles it.
CompileResult compileSource(std::string_view dialect, std::string_view source, const Parameters& params = {},
                            const Limits& limits = kDefaultLimits) {
  shared::ParseResult parsed = shared::Parse(source, dialect);
  EXPECT_TRUE(parsed.Diagnostics.empty()) << source << ": " << parsed.Diagnostics.front().Message;
  return Compile(parsed.Program, params, limits);
}

// An expected diagnostic; its span covers occurrence `nth` (from 0) of `at` in the source.
struct Want {
  std::string code;
  std::string message;
  std::string at;
  int nth = 0;
};

std::string show(const diagnostic::Diagnostic& d) {
  return d.Code + " " + d.Message + " @" + std::to_string(d.Span.Start.Offset) + "-" +
         std::to_string(d.Span.End.Offset);
}

std::string show(const Want& w, std::string_view source) {
  size_t pos = source.find(w.at);
  for (int i = 0; i < w.nth && pos != std::string_view::npos; ++i) pos = source.find(w.at, pos + 1);
  EXPECT_NE(pos, std::string_view::npos) << w.at << " not in " << source;
  return w.code + " " + w.message + " @" + std::to_string(pos) + "-" + std::to_string(pos + w.at.size());
}

struct DiagnosticRow {
  std::string dialect;
  std::string source;
  std::vector<Want> want;
  Parameters params = {};
  Limits limits = kDefaultLimits;
};

void checkDiagnostics(const std::vector<DiagnosticRow>& rows) {
  for (const DiagnosticRow& row : rows) {
    const CompileResult got = compileSource(row.dialect, row.source, row.params, row.limits);
    std::vector<std::string> gotText;
    for (const auto& d : got.Diagnostics) {
      gotText.push_back(show(d));
      EXPECT_EQ(d.Dialect, row.dialect) << row.source;
      EXPECT_EQ(d.Severity, "error") << row.source;
    }
    std::vector<std::string> wantText;
    for (const Want& w : row.want) wantText.push_back(show(w, row.source));
    EXPECT_EQ(gotText, wantText) << row.dialect << " " << row.source;
  }
}

const std::string kLongLiteral = "1" + std::string(300, '0');    // 1e300, an exact integer far past int64
const std::string kInfinity = "(1" + std::string(308, '0') + "*10)";  // folds to +Inf

TEST(CompileTest, NamesStatementsAndLimits) {
  const Parameters n5{{"N", 5}};
  const Parameters closeParam{{"C", 1}, {"DATE", 2}};
  checkDiagnostics({
      {"tdx", "A:FOO+1;", {{"SEM001", "unknown variable FOO", "FOO"}}},
      {"ths", "A:DATE+HQCRBK;",
       {{"SEM001", "unknown variable DATE", "DATE"}, {"SEM001", "unknown variable HQCRBK", "HQCRBK"}}},
      {"tdx", "A:DATE+WEEKOFYEAR+ZSTJJ+AMO+TR;", {}},
      {"tdx", "A:HQCRBK;",
       {{"TDX_CLIENT_RENDER_ONLY",
         "HQCRBK is limited to the native TDX quote-area background and is unavailable in the HTTP formula engine",
         "HQCRBK"}}},
      {"tdx", "A:LFS;",
       {{"TDX_SEMANTIC_CONFLICT",
         "LFS is named as a locking factor but the official text supplies no formula or input contract", "LFS"}}},
      // A parameter wins over a built-in variable of the same name; it is defined, so no SEM001.
      {"tdx", "A:DATE+N;", {}, {{"DATE", 1}, {"N", 2}}},
      // Functions and variables are looked up apart: MA the statement, MA the built-in.
      {"tdx", "MA:C;B:MA(MA,5);", {}},
      {"tdx", "CLOSE:1;C:2;", {{"SEM006", "statement cannot redefine market field CLOSE", "CLOSE:1;"},
                               {"SEM006", "statement cannot redefine market field C", "C:2;"}}},
      {"ths", "CLOSE:1;", {{"SEM006", "statement cannot redefine market field CLOSE", "CLOSE:1;"}}},
      {"tdx", "DATE:1;", {{"SEM006", "statement cannot redefine market field DATE", "DATE:1;"}}},
      {"ths", "DATE:1;", {}},
      {"tdx", "N:1;", {{"SEM006", "statement cannot redefine parameter N", "N:1;"}}, n5},
      // All three at once; the first statement of a name is still its definition.
      {"tdx", "C:1;C:2;X:C;",
       {{"SEM006", "statement cannot redefine market field C", "C:1;"},
        {"SEM006", "statement cannot redefine parameter C", "C:1;"},
        {"SEM006", "statement cannot redefine market field C", "C:2;"},
        {"SEM006", "statement cannot redefine parameter C", "C:2;"},
        {"SEM006", "duplicate statement C (first defined at statement 1)", "C:2;"}},
       closeParam},
      {"tdx", "A:1;B:2;A:3;", {{"SEM006", "duplicate statement A (first defined at statement 1)", "A:3;"}}},
      {"tdx", "A:A+1;", {{"SEM007", "cyclic formula dependency involving A", "A:A+1;"}}},
      {"tdx", "A:B;B:A;", {{"SEM007", "cyclic formula dependency involving A", "A:B;"}}},
      {"tdx", "A:1,COLOR(A);", {{"SEM007", "cyclic formula dependency involving A", "A:1,COLOR(A);"}}},
      // Limits: equal passes, one more fails with the true values, and other errors still come.
      {"tdx", "A:1+2+3;B:C;", {}, {}, {2, 6, 3, 100000}},
      {"tdx", "A:1+2+FOO;B:C;",
       {{"RES001", "statement count 2 exceeds limit 1", "A:1+2+FOO;B:C;"},
        {"RES002", "expression node count 6 exceeds limit 5", "A:1+2+FOO;B:C;"},
        {"RES003", "expression depth 3 exceeds limit 2", "A:1+2+FOO;B:C;"},
        {"SEM001", "unknown variable FOO", "FOO"}},
       {},
       {1, 5, 2, 100000}},
      // Modifier arguments count toward the nodes and the depth.
      {"tdx", "A:C,COLOR(-(-1));", {{"RES002", "expression node count 4 exceeds limit 3", "A:C,COLOR(-(-1));"},
                                    {"RES003", "expression depth 3 exceeds limit 2", "A:C,COLOR(-(-1));"}},
       {}, {512, 3, 2, 100000}},
  });
}

TEST(CompileTest, CallValidation) {
  const std::string finance = common::Sprintf("FINANCE argument 1 must be one of %v", [] {
    std::vector<int64_t> selectors;
    for (const auto& [selector, spec] : financial::FinanceSelectorRegistry()) selectors.push_back(selector);
    return selectors;
  }());
  ASSERT_TRUE(finance.starts_with("FINANCE argument 1 must be one of [1 5 6 ")) << finance;
  checkDiagnostics({
      {"tdx", "A:FOO(C);", {{"SEM002", "unknown function FOO", "FOO(C)"}}},
      {"ths", "A:BETAEX(C,O,5)+FINDHIGH(H,0,5,1)+HHVLLV(C,0,5,1)+STDDEV(C,5)+HORCALC(C,100,0,0);",
       {{"SEM002", "unknown function BETAEX", "BETAEX(C,O,5)"},
        {"SEM002", "unknown function FINDHIGH", "FINDHIGH(H,0,5,1)"},
        {"SEM002", "unknown function HHVLLV", "HHVLLV(C,0,5,1)"},
        {"SEM002", "unknown function STDDEV", "STDDEV(C,5)"},
        {"SEM002", "unknown function HORCALC", "HORCALC(C,100,0,0)"}}},
      {"tdx", "A:MA(C)+ABS(C,1);",
       {{"SEM003", "MA expects 2 arguments", "MA(C)"}, {"SEM003", "ABS expects 1 argument", "ABS(C,1)"}}},
      // One argument too many: only SEM003, the constants are not range-checked.
      {"tdx", "A:HHV(H,2.5,-1);", {{"SEM003", "HHV expects 2 arguments", "HHV(H,2.5,-1)"}}},
      // Constants: literals, minus, products in parentheses, parameters and sums with them.
      {"tdx", "A:HHV(H,5)+HHV(H,-(-5))+HHV(H,(2*3))+HHV(H,N+1)+HHV(H,7%4)+HHV(H,N/5);", {}, {{"N", 5}}},
      {"tdx", "A:HHV(H,C)+HHV(H,10/0)+HHV(H,7%0)+HHV(H,NOT 1)+HHV(H,1>0)+HHV(H,X);X:=1;",
       {{"SEM004", "HHV argument 2 must be a numeric literal or parameter", "C"},
        {"SEM004", "HHV argument 2 must be a numeric literal or parameter", "10/0"},
        {"SEM004", "HHV argument 2 must be a numeric literal or parameter", "7%0"},
        {"SEM004", "HHV argument 2 must be a numeric literal or parameter", "NOT 1"},
        {"SEM004", "HHV argument 2 must be a numeric literal or parameter", "1>0"},
        {"SEM004", "HHV argument 2 must be a numeric literal or parameter", "X"}}},
      // A Dynamic rule takes any expression; the same rule without it does not (ths MA).
      {"tdx", "A:MA(C,C)+DMA(C,C/(C+1));", {}},
      {"ths", "A:MA(C,C);", {{"SEM004", "MA argument 2 must be a numeric literal or parameter", "C", 1}}},
      {"tdx", "A:TMA(C,C,0.5);", {{"SEM004", "TMA argument 2 must be a numeric literal or parameter", "C", 1}}},
      // Range checks, with arguments numbered from 1.
      {"tdx", "A:HHV(H,100000)+HHV(H,0);", {}},
      {"tdx", "A:MA(C,0)+HHV(H,2.5)+HHV(H,100001)+HHV(H,-5)+HHV(H,N);",
       {{"SEM005", "MA argument 2 must be an integer between 1 and 100000", "0"},
        {"SEM005", "HHV argument 2 must be an integer between 0 and 100000", "2.5"},
        {"SEM005", "HHV argument 2 must be an integer between 0 and 100000", "100001"},
        {"SEM005", "HHV argument 2 must be an integer between 0 and 100000", "-5"},
        {"SEM005", "HHV argument 2 must be an integer between 0 and 100000", "N"}},
       {{"N", 2.5}}},
      {"tdx", "A:SAR(0,0.02,0.2)+BARSSINCEN(C>O,1.5);",
       {{"SEM005", "SAR argument 1 must be an integer between 1 and 100000", "0"},
        {"SEM005", "BARSSINCEN argument 2 must be an integer between 1 and 100000", "1.5"}}},
      {"tdx", "A:COUNT(C>O,0)+COUNT(C>O,-5)+COUNT(C>O,100000);", {}},
      {"tdx", "A:COUNT(C>O,100001)+COUNT(C>O,0.5);",
       {{"SEM005", "COUNT argument 2 must be an integer no greater than 100000; non-positive values mean all history",
         "100001"},
        {"SEM005", "COUNT argument 2 must be an integer no greater than 100000; non-positive values mean all history",
         "0.5"}}},
      // A rule's Maximum lowers the bound; IgnoreMaxPeriod lifts the period limit.
      {"tdx", "A:DATETODAY(1341231)+DATETODAY(1341232)+TIMETOSEC(235960);",
       {{"SEM005", "DATETODAY argument 1 must be an integer between 901219 and 1341231", "1341232"},
        {"SEM005", "TIMETOSEC argument 1 must be an integer between 0 and 235959", "235960"}}},
      {"tdx", "A:REFDATE(C,100001)+REFDATE(C,9223372036854774784);", {}},
      // Out of int64 range: decided without converting, and the bound is printed exactly.
      {"tdx", "A:REFDATE(C,9223372036854775808)+REFDATE(C," + kLongLiteral + ")+REFDATE(C," + kInfinity + ");",
       {{"SEM005", "REFDATE argument 2 must be an integer between 101 and 9223372036854775807",
         "9223372036854775808"},
        {"SEM005", "REFDATE argument 2 must be an integer between 101 and 9223372036854775807", kLongLiteral},
        {"SEM005", "REFDATE argument 2 must be an integer between 101 and 9223372036854775807", kInfinity}}},
      {"tdx", "A:HHV(H,-" + kLongLiteral + ")+HHV(H," + kInfinity + ")+FINANCE(9223372036854775808);",
       {{"SEM005", "HHV argument 2 must be an integer between 0 and 100000", "-" + kLongLiteral},
        {"SEM005", "HHV argument 2 must be an integer between 0 and 100000", kInfinity},
        {"SEM005", finance, "9223372036854775808"}}},
      // Below -2^63 is still non-positive: "all history".
      {"tdx", "A:COUNT(C>O,-" + kLongLiteral + ")+COUNT(C>O,-" + kInfinity + ");", {}},
      {"tdx", "A:COUNT(C>O," + kLongLiteral + ");",
       {{"SEM005", "COUNT argument 2 must be an integer no greater than 100000; non-positive values mean all history",
         kLongLiteral}}},
      // Allowed lists: one message per argument, no range check after it.
      {"tdx", "A:TFILTER(C,O,3)+TFILTER(C,O,1.5)+TFILTER(C,O,2)+FINANCE(0)+FINANCE(1)+STICKLINE(C,C,O,1,-1);",
       {{"SEM005", "TFILTER argument 3 must be one of [0 1 2]", "3"},
        {"SEM005", "TFILTER argument 3 must be one of [0 1 2]", "1.5"},
        {"SEM005", finance, "0"}}},
      {"tdx", "A:DRAWICON(C>O,L,52);",
       {{"SEM005",
         "DRAWICON argument 3 must be one of [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 "
         "29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51]",
         "52"}}},
      // Numeric bounds: exclusive and inclusive ends, and non-finite values.
      {"tdx", "A:SAR(10,100,0.01)+DMA(C,0.5)+COST(0)+COST(100);", {}},
      {"tdx", "A:SAR(10,0.0,100.5)+DMA(C,1)+COST(-0.5)+COST(" + kInfinity + ");",
       {{"SEM005", "SAR argument 2 is outside its documented numeric bounds", "0.0"},
        {"SEM005", "SAR argument 3 is outside its documented numeric bounds", "100.5"},
        {"SEM005", "DMA argument 2 is outside its documented numeric bounds", "1", 2},
        {"SEM005", "COST argument 1 is outside its documented numeric bounds", "-0.5"},
        {"SEM005", "COST argument 1 is outside its documented numeric bounds", kInfinity}}},
      // Function-specific rules.
      {"tdx", "A:SMA(C,5,5)+SMA(C,5,1);", {}},
      {"tdx", "A:SMA(C,5,0)+SMA(C,5,6);",
       {{"SEM005", "SMA argument 3 must be an integer between 1 and 100000", "0"},
        {"SEM005", "SMA weight must be between 1 and period", "0"},
        {"SEM005", "SMA weight must be between 1 and period", "6"}}},
      {"ths", "A:SMA(C,5,6);", {{"SEM005", "SMA weight must be between 1 and period", "6"}}},
      {"tdx", "A:FINDHIGH(H,0,5,5)+FINDLOWBARS(L,99995,5,1);", {}},
      {"tdx", "A:FINDHIGH(H,0,5,6)+FINDLOW(L,99996,5,1)+FINDHIGHBARS(H,99996,5,6);",
       {{"SEM005", "FINDHIGH rank must not exceed its window", "6"},
        {"SEM005", "FINDLOW offset plus window exceeds the lookback limit", "5", 1},
        {"SEM005", "FINDHIGHBARS rank must not exceed its window", "6", 3},
        {"SEM005", "FINDHIGHBARS offset plus window exceeds the lookback limit", "5", 2}}},
      {"tdx", "A:HHVLLV(C,0,5,5)+HHVLLV(C,0,0,6)+HHVLLV(C,1,5,0);", {}},
      {"tdx", "A:HHVLLV(C,0,5,6);",
       {{"SEM005", "HHVLLV argument 3 must not be less than argument 4 when both are non-zero", "5"}}},
      // Dialect refusals of tdx.
      {"tdx", "A:BETAEX(C,O,5)+HORCALC(C,100,0,0)+INSORT(C,O,1,0)+REFV(C,1)+STDDEV(C,5);",
       {{"TDX_SEMANTIC_CONFLICT",
         "official documentation names BETAEX as correlation amplification but does not define denominator, direction, "
         "or zero-variance behavior",
         "BETAEX(C,O,5)"},
        {"TDX_SEMANTIC_CONFLICT", "HORCALC contract is not decisive in the available official text",
         "HORCALC(C,100,0,0)"},
        {"TDX_SEMANTIC_CONFLICT", "INSORT contract is not decisive in the available official text", "INSORT(C,O,1,0)"},
        {"TDX_SEMANTIC_CONFLICT", "REFV contract is not decisive in the available official text", "REFV(C,1)"},
        {"TDX_SEMANTIC_CONFLICT", "STDDEV contract is not decisive in the available official text", "STDDEV(C,5)"}}},
      // The refusal comes before the call's own validation, which still runs.
      {"tdx", "A:HORCALC(C,99,0,0);",
       {{"TDX_SEMANTIC_CONFLICT", "HORCALC contract is not decisive in the available official text",
         "HORCALC(C,99,0,0)"},
        {"SEM005", "HORCALC argument 2 must be an integer between 100 and 100000", "99"}}},
      // A call's findings precede those of its arguments; a lowered call is in pre-order.
      {"tdx", "A:MA(FOO,100001)+BAR(ZED);",
       {{"SEM005", "MA argument 2 must be an integer between 1 and 100000", "100001"},
        {"SEM001", "unknown variable FOO", "FOO"},
        {"SEM002", "unknown function BAR", "BAR(ZED)"},
        {"SEM001", "unknown variable ZED", "ZED"}}},
      // The period limit comes from Limits.
      {"tdx", "A:HHV(H,51)+COUNT(C,51);",
       {{"SEM005", "HHV argument 2 must be an integer between 0 and 50", "51"},
        {"SEM005", "COUNT argument 2 must be an integer no greater than 50; non-positive values mean all history",
         "51", 1}},
       {},
       {512, 10000, 128, 50}},
      // An unknown dialect has no catalog and only the base market names.
      {"xyz", "A:MA(C,5)+DATE;", {{"SEM002", "unknown function MA", "MA(C,5)"}, {"SEM001", "unknown variable DATE", "DATE"}}},
  });
}

TEST(CompileTest, DiagnosticsFollowExecutionOrder) {
  // The first statement uses the third: instructions run third, first, second, and each
  // instruction's expression reports before its modifier arguments.
  checkDiagnostics({
      {"tdx", "A:Z+FOO,COLOR(BAR);B:BAZ;Z:QUX;",
       {{"SEM001", "unknown variable QUX", "QUX"},
        {"SEM001", "unknown variable FOO", "FOO"},
        {"SEM001", "unknown variable BAR", "BAR"},
        {"SEM001", "unknown variable BAZ", "BAZ"}}},
  });
}

std::vector<std::string> instructionNames(const ir::Program& program) {
  std::vector<std::string> names;
  for (const auto& in : program.Instructions) names.push_back(in.Name);
  return names;
}

TEST(CompileTest, StatementOrder) {
  struct Row {
    std::string source;
    std::vector<std::string> order;
  };
  const std::vector<Row> rows = {
      {"A:C;B:A;", {"A", "B"}},
      {"A:Z;B:1;Z:2;", {"Z", "A", "B"}},
      {"A:B+C1;B:C1*2;C1:C;", {"C1", "B", "A"}},
      {"A:B;B:A;X:1;", {"B", "A", "X"}},
      {"A:C,COLOR(B);B:1;", {"B", "A"}},
      // Dependencies are visited in ascending statement order, not in order of use.
      {"A:Z+Y;Y:1;Z:2;", {"Y", "Z", "A"}},
      // A duplicate is placed at its own turn; users of the name depend on the first one.
      {"X:A;A:1;A:2;", {"A", "X", "A"}},
      {"STICKLINE(A,C,O,1,0);A:C>O;", {"A", "$DRAW_0"}},
  };
  for (const Row& row : rows) {
    const CompileResult got = compileSource("tdx", row.source);
    EXPECT_EQ(instructionNames(got.Program), row.order) << row.source;
  }
}

TEST(CompileTest, LookAheadMarking) {
  struct Row {
    std::string dialect;
    std::string source;
    bool hasFuture;
    std::vector<std::string> futureInstructions;
    std::vector<std::string> refs;  // "output function kind [path] @offset"
  };
  const std::vector<Row> rows = {
      {"tdx", "A:MA(C,5);B:A;", false, {}, {}},
      {"tdx", "A:REFX(C,1);", true, {"A"}, {"A REFX direct [REFX A] @2"}},
      {"tdx", "A:BACKSET(C>O,2);", true, {"A"}, {"A BACKSET confirm [BACKSET A] @2"}},
      // Through a modifier argument, with the modifier in the path.
      {"tdx", "A:C,COLOR(REFX(C,1));", true, {"A"}, {"A REFX direct [REFX COLOR A] @10"}},
      // Propagated through names, instruction by instruction, whatever the source order.
      {"tdx", "C2:B+1;B:A;A:REFX(C,1);", true, {"A", "B", "C2"},
       {"A REFX direct [REFX A] @13", "B REFX propagated [A B] @9", "C2 REFX propagated [B C2] @3"}},
      // Nested uses, sorted by position; the first of an instruction is what names propagate.
      {"tdx", "A:XMA(REFX(C,1),5)+BARSNEXT(C>O);B:A;", true, {"A", "B"},
       {"A XMA direct [XMA A] @2", "A REFX direct [REFX A] @6", "A BARSNEXT direct [BARSNEXT A] @19",
        "B XMA propagated [A B] @35"}},
      // A wrong argument count still marks the call.
      {"tdx", "A:REFX(C);", true, {"A"}, {"A REFX direct [REFX A] @2"}},
      // A drawing's future argument marks its bare-call instruction.
      {"tdx", "STICKLINE(BACKSET(C>O,2),C,O,1,0);", true, {"$DRAW_0"},
       {"$DRAW_0 BACKSET confirm [BACKSET $DRAW_0] @10"}},
      {"ths", "A:MA(C,5);", false, {}, {}},
  };
  for (const Row& row : rows) {
    const CompileResult got = compileSource(row.dialect, row.source);
    EXPECT_EQ(got.Program.HasFuture, row.hasFuture) << row.source;
    std::vector<std::string> future;
    for (const auto& in : got.Program.Instructions) {
      if (in.Future) future.push_back(in.Name);
    }
    EXPECT_EQ(future, row.futureInstructions) << row.source;
    std::vector<std::string> refs;
    for (const auto& r : got.Program.FutureReferences) {
      std::string path;
      for (const auto& p : r.Path) path += (path.empty() ? "" : " ") + p;
      refs.push_back(r.Output + " " + r.Function + " " + r.Kind + " [" + path + "] @" +
                     std::to_string(r.Span.Start.Offset));
    }
    EXPECT_EQ(refs, row.refs) << row.source;
  }
}

TEST(CompileTest, LoweredPrograms) {
  struct Row {
    std::string source;
    std::string dump;
    Parameters params = {};
  };
  const std::vector<Row> rows = {
      {"", "program tdx nodes=0\n"},
      {"A:=MA(C,N)+1;", "program tdx nodes=5\nassign A := (+ MA(C 5) 1)\n", {{"N", 5}}},
      // A parameter becomes a number even where the name is also a built-in variable.
      {"A:DATE*N;", "program tdx nodes=3\noutput A : (* 2 3)\n", {{"DATE", 2}, {"N", 3}}},
      {"B:-C>O AND NOT O,COLORRED,LINETHICK(2);",
       "program tdx nodes=8\noutput B : (AND (> (- C) O) (NOT O)), COLORRED, LINETHICK(2)\n"},
      {"  STICKLINE(C>=O,C,O,0.8,0),COLOR00FF00;",
       "program tdx nodes=8\noutput $DRAW_2 : STICKLINE((>= C O) C O 0.8 0), COLOR00FF00\n"},
      {"DRAWTEXT(C<>O,L,'up');", "program tdx nodes=6\noutput $DRAW_0 : DRAWTEXT((<> C O) L \"up\")\n"},
      {"X:B;B:=BACKSET(C!=O,2);",
       "program tdx nodes=6 future\n"
       "assign B := BACKSET[confirm]((!= C O) 2) future\n"
       "output X : B future\n"
       "ref B BACKSET confirm [BACKSET B] @7\n"
       "ref X BACKSET propagated [B X] @2\n"},
  };
  for (const Row& row : rows) {
    const CompileResult got = compileSource("tdx", row.source, row.params);
    EXPECT_TRUE(got.Diagnostics.empty()) << row.source << ": " << show(got.Diagnostics.front());
    EXPECT_EQ(ir::Dump(got.Program), row.dump) << row.source;
  }
}

TEST(CompileTest, NodesAreDistinctAndNumbered) {
  CompileResult got = compileSource("tdx", "A:MA(C,5)+MA(C,5),COLOR(C);B:A+A;");
  ASSERT_TRUE(got.Diagnostics.empty());
  std::vector<const ir::Expr*> seen;
  for (const auto& in : got.Program.Instructions) {
    std::vector<const ir::Expr*> stack{in.Expr};
    for (const auto& mod : in.Modifiers) stack.insert(stack.end(), mod.Args.begin(), mod.Args.end());
    while (!stack.empty()) {
      const ir::Expr* e = stack.back();
      stack.pop_back();
      seen.push_back(e);
      if (e->Left) stack.push_back(e->Left);
      if (e->Right) stack.push_back(e->Right);
      stack.insert(stack.end(), e->Args.begin(), e->Args.end());
    }
  }
  ASSERT_EQ(seen.size(), got.Program.Nodes());
  std::vector<bool> ids(seen.size(), false);
  for (const ir::Expr* e : seen) {
    ASSERT_LT(e->Id, ids.size());
    EXPECT_FALSE(ids[e->Id]) << "node shared or id repeated";
    ids[e->Id] = true;
  }
  // Moving the program keeps every node where it was.
  const ir::Expr* first = got.Program.Instructions[0].Expr;
  CompileResult moved = std::move(got);
  EXPECT_EQ(moved.Program.Instructions[0].Expr, first);
  EXPECT_EQ(ir::Sexpr(*first), "(+ MA(C 5) MA(C 5))");
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Inputs nested and chained far beyond any call stack: every walk of the compiler, and the
// teardown of both trees, must get through them (this runs under the sanitizer build too).
TEST(CompileTest, DeepNestingAndLongChains) {
  constexpr size_t kDeep = 1'000'000;
  {
    const CompileResult got = compileSource("tdx", "A:" + repeat("-", kDeep) + "1;");
    const std::string whole = "A:" + repeat("-", kDeep) + "1;";
    ASSERT_EQ(got.Diagnostics.size(), 2u);
    EXPECT_EQ(show(got.Diagnostics[0]),
              "RES002 expression node count 1000001 exceeds limit 10000 @0-" + std::to_string(whole.size()));
    EXPECT_EQ(show(got.Diagnostics[1]),
              "RES003 expression depth 1000001 exceeds limit 128 @0-" + std::to_string(whole.size()));
    EXPECT_EQ(got.Program.NodeCount, 1'000'001);
    EXPECT_EQ(ir::Sexpr(*got.Program.Instructions[0].Expr).size(), 4 * kDeep + 1);
  }
  {
    // Deep constant folding inside a call argument, deep calls, and a deep modifier argument.
    constexpr size_t kCalls = 200'000;
    const std::string source = "A:HHV(H," + repeat("-", kCalls) + "5)+" + repeat("REFX(", kCalls) + "C" +
                               repeat(",1)", kCalls) + ",COLOR(" + repeat("(", kCalls) + "FOO" + repeat(")", kCalls) +
                               ");";
    const CompileResult got = compileSource("tdx", source);
    ASSERT_EQ(got.Diagnostics.size(), 3u);
    EXPECT_EQ(got.Diagnostics[2].Code, "SEM001");
    EXPECT_TRUE(got.Program.HasFuture);
    EXPECT_EQ(got.Program.FutureReferences.size(), kCalls);
  }
  {
    // A chain where each statement uses the next: the placement descends the whole chain.
    constexpr size_t kChain = 100'000;
    std::string source;
    for (size_t i = 0; i < kChain; ++i) source += "S" + std::to_string(i) + ":S" + std::to_string(i + 1) + ";";
    source += "S" + std::to_string(kChain) + ":REFX(C,1);";
    const CompileResult got = compileSource("tdx", source, {}, {512, kChain + 3, 128, 100000});
    ASSERT_EQ(got.Diagnostics.size(), 1u);
    EXPECT_EQ(got.Diagnostics[0].Message, "statement count 100001 exceeds limit 512");
    ASSERT_EQ(got.Program.Instructions.size(), kChain + 1);
    EXPECT_EQ(got.Program.Instructions.front().Name, "S" + std::to_string(kChain));
    EXPECT_EQ(got.Program.Instructions.back().Name, "S0");
    EXPECT_TRUE(got.Program.Instructions.back().Future);

    // Closed into a cycle: one SEM007, every statement still placed once.
    std::string withCycle = source;
    withCycle.replace(withCycle.rfind("REFX(C,1)"), 9, "S0");
    const CompileResult cycle = compileSource("tdx", withCycle, {}, {kChain + 1, kChain + 1, 128, 100000});
    ASSERT_EQ(cycle.Diagnostics.size(), 1u);
    EXPECT_EQ(cycle.Diagnostics[0].Message, "cyclic formula dependency involving S0");
    EXPECT_EQ(cycle.Program.Instructions.size(), kChain + 1);
  }
}

}  // namespace
}  // namespace compiler
