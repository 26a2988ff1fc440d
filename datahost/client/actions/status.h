// The datafeed actions on the stations themselves: the markets' trading days, the station list
// with its pool state, and a reachability probe.
#pragma once

#include "bridge/hostapi/hostapi.h"

namespace datafeedactions {

hostapi::Response datafeedStatus(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedStations(hostapi::Engine& engine, const hostapi::Request& request);
// datafeedProbe is also called directly, with an empty request, by the external façade.
hostapi::Response datafeedProbe(hostapi::Engine& engine, const hostapi::Request& request);

}  // namespace datafeedactions
