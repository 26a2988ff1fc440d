// Run-length extremes: how many bars back a value has stayed the highest (TOPRANGE) or the
// lowest (LOWRANGE) of its run of present bars.
#pragma once

#include "model/value/series.h"

namespace functions {

// extremaRange: for each present bar i, i - j where j is the latest earlier bar of the current
// run of present bars that `discard(value at j, value at i)` keeps, or the bar before the run
// when there is none; absent bars stay invalid and end the run. `discard` must be transitive
// (a comparison such as <= or >=): a bar it drops for one value is never needed again.
// Never fails.
template <class Discard>
value::FloatSeries extremaRange(const value::FloatSeries& input, Discard discard) {
  value::FloatSeries out = value::NewSeries(input.Len());
  const auto n = static_cast<int64_t>(input.Values.size());
  int64_t runStart = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!input.Present(static_cast<size_t>(i))) {
      runStart = i + 1;
      continue;
    }
    const double x = input.Values[static_cast<size_t>(i)];
    // Walk back along the chain of kept bars: the bars between j's own kept bar and j are
    // all dropped by j, hence by x too whenever j is. This is the usual stack of indices with
    // the output itself as the stack, so the kernel allocates only its result.
    int64_t j = i - 1;
    while (j >= runStart && discard(input.Values[static_cast<size_t>(j)], x)) {
      j -= static_cast<int64_t>(out.Values[static_cast<size_t>(j)]);
    }
    out.Set(static_cast<size_t>(i), static_cast<double>(i - j));
  }
  return out;
}

// TOPRANGE: bars back to the latest earlier bar of the run with a strictly higher value.
value::FloatSeries TOPRANGE(const value::FloatSeries& input);
// LOWRANGE: bars back to the latest earlier bar of the run with a strictly lower value.
value::FloatSeries LOWRANGE(const value::FloatSeries& input);

}  // namespace functions
