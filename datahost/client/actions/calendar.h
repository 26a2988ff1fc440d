// The datafeed actions on a station's time: trading-day and trading-time arithmetic, and its clock.
#pragma once

#include "bridge/hostapi/hostapi.h"

namespace datafeedactions {

hostapi::Response datafeedTradingDay(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedTradingTime(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedClock(hostapi::Engine& engine, const hostapi::Request& request);

}  // namespace datafeedactions
