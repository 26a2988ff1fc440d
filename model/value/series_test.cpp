/*
 * Pins the contract of FloatSeries. NewSeries gives zeros flagged absent, and Constant flags every
 * slot. Present also requires a finite value, and Clone shares no storage with its source. JSON
 * encoding writes the values and valid flags as two parallel lists.
 */
#include "model/value/series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace value {
namespace {

TEST(Series, NewSeriesIsAbsentZeros) {
  const FloatSeries s = NewSeries(3);
  EXPECT_EQ(s.Len(), 3);
  EXPECT_EQ(s.Values, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(s.Valid, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(Series, ConstantIsPresentAndUnchecked) {
  const FloatSeries s = Constant(3, 2.5);
  EXPECT_EQ(s.Values, (std::vector<double>{2.5, 2.5, 2.5}));
  EXPECT_EQ(s.Valid, (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_TRUE(s.Present(2));

  const FloatSeries inf = Constant(2, std::numeric_limits<double>::infinity());
  EXPECT_EQ(inf.Valid, (std::vector<uint8_t>{1, 1}));
  EXPECT_FALSE(inf.Present(0));  // flagged, but not finite
}

TEST(Series, CloneIsIndependent) {
  FloatSeries a = Constant(2, 1);
  FloatSeries b = a.Clone();
  // Set flags the slot it writes, and Clear zeroes both the value and the flag, as b's expected
  // vectors show; a keeps its own vectors untouched.
  b.Set(0, 7);
  b.Clear(1);
  EXPECT_EQ(a.Values, (std::vector<double>{1, 1}));
  EXPECT_EQ(a.Valid, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(b.Values, (std::vector<double>{7, 0}));
  EXPECT_EQ(b.Valid, (std::vector<uint8_t>{1, 0}));
}

TEST(Series, JsonForm) {
  FloatSeries s = NewSeries(2);
  s.Set(1, 0.5);
  // An absent slot still writes its zero value, and its flag is written as false.
  EXPECT_EQ(common::json::Encode(s).value(), R"({"values":[0,0.5],"valid":[false,true]})");
  // Empty lists are written as null, also for a clone of an empty series.
  EXPECT_EQ(common::json::Encode(NewSeries(0)).value(), R"({"values":null,"valid":null})");
  EXPECT_EQ(common::json::Encode(NewSeries(0).Clone()).value(), R"({"values":null,"valid":null})");
  // A default-constructed series encodes exactly like NewSeries(0).
  EXPECT_EQ(common::json::Encode(FloatSeries{}).value(), R"({"values":null,"valid":null})");
}

}  // namespace
}  // namespace value
