// Calls that do not evaluate every argument to a series first: CALCSTOCKINDEX, BLOCKSETNUM and
// INSUM read text literals, BETA and IVOLAT combine a per-bar window with a provider's series.
#pragma once

#include "common/error.h"
#include "formula/compiler/ir/ir.h"
#include "formula/runtime/evaluator.h"

namespace runtime {

// evalDataStringCall serves CALCSTOCKINDEX (cross-security indicator capability), BLOCKSETNUM
// and INSUM (boards capability); HORCALC and INSORT take the board path with the sum rule. The
// capability test comes before any argument. Fails with the capability error, "%s argument %d
// must be a non-empty string literal", "%s is missing argument %d", "%s must be a constant
// integer", "INSUM mode must be between 0 and 5", and argument and provider errors unchanged.
[[nodiscard]] common::Result<value::FloatSeries> evalDataStringCall(const ir::Expr& call, const Scope& scope);

// evalMarketStatisticCall serves BETA (cross-security indicator capability, the current
// security's CLOSE against its corresponding index) and IVOLAT (option-volatility capability).
// The window argument is evaluated before the capability test.
[[nodiscard]] common::Result<value::FloatSeries> evalMarketStatisticCall(const ir::Expr& call, const Scope& scope);

}  // namespace runtime
