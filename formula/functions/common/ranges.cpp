/*
 * Binds extremaRange to <= for TOPRANGE and >= for LOWRANGE, so ties are dropped and each count
 * reaches a strictly more extreme bar.
 */
#include "formula/functions/common/ranges.h"

namespace functions {

value::FloatSeries TOPRANGE(const value::FloatSeries& input) {
  return extremaRange(input, [](double earlier, double current) { return earlier <= current; });
}

value::FloatSeries LOWRANGE(const value::FloatSeries& input) {
  return extremaRange(input, [](double earlier, double current) { return earlier >= current; });
}

}  // namespace functions
