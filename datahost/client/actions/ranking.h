// Handlers of the ranking actions: rank, capital game, replay, range rank, block data, capital
// flow, index overview and real data.
#pragma once

#include "bridge/hostapi/hostapi.h"

namespace datafeedactions {

hostapi::Handler rankAction();
hostapi::Handler capitalGameAction();
hostapi::Handler replayAction();
hostapi::Handler rangeRankAction();
hostapi::Handler blockDataAction();
hostapi::Handler capitalFlowTopAction();
hostapi::Handler indexOverviewAction();
hostapi::Handler realDataAction();

}  // namespace datafeedactions
