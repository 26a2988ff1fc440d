/*
 * Tests FromBars and Validate. The FromBars tests cover column order, a NaN that is still flagged
 * present, and empty input. In ValidateCases, each case spoils three good bars in one way and
 * expects either the exact first error message or, when the message is empty, acceptance. Several
 * cases plant two faults to pin which check runs first.
 */
#include "model/market/market.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "common/json_writer.h"

namespace market {
namespace {

// Non-finite values shared by the spoil functions.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Three consistent bars one minute apart.
std::vector<Bar> goodBars() {
  return {
      {1700000000, 10, 11, 9, 10.5, 100, 1000},
      {1700000060, 10.5, 12, 10, 11, 200, 2000},
      {1700000120, 11, 11.5, 10.5, 11.2, 300, 3000},
  };
}

TEST(FromBars, CopiesColumnsInOrderAllPresent) {
  auto bars = goodBars();
  bars[1].Close = kNaN;  // copied and marked present all the same
  const MarketData d = FromBars(bars);
  EXPECT_EQ(d.Time, (std::vector<int64_t>{1700000000, 1700000060, 1700000120}));
  EXPECT_EQ(d.Open.Values, (std::vector<double>{10, 10.5, 11}));
  EXPECT_EQ(d.High.Values, (std::vector<double>{11, 12, 11.5}));
  EXPECT_EQ(d.Low.Values, (std::vector<double>{9, 10, 10.5}));
  EXPECT_EQ(d.Volume.Values, (std::vector<double>{100, 200, 300}));
  EXPECT_EQ(d.Amount.Values, (std::vector<double>{1000, 2000, 3000}));
  EXPECT_TRUE(std::isnan(d.Close.Values[1]));
  for (const auto* s : {&d.Open, &d.High, &d.Low, &d.Close, &d.Volume, &d.Amount}) {
    EXPECT_EQ(s->Valid, (std::vector<uint8_t>{1, 1, 1}));
  }
}

TEST(FromBars, ZeroBarsGiveEmptyColumnsThatValidate) {
  const MarketData d = FromBars({});
  EXPECT_TRUE(d.Time.empty());
  EXPECT_EQ(d.Close.Len(), 0);
  // With n == 0 every loop in Validate is empty, so it succeeds.
  EXPECT_TRUE(Validate(d).has_value());
}

TEST(Validate, AcceptsGoodData) { EXPECT_TRUE(Validate(FromBars(goodBars())).has_value()); }

struct RejectCase {
  std::string name;
  // spoil edits the freshly built good data in place before Validate runs.
  std::function<void(MarketData&)> spoil;
  std::string message;  // empty: the data is accepted
};

class ValidateCases : public testing::TestWithParam<RejectCase> {};

TEST_P(ValidateCases, Message) {
  MarketData d = FromBars(goodBars());
  // Each run starts from a new FromBars result, so spoils never carry over between cases.
  GetParam().spoil(d);
  auto r = Validate(d);
  if (GetParam().message.empty()) {
    EXPECT_TRUE(r.has_value()) << r.error().Message();
  } else {
    // ASSERT stops here, so the message is never read from a successful result.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateCases,
    testing::Values(
        // Lengths.
        RejectCase{"ValuesShort", [](MarketData& d) { d.Open.Values.pop_back(); }, "open length does not match time"},
        // A short flag list wins over every other fault of the data.
        RejectCase{"FlagsShortBeatsEverything",
                   [](MarketData& d) {
                     // Amount comes last in the series list, yet its short flag list is still
                     // reported. The length pass runs before the time and price passes.
                     d.Amount.Valid.pop_back();
                     d.Time[1] = d.Time[0];
                     d.Low.Values[0] = 100;
                   },
                   "amount length does not match time"},
        RejectCase{"TimeLonger", [](MarketData& d) { d.Time.push_back(1700000180); },
                   "open length does not match time"},
        // Finiteness.
        RejectCase{"NaNClose",
                   [](MarketData& d) {
                     // Finiteness is checked before time order, so the equal time planted next
                     // goes unreported.
                     d.Close.Values[2] = kNaN;
                     d.Time[1] = d.Time[0];  // the time fault comes later
                   },
                   "close[2] must be finite when valid"},
        RejectCase{"InfVolume", [](MarketData& d) { d.Volume.Values[1] = -kInf; },
                   "volume[1] must be finite when valid"},
        RejectCase{"AbsentNaNIsFine",
                   [](MarketData& d) {
                     // With the flag at 0, the finiteness check skips this NaN. The price check
                     // then skips bar 1 because high is not Present.
                     d.High.Values[1] = kNaN;
                     d.High.Valid[1] = 0;
                   },
                   ""},
        // Times.
        RejectCase{"EqualTimes", [](MarketData& d) { d.Time[1] = d.Time[0]; },
                   "time must be strictly increasing at index 1"},
        RejectCase{"DecreasingTime", [](MarketData& d) { d.Time[2] = d.Time[1] - 1; },
                   "time must be strictly increasing at index 2"},
        // Prices.
        RejectCase{"HighBelowLow",
                   [](MarketData& d) {
                     // High 9 sits below low 10 on bar 1. Whichever of the five comparisons trips,
                     // the message names index 1.
                     d.High.Values[1] = 9;
                     d.Low.Values[1] = 10;
                     d.Open.Values[1] = 9.5;
                     d.Close.Values[1] = 9.5;
                   },
                   "OHLC values are inconsistent at index 1"},
        RejectCase{"OpenAboveHigh", [](MarketData& d) { d.Open.Values[0] = 11.5; },
                   "OHLC values are inconsistent at index 0"},
        RejectCase{"CloseAboveHigh", [](MarketData& d) { d.Close.Values[2] = 12; },
                   "OHLC values are inconsistent at index 2"},
        RejectCase{"OpenBelowLow", [](MarketData& d) { d.Open.Values[0] = 8; },
                   "OHLC values are inconsistent at index 0"},
        RejectCase{"CloseBelowLow", [](MarketData& d) { d.Close.Values[0] = 8; },
                   "OHLC values are inconsistent at index 0"},
        RejectCase{"OpenAtHighCloseAtLow",
                   [](MarketData& d) {
                     // The comparisons are strict, so an open equal to high and a close equal to
                     // low are accepted.
                     d.Open.Values[0] = 11;
                     d.Close.Values[0] = 9;
                   },
                   ""},
        RejectCase{"AbsentPriceSkipsTheBar",
                   [](MarketData& d) {
                     // Clear makes close absent on bar 0. The price pass skips that bar, so its
                     // inconsistent low and its negative volume and amount go unchecked.
                     d.Close.Clear(0);
                     d.Low.Values[0] = 100;
                     d.Volume.Values[0] = -1;
                     d.Amount.Values[0] = -1;
                   },
                   ""},
        // Volume and amount.
        RejectCase{"NegativeVolume", [](MarketData& d) { d.Volume.Values[0] = -1; }, "volume[0] must be non-negative"},
        RejectCase{"NegativeZeroVolume", [](MarketData& d) { d.Volume.Values[0] = -0.0; }, ""},
        RejectCase{"AbsentNegativeVolume",
                   [](MarketData& d) {
                     // Present is false here, so the sign check is skipped. The value is finite,
                     // so the first pass accepts it too.
                     d.Volume.Values[1] = -5;
                     d.Volume.Valid[1] = 0;
                   },
                   ""},
        RejectCase{"NegativeAmount", [](MarketData& d) { d.Amount.Values[2] = -0.5; },
                   "amount[2] must be non-negative"},
        RejectCase{"VolumeBeforeAmount",
                   [](MarketData& d) {
                     // Within one bar, volume is checked before amount.
                     d.Volume.Values[1] = -1;
                     d.Amount.Values[1] = -1;
                   },
                   "volume[1] must be non-negative"},
        RejectCase{"EarliestBarFirst",
                   [](MarketData& d) {
                     // The price pass finishes every check on a bar before moving to the next one.
                     // Bar 0's negative amount is therefore reported before bar 1's bad open.
                     d.Amount.Values[0] = -1;
                     d.Open.Values[1] = 100;
                   },
                   "amount[0] must be non-negative"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

// Keys follow JsonFields order, and whole doubles print without a fraction (2, 1, 0).
TEST(Bar, JsonFieldsInOrder) {
  EXPECT_EQ(common::json::Encode(Bar{1700000000, 1.5, 2, 1, 1.75, 100, 0}).value(),
            R"({"time":1700000000,"open":1.5,"high":2,"low":1,"close":1.75,"volume":100,"amount":0})");
}

}  // namespace
}  // namespace market
