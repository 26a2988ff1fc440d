/*
 * Tests corporateActionSeries and chipSeries against fake providers that record every query and
 * return a preset answer. withActions and withChips wrap one fake in an execution context, and
 * expectValues runs a table of calls over the four bar times of kTimes, comparing dumped series.
 * Cases cover missing capabilities and blank securities, the query sent, zero bars, value rules
 * traced through fixed answers, and the messages for bad arguments and invalid chip lots.
 */
#include "formula/runtime/providers.h"

#include <gtest/gtest.h>

#include "formula/runtime/runtime_testing.h"
#include "model/datacapability/error.h"

namespace runtime {
namespace {

using datacapability::ChipBar;
using datacapability::ChipLot;
using datacapability::CorporateAction;
using testing::At;
using testing::Dump;
using testing::kAbsent;
using testing::S;
using value::FloatSeries;

using testing::kTimes;

Instant local(int64_t unix) { return barInstant(unix); }

class FakeActions : public datacapability::CorporateActions {
 public:
  std::vector<CorporateAction> answer;
  std::optional<common::Error> failure;
  std::vector<datacapability::CorporateActionQuery> queries;

  common::Result<std::vector<CorporateAction>> QueryCorporateActions(
      datacapability::Context, const datacapability::CorporateActionQuery& q) override {
    // The query is recorded before the failure check, so a failing call still shows up in queries.
    queries.push_back(q);
    if (failure) return common::Fail(*failure);
    return answer;
  }
};

class FakeChips : public datacapability::ChipDistribution {
 public:
  std::vector<ChipBar> answer;
  std::vector<datacapability::ChipQuery> queries;

  common::Result<std::vector<ChipBar>> ChipInputs(datacapability::Context, const datacapability::ChipQuery& q) override {
    queries.push_back(q);
    return answer;
  }
};

ExecutionContext withActions(std::shared_ptr<FakeActions> fake) {
  ExecutionContext execution;
  // The padding lets QueryAndZeroBars check that the security reaches the provider unchanged.
  execution.Security = " sh600000 ";
  execution.DataCapabilities.CorporateActions = std::move(fake);
  return execution;
}

ExecutionContext withChips(std::shared_ptr<FakeChips> fake) {
  ExecutionContext execution;
  execution.Security = "sh600000";
  execution.DataCapabilities.ChipDistribution = std::move(fake);
  return execution;
}

// c: a constant argument over the four bars.
FloatSeries c(double v) { return value::Constant(4, v); }

// ValueRow: a call of a provider-backed routine and the series it must give.
struct ValueRow {
  const char* name;
  std::vector<FloatSeries> args;
  std::vector<std::string> want;
};

// Routine is either entry point. A failed call stops the test with its message; a mismatch is
// labelled with the name and the first argument's value at bar 1, which every row with arguments
// has since c builds four bars.
template <class Routine>
void expectValues(Routine routine, std::span<const ValueRow> rows, const ExecutionContext& execution) {
  for (const ValueRow& r : rows) {
    auto got = routine(r.name, r.args, kTimes, execution);
    ASSERT_TRUE(got.has_value()) << r.name << ": " << got.error().Message();
    EXPECT_EQ(Dump(*got), r.want) << r.name << (r.args.empty() ? "" : " " + std::to_string(r.args[0].Values[1]));
  }
}

// Each name fails with its capability error when no provider is set, keeping the name as the
// error's operation; a blank or whitespace-only security fails before the provider is asked.
TEST(ProviderSeries, NotConfiguredAndBlankSecurity) {
  ExecutionContext none;
  none.Security = "sh600000";
  for (const char* name : {"DIVFACTOR", "SPLIT", "SPLITBARS"}) {
    auto got = corporateActionSeries(name, {}, kTimes, none);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), std::string("DC-CORPORATE-ACTION capability unavailable for ") + name +
                                         ": provider not configured");
    EXPECT_TRUE(common::Is(got.error(), datacapability::ErrUnavailable));
    ASSERT_NE(common::As<datacapability::Error>(got.error()), nullptr);
    EXPECT_EQ(common::As<datacapability::Error>(got.error())->Operation, name);
  }
  for (const char* name : {"COST", "COSTEX", "WINNER", "LWINNER", "PWINNER", "PPART"}) {
    auto got = chipSeries(name, {}, kTimes, none);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), std::string("DC-CHIP-DISTRIBUTION capability unavailable for ") + name +
                                         ": provider not configured");
    EXPECT_TRUE(common::Is(got.error(), datacapability::ErrUnavailable));
  }

  auto actions = withActions(std::make_shared<FakeActions>());
  actions.Security = " \t";
  EXPECT_EQ(corporateActionSeries("SPLIT", {}, kTimes, actions).error().Message(),
            "SPLIT requires a security in execution options");
  auto chips = withChips(std::make_shared<FakeChips>());
  chips.Security = "";
  EXPECT_EQ(chipSeries("WINNER", {}, kTimes, chips).error().Message(),
            "WINNER requires a security in execution options");
}

TEST(CorporateActionSeries, QueryAndZeroBars) {
  auto fake = std::make_shared<FakeActions>();
  // With no times the result is an empty series and no query is sent.
  auto got = corporateActionSeries("DIVFACTOR", {}, {}, withActions(fake));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Len(), 0);
  EXPECT_TRUE(fake->queries.empty());

  ASSERT_TRUE(corporateActionSeries("DIVFACTOR", {}, kTimes, withActions(fake)).has_value());
  ASSERT_EQ(fake->queries.size(), 1u);
  EXPECT_EQ(fake->queries[0].Security, " sh600000 ");  // sent as given
  EXPECT_EQ(fake->queries[0].From, local(kTimes.front()));
  EXPECT_EQ(fake->queries[0].Through, local(kTimes.back()));

  fake->failure = common::Error("provider down");
  auto failed = corporateActionSeries("SPLIT", {}, kTimes, withActions(fake));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().SameAs(*fake->failure));
}

TEST(CorporateActionSeries, Values) {
  auto fake = std::make_shared<FakeActions>();
  // DIVFACTOR multiplies the factors visible at each bar: 0.9 from bar 1, 0.8 from bar 2, then at
  // bar 3 the rights issue's 0 is skipped and 2 applies.
  fake->answer = {
      {.ExDate = local(At(2024, 3, 12)), .Type = "cash-dividend", .CashDividend = 0.5, .AdjustmentFactor = 0.9},
      {.ExDate = local(At(2024, 3, 13, 15)), .Type = "stock-dividend", .StockDividendRatio = 0.25,
       .AdjustmentFactor = 0.8},
      {.ExDate = local(At(2024, 3, 14)), .Type = "rights-issue", .AdjustmentFactor = 0},
      {.ExDate = local(At(2024, 3, 14, 9)), .Type = "cash-dividend", .CashDividend = 0.3, .AdjustmentFactor = 2},
      // Dated after every bar: never visible.
      {.ExDate = local(At(2024, 3, 20)), .Type = "cash-dividend", .CashDividend = 9, .AdjustmentFactor = 9},
  };
  const auto execution = withActions(fake);
  // SPLIT nth 0, type 1 takes the latest cash dividend: 0.5 from bar 1, then 0.3 at bar 3; nth 1
  // needs two, which only bar 3 has, and nth 2 never finds three. Type 0 gives 0.25/1.25 = 0.2
  // from bar 2. Type 2 at bar 2 takes the stock dividend, whose cash amount is 0, and nth 1 at bar
  // 3 lands on that same stock dividend.
  const ValueRow rows[] = {
      {"DIVFACTOR", {c(1)}, Dump({1, 1 * 0.9, 1 * 0.9 * 0.8, 1 * 0.9 * 0.8 * 2})},
      {"SPLIT", {c(0), c(1)}, Dump({kAbsent, 0.5, 0.5, 0.3})},
      {"SPLIT", {c(1), c(1)}, Dump({kAbsent, kAbsent, kAbsent, 0.5})},
      {"SPLIT", {c(2), c(1)}, Dump({kAbsent, kAbsent, kAbsent, kAbsent})},
      {"SPLIT", {c(0), c(0)}, Dump({kAbsent, kAbsent, 0.25 / 1.25, 0.25 / 1.25})},
      {"SPLIT", {c(0), c(2)}, Dump({kAbsent, 0.5, 0, 0.3})},  // a stock dividend's cash amount
      {"SPLIT", {S({0, 1, 0, 1}), c(2)}, Dump({kAbsent, kAbsent, 0, 0})},
      {"SPLITBARS", {c(0), c(1)}, Dump({kAbsent, 0, 1, 0})},
      {"SPLITBARS", {c(0), c(0)}, Dump({kAbsent, kAbsent, 0, 1})},
      {"SPLITBARS", {c(1), c(2)}, Dump({kAbsent, kAbsent, 1, 1})},
      {"OTHER", {}, Dump({kAbsent, kAbsent, kAbsent, kAbsent})},
  };
  // SPLITBARS counts bars since the selected ex-date: the latest cash dividend sits at bar 1 and
  // then bar 3, giving 0, 1, 0; the stock dividend gives 0, 1 from bar 2; nth 1 of either kind
  // picks the bar-1 cash dividend from bar 2 and the stock dividend from bar 3, both 1.
  expectValues(corporateActionSeries, rows, execution);
}

TEST(CorporateActionSeries, ArgumentErrorsAndUnusableAnswers) {
  auto fake = std::make_shared<FakeActions>();
  fake->answer = {{.ExDate = local(At(2024, 3, 12)), .Type = "stock-dividend", .StockDividendRatio = -1,
                   .AdjustmentFactor = std::nan("")}};
  const auto execution = withActions(fake);
  struct Row {
    std::vector<FloatSeries> args;
    const char* text;
  };
  // Rows hit integerAt's messages: a missing type at bar 1, a fraction, 2^63 just past the int64
  // range, a type of 3, and a type argument left out, which argAt turns into an all-missing
  // series.
  const Row rows[] = {
      {{S({0, 0, 0, 0}), S({1, kAbsent, 1, 1})}, "integer argument is missing at bar 1"},
      {{S({2.5, 0, 0, 0}), S({1, 1, 1, 1})}, "integer argument at bar 0 must be between 0 and 9223372036854775807"},
      {{S({9223372036854775808.0, 0, 0, 0}), S({1, 1, 1, 1})},
       "integer argument at bar 0 must be between 0 and 9223372036854775807"},
      {{S({0, 0, 0, 0}), S({3, 3, 3, 3})}, "integer argument at bar 0 must be between 0 and 2"},
      {{S({0, 0, 0, 0})}, "integer argument is missing at bar 0"},
  };
  for (const Row& r : rows) {
    auto got = corporateActionSeries("SPLIT", r.args, kTimes, execution);
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_EQ(got.error().Message(), r.text);
  }
  // A NaN factor and a ratio of -1 give non-finite values: those bars are absent.
  EXPECT_EQ(Dump(corporateActionSeries("DIVFACTOR", {}, kTimes, execution).value()),
            Dump({1, kAbsent, kAbsent, kAbsent}));
  const std::vector<FloatSeries> zeros = {value::Constant(4, 0), value::Constant(4, 0)};
  // Type 0 at nth 0 picks the stock dividend, whose ratio of -1 gives -1/0, which is not finite;
  // bar 0 has nothing visible, so every bar is absent.
  EXPECT_EQ(Dump(corporateActionSeries("SPLIT", zeros, kTimes, execution).value()),
            Dump({kAbsent, kAbsent, kAbsent, kAbsent}));
}

// Chip bars for bars 1 and 2 (an invalid duplicate of bar 1 that a later answer replaces, and
// one at a second without a bar).
std::vector<ChipBar> chipAnswer() {
  const auto lot = [](int64_t at, double price, double weight) {
    return ChipLot{.AcquiredAt = local(at), .Price = price, .Weight = weight};
  };
  // Traced through chipSeries: the later bar-1 entry replaces the zero-price one before any check,
  // the negative-weight entry at a second without a bar is dropped, and bar 3's empty lots leave
  // it absent and unchecked.
  return {
      ChipBar{.Time = local(kTimes[1]), .Lots = {lot(kTimes[0], 0, 1)}},
      ChipBar{.Time = local(kTimes[1]), .Lots = {lot(kTimes[0], 10, 1), lot(kTimes[1], 12, 3)}},
      ChipBar{.Time = local(kTimes[2]), .Lots = {lot(kTimes[0], 10, 1), lot(kTimes[1], 12, 2), lot(kTimes[2], 11, 1)}},
      ChipBar{.Time = local(kTimes[2] + 1), .Lots = {lot(kTimes[0], 0, -1)}},
      ChipBar{.Time = local(kTimes[3]), .Lots = {}},
  };
}

TEST(ChipSeries, Values) {
  auto fake = std::make_shared<FakeChips>();
  fake->answer = chipAnswer();
  const auto execution = withChips(fake);
  // Bar 1 holds 1 at 10 and 3 at 12; bar 2 sorts to 1 at 10, 1 at 11 and 2 at 12, total 4. COST 25
  // targets 1 and stops at 10, 26 and 50 reach 11, and 100 needs all 4 at 12. COSTEX 10.5 to 12 at
  // bar 2 averages (11 + 24) / 3 in either bound order; a lower bound of 10 also takes the lot at
  // 10, giving 45 / 4, while bar 1's missing bound leaves it absent.
  const ValueRow rows[] = {
      {"COST", {c(0)}, Dump({kAbsent, 10, 10, kAbsent})},
      {"COST", {c(25)}, Dump({kAbsent, 10, 10, kAbsent})},
      {"COST", {c(26)}, Dump({kAbsent, 12, 11, kAbsent})},
      {"COST", {c(50)}, Dump({kAbsent, 12, 11, kAbsent})},
      {"COST", {c(100)}, Dump({kAbsent, 12, 12, kAbsent})},
      {"COSTEX", {c(10.5), c(12)}, Dump({kAbsent, 12, 35.0 / 3, kAbsent})},
      {"COSTEX", {c(12), c(10.5)}, Dump({kAbsent, 12, 35.0 / 3, kAbsent})},
      {"COSTEX", {c(1), c(2)}, Dump({kAbsent, kAbsent, kAbsent, kAbsent})},
      {"COSTEX", {S({1, kAbsent, 10, 1}), c(12)}, Dump({kAbsent, kAbsent, (10 + 24 + 11) / 4.0, kAbsent})},
      {"WINNER", {c(11)}, Dump({kAbsent, 0.25, 0.5, kAbsent})},
      {"WINNER", {S({1, 1, kAbsent, 1})}, Dump({kAbsent, 0, kAbsent, kAbsent})},
      {"PPART", {c(0)}, Dump({kAbsent, 1, 1, kAbsent})},
      {"PPART", {c(1)}, Dump({kAbsent, 0.25, 0.75, kAbsent})},
      {"PPART", {c(2)}, Dump({kAbsent, kAbsent, 0.25, kAbsent})},
      {"LWINNER", {c(1), c(11)}, Dump({kAbsent, 0.25, 1.0 / 3, kAbsent})},
      {"LWINNER", {c(0), c(11)}, Dump({kAbsent, 0, 1, kAbsent})},
      {"PWINNER", {c(1), c(11)}, Dump({kAbsent, 1, 1.0 / 3, kAbsent})},
      {"PWINNER", {c(2), c(11)}, Dump({kAbsent, kAbsent, 1, kAbsent})},
      {"OTHER", {}, Dump({kAbsent, kAbsent, kAbsent, kAbsent})},
  };
  // WINNER 11 counts the weight priced at or below 11: 1 of 4 at bar 1 and 2 of 4 at bar 2. PPART
  // 1 cuts at bar 0 for bar 1 (1 of 4) and at bar 1 for bar 2 (3 of 4); PPART 2 reaches before bar
  // 0 at bar 1, so that bar is absent. At bar 2, LWINNER 1 keeps the lots from bars 1 and 2, 1 of
  // 3 at or below 11, and PWINNER 1 keeps those from bars 0 and 1, also 1 of 3.
  expectValues(chipSeries, rows, execution);
  ASSERT_FALSE(fake->queries.empty());
  EXPECT_EQ(fake->queries[0].Security, "sh600000");
  EXPECT_EQ(fake->queries[0].Times, barInstants(kTimes));
}

// Unlike corporateActionSeries, zero bars still send one query, with no times.
TEST(ChipSeries, ZeroBarsStillAsk) {
  auto fake = std::make_shared<FakeChips>();
  auto got = chipSeries("COST", {}, {}, withChips(fake));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Len(), 0);
  ASSERT_EQ(fake->queries.size(), 1u);
  EXPECT_TRUE(fake->queries[0].Times.empty());
}

// Each row answers a single chip bar at bar 2, so bars 0, 1 and 3 are skipped and the error comes
// from bar 2's lots or arguments; the OTHER row shows that the lot check comes before any rule.
TEST(ChipSeries, Errors) {
  const auto lot = [](int64_t at, double price, double weight) {
    return ChipLot{.AcquiredAt = local(at), .Price = price, .Weight = weight};
  };
  struct Row {
    const char* name;
    std::vector<FloatSeries> args;
    std::vector<ChipLot> lotsAtBar2;
    const char* text;
  };
  const Row rows[] = {
      {"WINNER", {c(1)}, {lot(kTimes[0], 10, 1), lot(kTimes[1], 0, 1)}, "WINNER chip lot 1 at bar 2 is invalid"},
      {"COST", {c(1)}, {lot(kTimes[0], -1, 1)}, "COST chip lot 0 at bar 2 is invalid"},
      {"COST", {c(1)}, {lot(kTimes[0], INFINITY, 1)}, "COST chip lot 0 at bar 2 is invalid"},
      {"PPART", {c(0)}, {lot(kTimes[0], 1, -1)}, "PPART chip lot 0 at bar 2 is invalid"},
      {"PPART", {c(0)}, {lot(kTimes[0], 1, std::nan(""))}, "PPART chip lot 0 at bar 2 is invalid"},
      {"OTHER", {}, {lot(kTimes[3], 1, 1)}, "OTHER chip lot 0 at bar 2 is invalid"},  // acquired after the bar
      {"PPART", {c(0)}, {lot(kTimes[0], 1, 0)}, "PPART chip distribution at bar 2 has zero total weight"},
      {"COST", {S({1, 1, kAbsent, 1})}, {lot(kTimes[0], 1, 1)}, "COST percentile at bar 2 must be within [0,100]"},
      {"COST", {c(100.5)}, {lot(kTimes[0], 1, 1)}, "COST percentile at bar 2 must be within [0,100]"},
      {"COST", {c(-1)}, {lot(kTimes[0], 1, 1)}, "COST percentile at bar 2 must be within [0,100]"},
      {"LWINNER", {S({0, 0, kAbsent, 0}), c(1)}, {lot(kTimes[0], 1, 1)}, "integer argument is missing at bar 2"},
      {"PPART", {c(0.5)}, {lot(kTimes[0], 1, 1)}, "integer argument at bar 2 must be between 0 and 9223372036854775807"},
  };
  for (const Row& r : rows) {
    auto fake = std::make_shared<FakeChips>();
    fake->answer = {ChipBar{.Time = local(kTimes[2]), .Lots = r.lotsAtBar2}};
    auto got = chipSeries(r.name, r.args, kTimes, withChips(fake));
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_EQ(got.error().Message(), r.text);
  }
}

}  // namespace
}  // namespace runtime
