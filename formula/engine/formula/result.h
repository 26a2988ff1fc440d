// Result: the record of one run, the evaluator's own: "dialect", "plots" (null when the run drew
// nothing) and "values" (statement name to series, in byte order of the names).
#pragma once

#include "formula/runtime/evaluator.h"

namespace formula {

using Result = runtime::Result;

}  // namespace formula
