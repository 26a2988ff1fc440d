/*
 * Table-driven tests for the window-logic kernels: series results with absent bars and overflows,
 * NDAY with N = 1 against the plain comparison, empty input, and the exact error text of every
 * failure path. Failure rows with several possible faults fix which check fires first.
 */
#include "formula/functions/common/logic.h"

#include "formula/functions/common/elementwise.h"
#include "formula/functions/common/kernels_testing.h"

namespace functions {
namespace {

using namespace functions::testing;

// Example row: MULAR 0 over 2, na, 3, 0.5 gives 2, invalid, 6, 3, the absent bar neither resetting
// nor joining the running product.
TEST(WindowLogic, Series) {
  // Only bar 0 is true, so each EXISTR result shows whether that bar's window reaches back to the
  // first bar.
  const auto seven = S({1, 0, 0, 0, 0, 0, 0});
  // In LAST per bar, bar 2 spans bars 0..1, both true, so 1; bar 3 spans bars 1..3 and meets the 0
  // at bar 2, so 0; bar 1 has an absent from and is invalid. In EXISTR 1,1 the NaN at bar 2 leaves
  // bar 3 invalid. In the long LONGCROSS row the equal bar 2 resets the stay, bars 3 and 4 rebuild
  // it to 2, and bar 5 crosses with 1.
  RunCases({
      {"MULAR 0 runs over an absent bar", [] { return MULAR(S({2, na, 3, 0.5}), 0); }, {2, na, 6, 3}},
      {"MULAR 0 stays invalid after an overflow", [] { return MULAR(S({1e200, 1e200, 1e-200}), 0); }, {1e200, na, na}},
      {"MULAR 3", [] { return MULAR(S({2, 3, 4}), 3); }, {na, na, 24}},
      {"MULAR 2 with an absent bar and an overflow", [] { return MULAR(S({2, na, 3, 1e300, 1e300, 1}), 2); },
       {na, na, na, 3 * 1e300, na, 1e300}},
      {"EXIST 2", [] { return EXIST(S({0, 1, 0, 0, na, 0, -1}), 2); }, {na, 1, 1, 0, na, na, 1}},
      {"EXISTR 5,2 tests bars i-5..i-2", [&] { return EXISTR(seven, 5, 2); }, {na, na, na, na, na, 1, 0}},
      {"EXISTR 0,5 tests the first bar to i-5", [&] { return EXISTR(seven, 0, 5); }, {na, na, na, na, na, 1, 1}},
      {"EXISTR 0,0: an absent bar blocks every later bar", [] { return EXISTR(S({0, na, 1}), 0, 0); }, {0, na, na}},
      {"EXISTR 1,1 is the bar before", [] { return EXISTR(S({1, 0, kNaN, 1}), 1, 1); }, {na, 1, 0, na}},
      {"LAST per bar", [] { return LAST(S({1, 1, 0, 1, 1}), S({0, na, 2, 2, 1}), S({0, 0, 1, 0, 0}), 5); },
       {1, na, 1, 0, 1}},
      {"EVERY 2", [] { return EVERY(S({1, 1, 0, 1, 1, na, 1}), S({2, 2, 2, 2, 2, 2, 1}), 5); },
       {na, 1, 0, 0, 1, na, 1}},
      {"EVERY absent period", [] { return EVERY(S({1, 1, 1}), S({1, na, 3}), 5); }, {1, na, 1}},
      {"NDAY 2", [] { return NDAY(S({2, 3, 1, 5, 6, na, 7}), S({1, 1, 1, 1, 1, 1, 1}), 2); },
       {na, 1, 0, 0, 1, na, na}},
      {"UPNDAY 3 rising", [] { return UPNDAY(S({1, 2, 3, 4}), 3); }, {na, na, na, 1}},
      {"UPNDAY 3 with a flat step", [] { return UPNDAY(S({1, 2, 2, 3}), 3); }, {na, na, na, 0}},
      {"UPNDAY 1 is valid 0 on an absent bar", [] { return UPNDAY(S({1, 2, na, 3, 4}), 1); }, {na, 1, 0, 0, 1}},
      {"DOWNNDAY 2", [] { return DOWNNDAY(S({5, 4, 3, 3, 2, 1}), 2); }, {na, na, 1, 0, 0, 1}},
      {"LONGCROSS 2 after two bars below", [] { return LONGCROSS(S({1, 1, 3}), S({2, 2, 2}), 2); }, {na, na, 1}},
      {"LONGCROSS above on bar 0", [] { return LONGCROSS(S({3, 1}), S({2, 2}), 2); }, {0, na}},
      {"LONGCROSS: equality and absent bars end the stay below",
       [] { return LONGCROSS(S({1, 1, 2, 1, 1, 3, 1, na, 1, 3}), S({2, 2, 2, 2, 2, 2, 2, 2, 2, 2}), 2); },
       {na, na, 0, 0, 0, 1, 0, na, 0, 0}},
  });
}

TEST(WindowLogic, NDAYOneIsTheComparison) {
  // With N = 1 every window is the bar itself, so NDAY must match the comparison bar for bar,
  // validity included where x or y is absent.
  const auto x = S({1, 3, na, 2, 2});
  const auto y = S({2, 1, 1, na, 2});
  auto nday = NDAY(x, y, 1);
  auto above = Binary(">", x, y);
  ASSERT_TRUE(nday.has_value());
  ASSERT_TRUE(above.has_value());
  EXPECT_EQ(nday->Values, above->Values);
  EXPECT_EQ(nday->Valid, above->Valid);
}

TEST(WindowLogic, EmptyInputGivesEmptySeries) {
  // Zero bars means no per-bar work runs, so each kernel must return an empty series rather than
  // an error.
  const auto e = S({});
  RunCases({
      {"MULAR", [&] { return MULAR(e, 3); }, {}},
      {"EXIST", [&] { return EXIST(e, 3); }, {}},
      {"EXISTR", [&] { return EXISTR(e, 3, 1); }, {}},
      {"LAST", [&] { return LAST(e, e, e, 3); }, {}},
      {"EVERY", [&] { return EVERY(e, e, 3); }, {}},
      {"NDAY", [&] { return NDAY(e, e, 3); }, {}},
      {"UPNDAY", [&] { return UPNDAY(e, 3); }, {}},
      {"DOWNNDAY", [&] { return DOWNNDAY(e, 3); }, {}},
      {"LONGCROSS", [&] { return LONGCROSS(e, e, 3); }, {}},
  });
}

TEST(WindowLogic, Failures) {
  // Each row pins the exact message. LAST bad from fails on the non-integer 0.5 at bar 1; EVERY 0
  // at a bar names bar 1, the first bad one; NDAY 0 reports EVERY's wording because a period below
  // 1 is forwarded to EVERY; length checks come before period checks.
  RunFailures({
      {"MULAR -1", [] { return MULAR(S({1}), -1); }, "MULAR period must be non-negative"},
      {"EXIST 0", [] { return EXIST(S({1}), 0); }, "EXIST period must be positive"},
      {"EXISTR negative", [] { return EXISTR(S({1}), 0, -1); }, "EXISTR offsets must be non-negative"},
      {"EXISTR 2,5", [] { return EXISTR(S({1}), 2, 5); }, "EXISTR argument 2 must not be less than argument 3"},
      {"LAST lengths", [] { return LAST(S({1, 1}), S({1, 1}), S({1}), 5); }, "series length mismatch"},
      {"LAST bad from", [] { return LAST(S({1, 1}), S({1, 0.5}), S({1, 1}), 5); },
       "LAST argument 2: period at bar 1 must be a finite integer"},
      {"LAST bad to", [] { return LAST(S({1, 1}), S({1, 1}), S({6, 1}), 5); },
       "LAST argument 3: period at bar 0 exceeds limit 5"},
      // Bar 1 is skipped (absent from), bar 2 fails before bar 3 is looked at.
      {"LAST from below to, naming the bar", [] { return LAST(S({1, 1, 1, 1}), S({0, na, 1, 1}), S({0, 3, 2, 3}), 5); },
       "LAST argument 2 must not be less than argument 3 at bar 2"},
      {"logicalRange names itself", [] { return logicalRange(S({1}), S({1}), S({2}), 5, false, "EXISTR"); },
       "EXISTR argument 2 must not be less than argument 3 at bar 0"},
      {"EVERY 0 at a bar", [] { return EVERY(S({1, 1, 1}), S({1, 0, 0}), 5); },
       "EVERY: period at bar 1 must be at least 1"},
      {"EVERY lengths", [] { return EVERY(S({1, 1, 1}), S({1}), 5); }, "series length mismatch"},
      {"NDAY lengths", [] { return NDAY(S({1, 1}), S({1}), 1); }, "series length mismatch"},
      {"NDAY 0", [] { return NDAY(S({1, 1}), S({0, 0}), 0); }, "EVERY: period at bar 0 must be at least 1"},
      {"UPNDAY 0", [] { return UPNDAY(S({1}), 0); }, "UPNDAY period must be positive"},
      {"DOWNNDAY -1", [] { return DOWNNDAY(S({1}), -1); }, "DOWNNDAY period must be positive"},
      {"LONGCROSS 0", [] { return LONGCROSS(S({1}), S({1}), 0); }, "LONGCROSS period must be positive"},
      {"LONGCROSS lengths", [] { return LONGCROSS(S({1}), S({1, 2}), 1); }, "series length mismatch"},
  });
}

}  // namespace
}  // namespace functions
