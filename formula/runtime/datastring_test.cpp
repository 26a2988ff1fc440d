/*
 * Runs the data-string and market-statistic calls through RunFormula against five daily bars, with
 * fake providers that return canned answers and record what they were asked. The cases cover
 * missing capabilities and arguments, matching indicator answers to bars, and board counts and
 * statistics. They also cover an INSUM mode out of range built by hand as IR, and BETA and IVOLAT
 * arithmetic checked against values computed in the test.
 */
#include "formula/runtime/datastring.h"

#include <gtest/gtest.h>

#include <cmath>

#include "formula/runtime/evaluator_testing.h"
#include "model/datacapability/error.h"

namespace runtime {
namespace {

using testing::Dump;
using testing::FiveDays;
using testing::RunFormula;
using testing::S;

using testing::_;

// FakeIndicator answers with fixed values per bar time; the last query is kept.
class FakeIndicator : public datacapability::CrossSecurityIndicator {
 public:
  std::vector<datacapability::TimedValue> answers;
  datacapability::IndicatorQuery last;
  common::Result<std::vector<datacapability::TimedValue>> Indicator(datacapability::Context,
                                                                    const datacapability::IndicatorQuery& q) override {
    last = q;
    return answers;
  }
};

class FakeBoards : public datacapability::Boards {
 public:
  std::vector<std::vector<datacapability::BoardMember>> members;  // by call
  size_t calls = 0;
  common::Result<datacapability::BoardSnapshot> Board(datacapability::Context,
                                                      const datacapability::BoardQuery& q) override {
    datacapability::BoardSnapshot out;
    out.BoardID = q.BoardID;
    // Each call takes the next list and repeats the last one once they run out, so one or two
    // lists serve five bars; members must hold at least one list.
    out.Members = members[std::min(calls++, members.size() - 1)];
    return out;
  }
};

class FakeVolatility : public datacapability::OptionVolatility {
 public:
  std::vector<datacapability::OptionVolatilityPoint> points;
  // Counts queries so a test can show that validation stopped before the provider was reached.
  int calls = 0;
  common::Result<std::vector<datacapability::OptionVolatilityPoint>> QueryOptionVolatility(
      datacapability::Context, const datacapability::OptionVolatilityQuery&) override {
    ++calls;
    return points;
  }
};

// Builds an answer at a time in Unix seconds, the unit of data.Time.
datacapability::TimedValue at(int64_t unixSeconds, double v) { return {Instant::Unix(unixSeconds), v}; }

TEST(DataString, MissingCapabilitiesAndArguments) {
  const auto data = FiveDays();
  auto indicator = std::make_shared<FakeIndicator>();
  ExecutionContext withIndicator;
  withIndicator.DataCapabilities.CrossSecurityIndicator = indicator;
  const struct {
    std::string source;
    std::string want;
    bool configured;
  } cases[] = {
      {"A:CALCSTOCKINDEX('sh600000','MACD',1);",
       "A: DC-CROSS-SECURITY-INDICATOR capability unavailable for CALCSTOCKINDEX: provider not configured", false},
      {"A:INSUM('880001','MA',1,0);", "A: DC-BOARD-SNAPSHOT capability unavailable for INSUM: provider not configured",
       false},
      {"A:BLOCKSETNUM('880001');",
       "A: DC-BOARD-SNAPSHOT capability unavailable for BLOCKSETNUM: provider not configured", false},
      {"A:BETA(5);", "A: DC-CROSS-SECURITY-INDICATOR capability unavailable for BETA: provider not configured", false},
      {"A:IVOLAT(5,0);", "A: DC-OPTION-VOLATILITY capability unavailable for IVOLAT: provider not configured", false},
      {"A:CALCSTOCKINDEX(' ','MACD',1);", "A: CALCSTOCKINDEX argument 1 must be a non-empty string literal", true},
  };
  for (const auto& c : cases) {
    // Only the last case runs with the indicator configured, so it gets past the capability test
    // and fails on its blank literal instead.
    auto result = RunFormula("tdx", c.source, data, c.configured ? withIndicator : ExecutionContext{});
    ASSERT_FALSE(result) << c.source;
    EXPECT_EQ(result.error().Message(), c.want);
    if (!c.configured) {
      // Only the capability failures are expected to match ErrUnavailable.
      EXPECT_TRUE(common::Is(result.error(), datacapability::ErrUnavailable));
    }
  }
}

TEST(DataString, CalcStockIndexMatchesAnswersToBars) {
  const auto data = FiveDays();
  auto indicator = std::make_shared<FakeIndicator>();
  // Bar 0 gets 1, bar 1 nothing, bar 2 two answers of which the later 4 wins, bar 3 a NaN that
  // stays absent, and bar 4 an answer 30 seconds past its time that matches no bar.
  indicator->answers = {at(data.Time[0], 1), at(data.Time[2], 3), at(data.Time[2], 4), at(data.Time[3], NAN),
                        at(data.Time[4] + 30, 9)};
  ExecutionContext execution;
  execution.Period = "day";
  execution.DataCapabilities.CrossSecurityIndicator = indicator;
  auto result = RunFormula("tdx", "A:CALCSTOCKINDEX('sz000001','KDJ',2);", data, execution);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(Dump(*result->Values.at("A")), Dump(S({1, _, 4, _, _})));
  EXPECT_EQ(indicator->last.Security, "sz000001");
  EXPECT_EQ(indicator->last.FormulaID, "KDJ");
  // The constant output 2 reaches the provider as text.
  EXPECT_EQ(indicator->last.Output, "2");
  EXPECT_EQ(indicator->last.Period, "day");
  EXPECT_EQ(indicator->last.Times.size(), 5u);
}

TEST(DataString, BoardCountsAndStatistics) {
  const auto data = FiveDays();
  using M = datacapability::BoardMember;
  // Two spellings of one code, a blank code that still has a value, and a member with no value.
  const std::vector<M> members = {M{"sh600000", 3, {}}, M{"SH600000", 7, {}}, M{" ", 7, {}}, M{"sz000001", {}, {}}};
  // BLOCKSETNUM sees 2 distinct codes on the first call and empty boards after. INSUM sums 3 + 7 +
  // 7 = 17, the blank code counting because only BLOCKSETNUM skips blanks; mode 4 finds the first
  // 7 at position 2, mode 5 on {5, 1, 1} keeps the first 1, and mode 3 has nothing on the first
  // call, then the lowest 3.
  const struct {
    std::string source;
    std::vector<std::vector<M>> members;
    std::vector<double> want;
    std::string error;
  } cases[] = {
      {"A:BLOCKSETNUM('880001');", {members, {}}, {2, 0, 0, 0, 0}, ""},
      {"A:INSUM('880001','X',1,0);", {members}, {17, 17, 17, 17, 17}, ""},
      {"A:INSUM('880001','X',1,1);", {members}, {17.0 / 3, 17.0 / 3, 17.0 / 3, 17.0 / 3, 17.0 / 3}, ""},
      {"A:INSUM('880001','X',1,4);", {members}, {2, 2, 2, 2, 2}, ""},
      {"A:INSUM('880001','X',1,5);", {{M{"a", 5, {}}, M{"b", 1, {}}, M{"c", 1, {}}}}, {2, 2, 2, 2, 2}, ""},
      {"A:INSUM('880001','X',1,3);", {{}, members}, {_, 3, 3, 3, 3}, ""},
  };
  for (const auto& c : cases) {
    auto boards = std::make_shared<FakeBoards>();
    // Each case gets a fresh fake, so its call counter starts at 0.
    boards->members = c.members;
    ExecutionContext execution;
    execution.DataCapabilities.Boards = boards;
    auto result = RunFormula("tdx", c.source, data, execution);
    ASSERT_TRUE(result) << c.source << ": " << result.error().Message();
    EXPECT_EQ(Dump(*result->Values.at("A")), Dump(S({c.want[0], c.want[1], c.want[2], c.want[3], c.want[4]})))
        << c.source;
  }
}

// Hand-built calls reach what the compiler keeps out: a mode out of range fails only where a
// member has a value.
TEST(DataString, InsumModeOutOfRange) {
  const auto data = FiveDays();
  for (bool withValues : {false, true}) {
    auto boards = std::make_shared<FakeBoards>();
    // One member, with or without a value, so the empty-list shortcut can be seen skipping the
    // mode check.
    boards->members = {{datacapability::BoardMember{"a", withValues ? std::optional<double>(1) : std::nullopt, {}}}};
    ir::Program program;
    ir::Expr& call = program.NewExpr(ir::ExprKind::Call, {});
    call.Name = "INSUM";
    std::vector<const ir::Expr*> args;
    for (const char* text : {"880001", "X"}) {
      ir::Expr& s = program.NewExpr(ir::ExprKind::String, {});
      s.Text = text;
      args.push_back(&s);
    }
    // Output 1 and mode 6, outside 0 to 5.
    for (double v : {1.0, 6.0}) {
      ir::Expr& n = program.NewExpr(ir::ExprKind::Number, {});
      n.Number = v;
      args.push_back(&n);
    }
    program.SetArgs(call, args);
    program.Dialect = "tdx";
    program.Instructions.push_back(ir::Instruction{ir::InstructionKind::Output, "A", &call, {}, {}, false});
    ExecutionContext execution;
    execution.DataCapabilities.Boards = boards;
    auto result = ExecuteWithContext(program, data, testing::kMaxPeriod, execution);
    if (withValues) {
      ASSERT_FALSE(result);
      // The error carries the output name A as its prefix.
      EXPECT_EQ(result.error().Message(), "A: INSUM mode must be between 0 and 5");
    } else {
      ASSERT_TRUE(result);
      // With no values every bar's statistic is nullopt, so the bad mode is never examined.
      EXPECT_EQ(Dump(*result->Values.at("A")), Dump(S({_, _, _, _, _})));
    }
  }
}

TEST(DataString, Beta) {
  const auto data = FiveDays();  // closes 10.5 11.5 12.5 10.5 13.5
  auto indicator = std::make_shared<FakeIndicator>();
  // Index closes, one per bar time.
  const double index[] = {100, 102, 101, 99, 104};
  for (int i = 0; i < 5; ++i) indicator->answers.push_back(at(data.Time[i], index[i]));
  ExecutionContext execution;
  execution.Security = "sh600000";
  execution.DataCapabilities.CrossSecurityIndicator = indicator;
  auto result = RunFormula("tdx", "A:BETA(2);", data, execution);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(indicator->last.FormulaID, "CORRESPONDING-INDEX");
  EXPECT_EQ(indicator->last.Output, "CLOSE");
  const auto& a = *result->Values.at("A");
  // BETA(2) fits a window only from bar 2, so bars 0 and 1 are absent.
  EXPECT_FALSE(a.Present(0));
  EXPECT_FALSE(a.Present(1));
  // Bar 2: returns of bars 1 and 2.
  const double s1 = 11.5 / 10.5 - 1, s2 = 12.5 / 11.5 - 1, x1 = 102.0 / 100 - 1, x2 = 101.0 / 102 - 1;
  const double sm = (s1 + s2) / 2, xm = (x1 + x2) / 2;
  // Covariance over variance of the two returns, with no divisor, as the implementation computes
  // it.
  const double want = ((s1 - sm) * (x1 - xm) + (s2 - sm) * (x2 - xm)) / ((x1 - xm) * (x1 - xm) + (x2 - xm) * (x2 - xm));
  ASSERT_TRUE(a.Present(2));
  EXPECT_DOUBLE_EQ(a.Values[2], want);

  // A constant index has no variance.
  for (auto& answer : indicator->answers) answer.Value = 100;
  // Every index value is 100 now, so every return is 0 and the variance too.
  auto flat = RunFormula("tdx", "A:BETA(2);", data, execution);
  ASSERT_TRUE(flat);
  EXPECT_EQ(Dump(*flat->Values.at("A")), Dump(S({_, _, _, _, _})));
}

TEST(DataString, Ivolat) {
  const auto data = FiveDays();
  auto volatility = std::make_shared<FakeVolatility>();
  const double closes[] = {10, 11, 10, 12, 12};
  for (int i = 0; i < 5; ++i) {
    datacapability::OptionVolatilityPoint p;
    p.Time = Instant::Unix(data.Time[i]);
    p.UnderlyingClose = closes[i];
    // Bar 2 gets no implied volatility.
    if (i != 2) p.ImpliedVolatility = 0.1 * i;
    volatility->points.push_back(p);
  }
  ExecutionContext execution;
  execution.DataCapabilities.OptionVolatility = volatility;
  auto implied = RunFormula("tdx", "A:IVOLAT(2,1);", data, execution);
  ASSERT_TRUE(implied) << implied.error().Message();
  // Mode 1 ignores the window, so bar 0 holds 0; bar 2 lacks an implied value, and 0.1 * 3 in
  // double arithmetic is 0.30000000000000004.
  EXPECT_EQ(Dump(*implied->Values.at("A")), Dump(S({0, 0.1, _, 0.30000000000000004, 0.4})));

  auto historical = RunFormula("tdx", "A:IVOLAT(2,0);", data, execution);
  ASSERT_TRUE(historical) << historical.error().Message();
  const auto& h = *historical->Values.at("A");
  // Bar 2 with window 2 uses closes 10, 11, 10; the n - 1 divisor is 1, so no division appears in
  // the expected value.
  const double r1 = std::log(11.0 / 10), r2 = std::log(10.0 / 11), m = (r1 + r2) / 2;
  ASSERT_TRUE(h.Present(2));
  EXPECT_DOUBLE_EQ(h.Values[2], 15.874507866387544 * std::sqrt((r1 - m) * (r1 - m) + (r2 - m) * (r2 - m)));
  // Bars 0 and 1 cannot fit a window of 2 returns.
  EXPECT_FALSE(h.Present(0));
  EXPECT_FALSE(h.Present(1));

  // A mode out of range stops before the provider is asked.
  volatility->calls = 0;
  // The mode is 2 only where BARSCOUNT(C) is 3, which the error reports as bar 2.
  auto badMode = RunFormula("tdx", "A:IVOLAT(2,IF(BARSCOUNT(C)=3,2,0));", data, execution);
  ASSERT_FALSE(badMode);
  EXPECT_EQ(badMode.error().Message(), "A: integer argument at bar 2 must be between 0 and 1");
  // All modes are validated before the query, so the provider is never called.
  EXPECT_EQ(volatility->calls, 0);
}

}  // namespace
}  // namespace runtime
