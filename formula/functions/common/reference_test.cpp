/*
 * Table-driven tests of the reference functions. Each series case pairs a call with the bars it
 * must produce, and each failure case pairs a call with its exact error text. The cases are
 * hand-traced on short series and cover absent bars inside windows, periods longer than the data,
 * empty input, the cumulative forms of SUM and COUNT, and a running sum that overflows.
 */
#include "formula/functions/common/reference.h"

#include "formula/functions/common/kernels_testing.h"

namespace functions {
namespace {

using namespace functions::testing;

// In the first REF case, bar 4 reads bar 3, which is absent, so it comes out absent although bar 4
// holds 5; bar 0 has no earlier bar to read. In the per-bar REF case, period 3 at bars 1 and 2
// reaches before bar 0, bar 3's period is absent, and bar 4 reads bar 1, giving 2. In the per-bar
// REFX case, bar 0 uses offset 4 and bar 3 uses offset 1, and both read bar 4, giving 5.
TEST(Reference, Series) {
  const auto five = S({1, 2, 3, 4, 5});
  const auto gap = S({1, 2, 3, na, 5});
  // In the second SUM case, the windows ending at bars 2 and 3 contain absent bar 1, so only bar 4
  // is valid, with 3+4+5 = 12. In COUNT 2, bar 1's window {1,0} gives 1, bars 3 and 4 touch absent
  // bar 3, and bar 6's window {1,-2} gives 2, so a negative value counts as true. In the first
  // VALUEWHEN case, bar 5 is true but its input is absent, so 7 holds; bar 6's condition 2 counts
  // as true and takes 10.
  RunCases({
      {"REF 1 reads the bar before, whether or not this bar is present",
       [&] { return DynamicREF(gap, ConstantLike(gap, 1), 10); }, {na, 1, 2, 3, na}},
      {"REF 0 copies present bars", [&] { return DynamicREF(S({1, kStale, 3}), S({0, 0, 0}), 10); }, {1, na, 3}},
      {"REF per-bar: before the data, absent period", [&] { return DynamicREF(five, S({0, 3, 3, na, 3}), 10); },
       {1, na, na, na, 2}},
      {"REFX 2 looks ahead, the last bars have no source", [&] { return DynamicREFX(gap, ConstantLike(gap, 2), 10); },
       {3, na, 5, na, na}},
      {"REFX per-bar offsets", [&] { return DynamicREFX(five, S({4, na, 0, 1, 0}), 4); }, {5, na, 3, 5, 5}},
      {"SUM 3", [] { return SUM(S({1, 2, 3, 4}), 3); }, {na, na, 6, 9}},
      {"SUM 3, absent bar 1 blocks its windows", [] { return SUM(S({1, na, 3, 4, 5}), 3); }, {na, na, na, na, 12}},
      {"SUM 0 runs over absent bars", [] { return SUM(S({1, na, 2, kNaN, 4}), 0); }, {1, na, 3, na, 7}},
      {"SUM longer than the data", [] { return SUM(S({1, 2}), 3); }, {na, na}},
      // The running sum is never recomputed: once it overflowed it stays non-finite.
      {"SUM overflow keeps later bars invalid", [] { return SUM(S({1e308, 1e308, -1e308, 1, 1}), 2); },
       {na, na, na, na, na}},
      {"COUNT 0 is cumulative", [] { return COUNT(S({1, 0, na, 5}), 0); }, {1, 1, na, 2}},
      {"COUNT -5 is cumulative", [] { return COUNT(S({1, 0, na, 5}), -5); }, {1, 1, na, 2}},
      {"COUNT 2", [] { return COUNT(S({1, 0, 1, na, 1, 1, -2}), 2); }, {na, 1, 1, na, na, 2, 2}},
      {"VALUEWHEN holds the latest value from the first true bar on",
       [] { return VALUEWHEN(S({0, 0, 1, 0, na, 1, 2}), S({5, 6, 7, 8, 9, na, 10})); }, {na, na, 7, 7, 7, 7, 10}},
      {"VALUEWHEN never true", [] { return VALUEWHEN(S({0, na}), S({1, 2})); }, {na, na}},
      {"CONST of a present last bar", [] { return CONST(S({1, na, 3})); }, {3, 3, 3}},
      {"CONST of an absent last bar", [] { return CONST(S({1, 2, na})); }, {na, na, na}},
      {"CONST of a valid NaN last bar", [] { return CONST(S({1, kNaN})); }, {na, na}},
      {"CONST empty", [] { return CONST(S({})); }, {}},
      {"ALIGNRIGHT", [] { return ALIGNRIGHT(S({1, na, 3, na})); }, {na, na, 1, 3}},
      {"ALIGNRIGHT all absent", [] { return ALIGNRIGHT(S({na, kInf})); }, {na, na}},
      {"SUM empty", [] { return SUM(S({}), 3); }, {}},
  });
}

// Error texts are compared exactly. They carry the REF or REFX prefix and the index of the first
// offending bar. The constant-period cases report bar 0. In the negative case, the absent period
// at bar 0 raises no error, so bar 1's -1 is reported.
TEST(Reference, Failures) {
  RunFailures({
      {"REF lengths", [] { return DynamicREF(S({1, 2}), S({1}), 10); }, "series length mismatch"},
      {"REF fraction", [] { return DynamicREF(S({1, 2}), S({1, 1.5}), 10); },
       "REF: period at bar 1 must be a finite integer"},
      {"REF above the limit", [] { return DynamicREF(S({1, 2}), S({11, 1}), 10); },
       "REF: period at bar 0 exceeds limit 10"},
      {"REF constant above the limit", [] { return DynamicREF(S({1, 2}), S({11, 11}), 10); },
       "REF: period at bar 0 exceeds limit 10"},
      {"REF constant fraction", [] { return DynamicREF(S({1, 2}), S({2.5, 2.5}), 10); },
       "REF: period at bar 0 must be a finite integer"},
      {"REF negative", [] { return DynamicREF(S({1, 2}), S({na, -1}), 10); }, "REF: period at bar 1 must be at least 0"},
      {"REFX above the limit", [] { return DynamicREFX(S({1, 2}), S({1, 3}), 2); },
       "REFX: period at bar 1 exceeds limit 2"},
      {"REFX lengths", [] { return DynamicREFX(S({1}), S({1, 3}), 2); }, "series length mismatch"},
      {"SUM negative", [] { return SUM(S({1}), -1); }, "SUM period must be non-negative"},
      {"VALUEWHEN lengths", [] { return VALUEWHEN(S({1}), S({1, 2})); }, "series length mismatch"},
  });
}

}  // namespace
}  // namespace functions
