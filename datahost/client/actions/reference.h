// The datafeed actions answered from a published generation of reference files instead of a
// station: block members, classification, dividends, share changes, search and calendar. Each
// call resolves the generation afresh and keeps nothing open between calls.
#pragma once

#include "bridge/hostapi/hostapi.h"

namespace datafeedactions {

hostapi::Response datafeedMembers(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedClassify(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedDividends(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedShareChange(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedSearch(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedCalendar(hostapi::Engine& engine, const hostapi::Request& request);

}  // namespace datafeedactions
