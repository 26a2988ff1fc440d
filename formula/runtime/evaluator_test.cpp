/*
 * Exercises the formula evaluator end to end: each test compiles TDX or THS formula text with
 * RunFormula, or builds IR by hand, runs it over FiveDays' five daily bars, and checks statement
 * values, plots, JSON encoding or error text. checkValues and checkErrors drive the table-driven
 * cases, and each case gets a fresh ExecutionContext with only its period set. Values are compared
 * as Dump strings, so validity and numbers are checked together. Other tests set the clock,
 * trading sessions, default pane, random source or cancellation on the context to reach behaviour
 * the tables cannot.
 */
#include "formula/runtime/evaluator.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "formula/runtime/evaluator_testing.h"
#include "model/datacapability/error.h"
#include "model/financial/financial.h"

namespace runtime {
namespace {

using testing::At;
using testing::Dump;
using testing::FiveDays;
using testing::kAbsent;
using testing::RunFormula;

using testing::_;

// One value check: the formula text, its dialect, the series expected for statement A, and the
// execution period to run under.
struct ValueCase {
  std::string dialect;
  std::string source;  // the statement named A is checked
  std::vector<double> want;
  // Empty by default, so value cases run with no period unless they name one; ErrorCase defaults
  // to "day" instead.
  std::string period = "";
};

// Turns an expected list into the Dump form of a series. NaN entries are never Set, so they stay
// invalid and match absent bars in the result.
std::vector<std::string> dumpOf(const std::vector<double>& values) {
  value::FloatSeries s = value::NewSeries(static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    if (!std::isnan(values[i])) s.Set(i, values[i]);
  }
  return Dump(s);
}

// ASSERT inside the loop returns from the helper, so the first failing case stops the remaining
// ones in the table.
void checkValues(const std::vector<ValueCase>& cases, const market::MarketData& data) {
  for (const ValueCase& c : cases) {
    ExecutionContext execution;
    execution.Period = c.period;
    auto result = RunFormula(c.dialect, c.source, data, execution);
    ASSERT_TRUE(result) << c.source << ": " << result.error().Message();
    ASSERT_TRUE(result->Values.contains("A")) << c.source;
    EXPECT_EQ(Dump(*result->Values.at("A")), dumpOf(c.want)) << c.dialect << " " << c.source;
  }
}

// Close 10.5 11.5 12.5 10.5 13.5; open 10 11 12 11 13.
TEST(Evaluator, Operators) {
  // Worked example for the division case: bar 1 gives 11.5/(11.5-10.5)=11.5 and bar 2 gives
  // 12.5/2=6.25, while bars 0 and 3 divide by zero and come out absent. Comparisons yield 1 or 0.
  // VOL is 100*(i+1), so VOL/100 counts 1 to 5. X:=C-O is 0.5 or -0.5, so X*10+1 is 6 or -4.
  checkValues(
      {
          {"tdx", "A:C+1;", {11.5, 12.5, 13.5, 11.5, 14.5}},
          {"tdx", "A:C-O;", {0.5, 0.5, 0.5, -0.5, 0.5}},
          {"tdx", "A:C*2;", {21, 23, 25, 21, 27}},
          {"tdx", "A:C/(C-10.5);", {_, 11.5, 6.25, _, 4.5}},
          {"tdx", "A:-C;", {-10.5, -11.5, -12.5, -10.5, -13.5}},
          {"tdx", "A:C>O;", {1, 1, 1, 0, 1}},
          {"tdx", "A:C<=11.5;", {1, 1, 0, 1, 0}},
          {"tdx", "A:C=10.5;", {1, 0, 0, 1, 0}},
          {"tdx", "A:C<>10.5;", {0, 1, 1, 0, 1}},
          {"tdx", "A:C>O AND C>11;", {0, 1, 1, 0, 1}},
          {"tdx", "A:C>12 OR O>12;", {0, 0, 1, 0, 1}},
          {"tdx", "A:NOT(C>O);", {0, 0, 0, 1, 0}},
          {"tdx", "X:=C-O; A:X*10+1;", {6, 6, 6, -4, 6}},
          {"ths", "A:(CLOSE-OPEN)*2;", {1, 1, 1, -1, 1}},
          {"ths", "A:VOL/100;", {1, 2, 3, 4, 5}},
      },
      FiveDays());
}

TEST(Evaluator, Conditionals) {
  // IFN is IF with the branches swapped. A DRAWNULL branch or condition leaves those bars absent.
  // On the last bar C<O is false, so TESTSKIP(C<O) yields 0 everywhere and the run continues.
  // Because IFC evaluates only the chosen branch, the unconfigured FINANCE and the always-true
  // TESTSKIP(1) in the unchosen branches neither fail nor stop the run.
  checkValues(
      {
          {"tdx", "A:IF(C>O,1,2);", {1, 1, 1, 2, 1}},
          {"tdx", "A:IFF(C>O,C,O);", {10.5, 11.5, 12.5, 11, 13.5}},
          {"tdx", "A:IFN(C>O,1,2);", {2, 2, 2, 1, 2}},
          {"tdx", "A:IF(C>O,DRAWNULL,2);", {_, _, _, 2, _}},
          {"tdx", "A:IF(DRAWNULL,1,2);", {_, _, _, _, _}},
          // IFC decides once, on the last bar, and evaluates only that branch.
          {"tdx", "A:IFC(C>O,1,FINANCE(1));", {1, 1, 1, 1, 1}},
          {"tdx", "A:IFC(C<O,FINANCE(1),C);", {10.5, 11.5, 12.5, 10.5, 13.5}},
          {"tdx", "A:IFC(C>O,C,TESTSKIP(1));", {10.5, 11.5, 12.5, 10.5, 13.5}},
          {"tdx", "A:TESTSKIP(C<O);", {0, 0, 0, 0, 0}},
          {"tdx", "A:1+TESTSKIP(C<O);", {1, 1, 1, 1, 1}},
      },
      FiveDays());
}

TEST(Evaluator, ElementwiseMaths) {
  // Domain edges give absent bars: SQRT of -0.5 on bars 0 and 3, and LN of 0 on the same bars.
  // ROUND(10.5) is 11, INTPART(-10.5) is -10 (toward zero), and MOD(21,4) is 1. BETWEEN includes
  // both ends, so 12.5 gives 1, while RANGE excludes them, so only 11.5 passes. REVERSE negates.
  checkValues(
      {
          {"tdx", "A:ABS(O-C);", {0.5, 0.5, 0.5, 0.5, 0.5}},
          {"tdx", "A:SQRT(C-11);", {_, 0.5 * std::sqrt(2.0), std::sqrt(1.5), _, std::sqrt(2.5)}},
          {"tdx", "A:LN(C-10.5);", {_, 0, std::log(2.0), _, std::log(3.0)}},
          {"tdx", "A:ROUND(C);", {11, 12, 13, 11, 14}},
          {"tdx", "A:INTPART(-C);", {-10, -11, -12, -10, -13}},
          {"tdx", "A:FRACPART(C);", {0.5, 0.5, 0.5, 0.5, 0.5}},
          {"tdx", "A:MAX(C,12);", {12, 12, 12.5, 12, 13.5}},
          {"tdx", "A:MIN(C,O);", {10, 11, 12, 10.5, 13}},
          {"tdx", "A:POW(C-10.5,2);", {0, 1, 4, 0, 9}},
          {"tdx", "A:MOD(C*2,4);", {1, 3, 1, 1, 3}},
          {"tdx", "A:SIGN(C-11.5);", {-1, 0, 1, -1, 1}},
          {"tdx", "A:BETWEEN(C,11,12.5);", {0, 1, 1, 0, 0}},
          {"tdx", "A:RANGE(C,11,12.5);", {0, 1, 0, 0, 0}},
          {"tdx", "A:REVERSE(C);", {-10.5, -11.5, -12.5, -10.5, -13.5}},
          {"ths", "A:ABS(C-11.5);", {1, 0, 1, 1, 2}},
          {"ths", "A:MAX(C,O)-MIN(C,O);", {0.5, 0.5, 0.5, 0.5, 0.5}},
      },
      FiveDays());
}

// DATE and the calendar names are the bar's UTC+8 date: the bars stand at 15:00 there, which
// is 07:00 UTC on the same day.
TEST(Evaluator, DatesAndBuiltinVariables) {
  // DATE is YYYYMMDD minus 19000000, as the YEAR/MONTH/DAY case shows. BARSTATUS is 1 on the first
  // bar and 2 on the last. CURRBARSCOUNT counts down to 1. TIMETOSEC(93000) is 9*3600+30*60=34200.
  // The period text is matched after trimming and ignoring case (" DAY "). TIME2 is HHMMSS, so
  // 150000+15 is 150015. TR on bar 3: H=11.5, L=10 and the previous close is 12.5, so
  // |L-prevC|=2.5 beats H-L=1.5. On bar 0, with no previous close, it is H-L=1.5.
  checkValues(
      {
          {"tdx", "A:DATE;", {1240311, 1240312, 1240313, 1240314, 1240315}},
          {"tdx", "A:YEAR*10000+MONTH*100+DAY;", {20240311, 20240312, 20240313, 20240314, 20240315}},
          {"tdx", "A:WEEKDAY;", {1, 2, 3, 4, 5}},
          {"tdx", "A:WEEKOFYEAR;", {11, 11, 11, 11, 11}},
          {"tdx", "A:BARSTATUS;", {1, 0, 0, 0, 2}},
          {"tdx", "A:CURRBARSCOUNT;", {5, 4, 3, 2, 1}},
          {"tdx", "A:TOTALBARSCOUNT+ISLASTBAR;", {5, 5, 5, 5, 6}},
          {"tdx", "A:AMO/1000;", {1, 2, 3, 4, 5}},
          {"tdx", "A:DATETODAY(DATE)-DATETODAY(1240311);", {0, 1, 2, 3, 4}},
          {"tdx", "A:TIMETOSEC(93000);", {34200, 34200, 34200, 34200, 34200}},
          {"tdx", "A:SECTOTIME(34200);", {93000, 93000, 93000, 93000, 93000}},
          {"tdx", "A:PERIOD;", {5, 5, 5, 5, 5}, "day"},
          {"tdx", "A:HOUR*100+MINUTE;", {0, 0, 0, 0, 0}, " DAY "},
          {"tdx", "A:TIME;", {_, _, _, _, _}, "week"},
          {"tdx", "A:PERIOD;", {0, 0, 0, 0, 0}, "1m"},
          {"tdx", "A:TIME;", {1500, 1500, 1500, 1500, 1500}, "5m"},
          {"tdx", "A:TIME2+HOUR;", {150015, 150015, 150015, 150015, 150015}, "120m"},
          {"tdx", "A:PERIOD;", {7, 7, 7, 7, 7}, "month"},
          {"tdx", "A:TR;", {1.5, 1.5, 1.5, 2.5, 3.5}},
          {"ths", "A:TR;", {1.5, 1.5, 1.5, 2.5, 3.5}},
      },
      FiveDays());
}

// The clock advances its seconds on every call, so calls==1 proves all six fields share one
// reading, taken at 10:15:31. Sessions are minutes of the day, 09:30-11:30 and 13:00-15:00. That
// makes FROMOPEN 615-570=45 and TOTALFZNUM 120+120=240. DAYSTOTODAY runs from 7 (11 March to 18
// March) down to 3.
TEST(Evaluator, ExecutionFieldsUseTheFrozenClock) {
  int calls = 0;
  ExecutionContext execution;
  execution.Clock = [&calls] {
    ++calls;
    return testing::InstantAt(2024, 3, 18, 10, 15, 30 + calls);
  };
  execution.TradingSessions = {{570, 690}, {780, 900}};
  auto result = RunFormula("tdx", "A:MACHINEDATE;B:MACHINETIME;W:MACHINEWEEK;F:FROMOPEN;T:TOTALFZNUM;D:DAYSTOTODAY;",
                           FiveDays(), execution);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result->Values.at("A")->Values[0], 1240318);
  EXPECT_EQ(result->Values.at("B")->Values[4], 101531);
  EXPECT_EQ(result->Values.at("W")->Values[0], 1);
  EXPECT_EQ(result->Values.at("F")->Values[0], 45);
  EXPECT_EQ(result->Values.at("T")->Values[0], 240);
  EXPECT_EQ(Dump(*result->Values.at("D")), dumpOf({7, 6, 5, 4, 3}));
}

// REFDATE spreads the close of the named date over every bar; the 16th has no bar, so all bars are
// absent. TFILT includes both ends: under "5m" the end at 14:59 drops the 14th's 15:00 bar, and
// the start at 15:00 keeps the 12th.
TEST(Evaluator, RefDateAndTimeFilter) {
  checkValues(
      {
          {"tdx", "A:REFDATE(C,1240313);", {12.5, 12.5, 12.5, 12.5, 12.5}},
          {"tdx", "A:REFDATE(C,1240316);", {_, _, _, _, _}},
          {"tdx", "A:TFILT(C,1240312,0,1240314,0);", {_, 11.5, 12.5, 10.5, _}, "day"},
          {"tdx", "A:TFILT(C,1240312,1500,1240314,1459);", {_, 11.5, 12.5, _, _}, "5m"},
      },
      FiveDays());
}

// Defaults to "day" so that most error cases get past the period checks and reach the failure
// under test.
struct ErrorCase {
  std::string dialect;
  std::string source;
  std::string want;
  std::string period = "day";
};

// Each case must fail with exactly the given message. ASSERT_FALSE stops the loop at the first
// case that unexpectedly succeeds.
void checkErrors(const std::vector<ErrorCase>& cases, const market::MarketData& data) {
  for (const ErrorCase& c : cases) {
    ExecutionContext execution;
    execution.Period = c.period;
    auto result = RunFormula(c.dialect, c.source, data, execution);
    ASSERT_FALSE(result) << c.source;
    EXPECT_EQ(result.error().Message(), c.want) << c.source;
  }
}

TEST(Evaluator, RunTimeErrorsCarryTheStatementName) {
  // Failures while a statement runs are prefixed with its name, such as "B:" for the invalid date
  // 1240230 (there is no 30 February). A blank or whitespace-only period, an unsupported "2m",
  // FROMOPEN without sessions, or an unconfigured breadth provider fails before any statement,
  // even when an earlier statement such as A would have succeeded.
  checkErrors(
      {
          {"tdx", "A:C;B:REFDATE(C,1240230);", "B: invalid TDX date 1240230"},
          {"tdx", "A:TFILT(C,1240314,0,1240312,0);", "A: TFILT start must not be after end"},
          {"tdx", "A:TFILT(C,1240312,0,1240314,0);", "A: TFILT: TDX time fields require an execution period", ""},
          {"tdx", "X:=FINANCE(1);", "X: financial data capability is not configured"},
          {"tdx", "A:IFC(C<O,1,FINANCE(1));", "A: financial data capability is not configured"},
          {"tdx", "A:TESTSKIP(DRAWNULL);", "A: TESTSKIP condition has no valid last value"},
          {"tdx", "A:SAR(10,2,20)+SPLIT(1,1);",
           "A: DC-CORPORATE-ACTION capability unavailable for SPLIT: provider not configured"},
          // Failures before the statements carry no statement name.
          {"tdx", "A:PERIOD;", "TDX time fields require an execution period", " "},
          {"tdx", "A:HOUR;", "unsupported TDX execution period \"2m\"", "2m"},
          {"tdx", "A:C,COLORRED;B:FROMOPEN;", "FROMOPEN and TOTALFZNUM require trading sessions in execution options"},
          {"tdx", "A:ADVANCE;",
           "DC-MARKET-BREADTH capability unavailable for ADVANCE/DECLINE: provider not configured"},
          {"tdx", "A:ZSTJJ;", "ZSTJJ requires an intraday execution period"},
      },
      FiveDays());
}

// Checks identity, not only text: the FINANCE failure still matches
// financial::ErrCapabilityMissing through common::Is.
TEST(Evaluator, ErrorsKeepTheirCause) {
  auto result = RunFormula("tdx", "A:FINANCE(1);", FiveDays());
  ASSERT_FALSE(result);
  EXPECT_TRUE(common::Is(result.error(), financial::ErrCapabilityMissing));
  // Every capability variable fails before the statements, without a statement name.
  for (const std::string& name : capabilityFieldNames) {
    // A:C comes first, so the "DC-" message prefix shows the failure carries no "B:" statement
    // name.
    auto missing = RunFormula("tdx", "A:C;B:" + name + ";", FiveDays());
    ASSERT_FALSE(missing) << name;
    EXPECT_TRUE(common::Is(missing.error(), datacapability::ErrUnavailable)) << name;
    EXPECT_TRUE(missing.error().Message().starts_with("DC-")) << missing.error().Message();
  }
}

// Hand-built programs reach the evaluator's own refusals, which the compiler never lets through.
TEST(Evaluator, HandBuiltPrograms) {
  // Each case builds one expression into the given program; want is the expected error message,
  // and empty means the run must succeed.
  struct Case {
    std::string name;
    std::function<const ir::Expr*(ir::Program&)> build;
    std::string want;
  };
  // A default span serves every node, since these programs have no source text.
  const span::Span at{};
  auto name = [&](ir::Program& p, std::string n) {
    ir::Expr& e = p.NewExpr(ir::ExprKind::Name, at);
    e.Name = p.Intern(n);
    return &e;
  };
  auto callOf = [&](ir::Program& p, std::string n, std::vector<const ir::Expr*> args) {
    ir::Expr& e = p.NewExpr(ir::ExprKind::Call, at);
    e.Name = p.Intern(n);
    p.SetArgs(e, args);
    return &e;
  };
  auto text = [&](ir::Program& p) {
    ir::Expr& e = p.NewExpr(ir::ExprKind::String, at);
    e.Text = "x";
    return &e;
  };
  auto number = [&](ir::Program& p, double v) {
    ir::Expr& e = p.NewExpr(ir::ExprKind::Number, at);
    e.Number = v;
    return &e;
  };
  const std::vector<Case> cases = {
      {"icon type",
       [&](ir::Program& p) {
         // The condition C is nonzero on bar 0, so TYPE 52, above the 1-51 range, is rejected
         // there.
         return callOf(p, "DRAWICON", {name(p, "C"), name(p, "C"), number(p, 52)});
       },
       "S: DRAWICON TYPE at bar 0 must be an integer from 1 to 51"},
      {"icon type unchecked where the condition is 0",
       [&](ir::Program& p) {
         // With a constant 0 condition, the non-integer TYPE 2.5 is never checked and the run
         // succeeds.
         return callOf(p, "DRAWICON", {number(p, 0), name(p, "C"), number(p, 2.5)});
       },
       ""},
      {"missing variable", [&](ir::Program& p) { return name(p, "NOPE"); }, "S: unknown variable NOPE"},
      {"nil", [&](ir::Program&) { return nullptr; }, "S: nil expression"},
      {"string", [&](ir::Program& p) { return text(p); },
       "S: string values are only valid for supported text drawing functions"},
      {"nested drawing",
       [&](ir::Program& p) {
         // A drawing call nested inside arithmetic is not a known function; drawings are found
         // only at the top of a statement.
         ir::Expr& plus = p.NewExpr(ir::ExprKind::Binary, at);
         plus.Op = ir::Operator::Plus;
         plus.Left = name(p, "C");
         plus.Right = callOf(p, "STICKLINE", {name(p, "C"), name(p, "C"), name(p, "C"), name(p, "C"), name(p, "C")});
         return &plus;
       },
       "S: unknown function STICKLINE"},
      {"left error first",
       [&](ir::Program& p) {
         // Both operands are unknown; the left one is evaluated and reported first.
         ir::Expr& plus = p.NewExpr(ir::ExprKind::Binary, at);
         plus.Op = ir::Operator::Plus;
         plus.Left = name(p, "LEFT");
         plus.Right = name(p, "RIGHT");
         return &plus;
       },
       "S: unknown variable LEFT"},
      {"alias count",
       [&](ir::Program& p) {
         // The argument-count error names the function SIGN, not the alias SGN that was called.
         return callOf(p, "SGN", {name(p, "C"), name(p, "C")});
       },
       "S: SIGN expects 1 argument"},
      {"IFF count",
       [&](ir::Program& p) {
         // IFF shares IF's argument check and is reported under the name IF.
         return callOf(p, "IFF", {name(p, "C"), name(p, "C")});
       },
       "S: IF expects 3 arguments"},
      {"MEMA count", [&](ir::Program& p) { return callOf(p, "MEMA", {name(p, "C")}); }, "S: MEMA expects 2 arguments"},
      {"dynamic period",
       [&](ir::Program& p) {
         // A period computed from BARSCOUNT is refused before the series is built.
         return callOf(p, "HHV", {name(p, "C"), callOf(p, "BARSCOUNT", {name(p, "C")})});
       },
       "S: dynamic periods are not supported yet"},
      {"varying period",
       [&](ir::Program& p) {
         // Passing the close series as a period fails because its values vary from bar to bar.
         return callOf(p, "SUM", {name(p, "C"), name(p, "C")});
       },
       "S: period must be an integer"},
      {"SAR period",
       [&](ir::Program& p) {
         // The error is prefixed with the function and argument, "SAR period:", ahead of the
         // shared period message.
         return callOf(p, "SAR", {name(p, "DRAWNULL"), name(p, "C"), name(p, "C")});
       },
       "S: SAR period: period must be a constant integer"},
      {"TESTSKIP count", [&](ir::Program& p) { return callOf(p, "TESTSKIP", {}); }, "S: TESTSKIP expects 1 argument"},
      {"IFC count", [&](ir::Program& p) { return callOf(p, "IFC", {name(p, "C")}); }, "S: IFC expects 3 arguments"},
  };
  // Each case gets its own program holding one statement named S, run with an empty
  // ExecutionContext.
  for (const Case& c : cases) {
    ir::Program program;
    program.Dialect = "tdx";
    ir::Instruction instruction;
    instruction.Name = "S";
    instruction.Expr = c.build(program);
    program.Instructions.push_back(std::move(instruction));
    auto result = ExecuteWithContext(program, FiveDays(), testing::kMaxPeriod, {});
    // An empty want marks a case that must run without error.
    if (c.want.empty()) {
      EXPECT_TRUE(result) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().Message(), c.want) << c.name;
  }
}

// The calendar, bar-position and other tdx-only names do not exist in a "ths" run.
TEST(Evaluator, ThsHasOnlyTheCommonMarketNames) {
  // Each tdx-only name, built as a bare Name expression in a "ths" program, fails as an unknown
  // variable.
  for (std::string name : {"DATE", "AMO", "DRAWNULL", "BARSTATUS", "PERIOD", "ZSTJJ"}) {
    ir::Program program;
    program.Dialect = "ths";
    ir::Expr& e = program.NewExpr(ir::ExprKind::Name, {});
    e.Name = program.Intern(name);
    program.Instructions.push_back(ir::Instruction{ir::InstructionKind::Output, "S", &e, {}, {}, false});
    auto result = ExecuteWithContext(program, FiveDays(), testing::kMaxPeriod, {});
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().Message(), "S: unknown variable " + name);
  }
  // The market names and their short forms, plus TR, resolve in "ths" as well.
  for (std::string name : {"OPEN", "O", "HIGH", "H", "LOW", "L", "CLOSE", "C", "VOL", "VOLUME", "V", "AMOUNT", "TR"}) {
    ir::Program program;
    program.Dialect = "ths";
    ir::Expr& e = program.NewExpr(ir::ExprKind::Name, {});
    e.Name = program.Intern(name);
    program.Instructions.push_back(ir::Instruction{ir::InstructionKind::Output, "S", &e, {}, {}, false});
    EXPECT_TRUE(ExecuteWithContext(program, FiveDays(), testing::kMaxPeriod, {})) << name;
  }
}

// TESTSKIP whose condition is true on the last bar ends the run successfully and drops everything:
// no values and no plots, not even from earlier statements.
TEST(Evaluator, TestSkipStopsTheRun) {
  auto skipped = RunFormula("tdx", "A:TESTSKIP(C>0);B:C;", FiveDays());
  ASSERT_TRUE(skipped) << skipped.error().Message();
  EXPECT_TRUE(skipped->Values.empty());
  EXPECT_TRUE(skipped->Plots.empty());

  auto kept = RunFormula("tdx", "A:TESTSKIP(C<0);B:C;", FiveDays());
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->Values.size(), 2u);
  EXPECT_EQ(kept->Plots.size(), 2u);

  // A TESTSKIP inside a drawing's argument stops the run at that drawing: A is kept, and the
  // drawing and D are not.
  auto inDrawing = RunFormula("tdx", "A:C;STICKLINE(C>O,O,C+TESTSKIP(C>0),1,0);D:C;", FiveDays());
  ASSERT_TRUE(inDrawing) << inDrawing.error().Message();
  EXPECT_EQ(inDrawing->Values.size(), 1u);
  EXPECT_EQ(inDrawing->Plots.size(), 1u);

  // Here A survives but B and D do not, so what runs before the skipping statement is kept.
  auto partial = RunFormula("tdx", "A:C;B:1+TESTSKIP(C>0);D:C;", FiveDays());
  ASSERT_TRUE(partial) << partial.error().Message();
  EXPECT_EQ(partial->Values.size(), 1u);
  EXPECT_EQ(partial->Plots.size(), 1u);
}

// X:= adds a value but no plot. Y has no PANE, so it takes DefaultPane "pane-2". PANE0 maps to
// "main" and PANE1 to "pane-1". COLOR0000FF comes out as "#ff0000", so the hex is read in
// blue-green-red order. In DRAWTEXT the '&' in the text becomes a newline.
TEST(Evaluator, StatementsDrawingsAndPlots) {
  ExecutionContext execution;
  execution.DefaultPane = "pane-2";
  auto result = RunFormula("tdx",
                           "X:=C-O;Y:X,COLORSTICK;Z:C,COLOR0000FF,LINETHICK3,PANE0,DRAWABOVE;"
                           "STICKLINE(C>O,O,C,2,0),PANE1,COLORSTICK;DRAWTEXT(C<O,L,'A&B');",
                           FiveDays(), execution);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->Values.size(), 3u);  // X, Y and Z; drawings add no value
  ASSERT_EQ(result->Plots.size(), 4u);
  const plot::Plot& y = result->Plots[0];
  EXPECT_EQ(y.ID, "Y");
  EXPECT_EQ(y.Kind, "histogram");
  EXPECT_EQ(y.Pane, "pane-2");
  EXPECT_EQ(y.Style, (plot::Style{"", 1, false, "colorstick"}));
  const plot::Plot& z = result->Plots[1];
  EXPECT_EQ(z.Kind, "line");
  EXPECT_EQ(z.Pane, "main");
  EXPECT_EQ(z.Style, (plot::Style{"#ff0000", 3, true, ""}));
  const plot::Plot& stick = result->Plots[2];
  EXPECT_EQ(stick.Name, "STICKLINE");
  EXPECT_EQ(stick.Kind, "stickline");
  EXPECT_EQ(stick.Pane, "pane-1");
  EXPECT_EQ(stick.Style.ColumnStyle, "colorstick");
  ASSERT_TRUE(stick.Condition && stick.BaseSeries && stick.Width && stick.Empty);
  EXPECT_EQ(Dump(*stick.Condition), dumpOf({1, 1, 1, 0, 1}));
  EXPECT_EQ(Dump(stick.Series), dumpOf({10.5, 11.5, 12.5, 10.5, 13.5}));
  EXPECT_EQ(Dump(*stick.BaseSeries), dumpOf({10, 11, 12, 11, 13}));
  const plot::Plot& text = result->Plots[3];
  EXPECT_EQ(text.Kind, "text");
  EXPECT_EQ(text.Text, "A\nB");
  EXPECT_EQ(text.Time, std::vector<int64_t>(FiveDays().Time));

  // In JSON the text plot carries the default pane, and its style carries only lineWidth 1.
  auto encoded = common::json::Encode(*result);
  ASSERT_TRUE(encoded);
  EXPECT_NE(encoded->find(R"("kind":"text","pane":"pane-2","time":[)"), std::string::npos) << *encoded;
  EXPECT_NE(encoded->find(R"("text":"A\nB","style":{"lineWidth":1}})"), std::string::npos) << *encoded;
}

// With zero bars, every series encodes its values and valid lists as null rather than empty
// arrays, and a drawing still produces a plot with all its series.
TEST(Evaluator, ZeroBarsEncodeListsAsNull) {
  auto result = RunFormula("tdx", "A:C;STICKLINE(C>O,O,C,2,0);", market::MarketData{});
  ASSERT_TRUE(result) << result.error().Message();
  auto encoded = common::json::Encode(*result);
  ASSERT_TRUE(encoded);
  const std::string none = R"({"values":null,"valid":null})";
  EXPECT_EQ(
      *encoded,
      R"({"dialect":"tdx","plots":[{"id":"A","name":"A","kind":"line","pane":"main","time":null,"series":)" + none +
          R"(,"style":{"lineWidth":1}},{"id":"$DRAW_4","name":"STICKLINE","kind":"stickline","pane":"main","time":null,"series":)" +
          none + R"(,"condition":)" + none + R"(,"baseSeries":)" + none + R"(,"width":)" + none + R"(,"empty":)" +
          none + R"(,"style":{"lineWidth":1}}],"values":{"A":)" + none + "}}");

  // A program with only an assignment has no plots, so "plots" is null while the values map still
  // holds X.
  auto empty = RunFormula("tdx", "X:=C;", market::MarketData{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*common::json::Encode(*empty), R"({"dialect":"tdx","plots":null,"values":{"X":)" + none + "}}");

  // With no bars these period and date arguments are refused as not constant, even though the same
  // formulas work over FiveDays.
  checkErrors({{"tdx", "A:HHV(C,2);", "A: period must be a constant integer"},
               {"tdx", "A:REFDATE(C,1240313);", "A: REFDATE date must be a constant integer"}},
              market::MarketData{});
}

TEST(Evaluator, ResultOutlivesTheMarketData) {
  // The market data is destroyed when the lambda returns, so reading B afterwards shows the result
  // keeps its own series.
  common::Result<Result> result = [] {
    const market::MarketData data = FiveDays();
    return RunFormula("tdx", "A:C;B:A;", data);
  }();
  ASSERT_TRUE(result);
  EXPECT_EQ(Dump(*result->Values.at("B")), dumpOf({10.5, 11.5, 12.5, 10.5, 13.5}));
  // B:A refers to A, and the two names share one series object rather than holding copies.
  EXPECT_EQ(result->Values.at("A").get(), result->Values.at("B").get());
}

TEST(Evaluator, RepeatedCallsAreComputedOnce) {
  const market::MarketData data = FiveDays();
  auto values = [&](std::string_view source) {
    ExecutionContext execution;
    int64_t draws = 0;
    // Draws come from a counter, so each RAND call is predictable yet distinct from the last.
    execution.RandomIntn = [&draws](int64_t) -> common::Result<int64_t> { return draws++; };
    auto result = RunFormula("tdx", source, data, execution);
    EXPECT_TRUE(result) << source;
    return result ? result->Values : decltype(Result::Values){};
  };
  struct Case {
    std::string source;
    bool shared;  // A and B are the same series
  };
  // Calls with the same function and identical name-or-number arguments share one series. A
  // different period, a different source or any computed argument (C+0) gives separate series.
  // RAND is never shared, because each call must draw anew.
  for (const Case& c : std::vector<Case>{
           {"A:STD(C,3);B:STD(C,3);", true},
           {"X:1+MA(C,2);A:MA(C,2);B:MA(C,2);", true},
           {"A:MA(C,2);B:MA(C,3);", false},
           {"A:MA(C,2);B:MA(O,2);", false},
           {"A:MA(C,2);B:MA(C+0,2);", false},  // only names and numbers as arguments
           {"A:RAND(100);B:RAND(100);", false},  // each call draws anew
       }) {
    const auto got = values(c.source);
    ASSERT_TRUE(got.contains("A") && got.contains("B")) << c.source;
    EXPECT_EQ(got.at("A").get() == got.at("B").get(), c.shared) << c.source;
  }
  // Every result equals the one of a program that makes each call once.
  const auto twice = values("M:=MA(C,2);A:M+STD(C,3);B:M-STD(C,3);D:STD(C,3)*MA(C,2);");
  const auto once = values("M:=MA(C,2);S:=STD(C,3);A:M+S;B:M-S;D:S*M;");
  for (const char* name : {"A", "B", "D"}) EXPECT_EQ(Dump(*twice.at(name)), Dump(*once.at(name))) << name;
  const auto draws = values("A:RAND(1000);B:RAND(1000);");
  EXPECT_NE(Dump(*draws.at("A")), Dump(*draws.at("B")));
}

TEST(Evaluator, CancelledContextAndBadData) {
  // The context is cancelled before the run, and the error message must equal the context's own
  // error.
  auto [ctx, cancel] = common::Context::WithCancel(common::Context::Background());
  cancel();
  ExecutionContext execution;
  execution.Context = ctx;
  auto cancelled = RunFormula("tdx", "A:C;", FiveDays(), execution);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Message(), ctx.Err()->Message());

  market::MarketData bad = FiveDays();
  // Dropping one close value leaves the series of unequal length, and the run must fail even
  // though the formula reads only O.
  bad.Close.Values.pop_back();
  EXPECT_FALSE(RunFormula("tdx", "A:O;", bad));
}

}  // namespace
}  // namespace runtime
