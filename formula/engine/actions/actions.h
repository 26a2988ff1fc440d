// The formula actions: the host's way to the formula engine API, one action per operation.
#pragma once

#include "bridge/hostapi/hostapi.h"

namespace formulaactions {

// registerFormulaActions adds the formula actions to `registry`, in their fixed order.
void registerFormulaActions(hostapi::Registry& registry);

}  // namespace formulaactions
