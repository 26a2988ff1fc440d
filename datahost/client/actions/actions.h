// The datafeed actions and "formula.fetchBars": the host's way to the market data client.
#pragma once

#include <string_view>

#include "bridge/hostapi/hostapi.h"
#include "formula/engine/engineapi/failure.h"

namespace datafeedactions {

// registerDatafeedActions adds the datafeed actions and "formula.fetchBars" to `registry`.
void registerDatafeedActions(hostapi::Registry& registry);

// FetchBars serves a formula run: it decodes the request leniently, fetches the bars with a
// client of its own (closed before it returns) and gives the bars snapshot as JSON. Codes: 2 for
// a request that is no JSON object, a blank security or an unusable station list; 4 for any
// failure to fetch; 1 when the snapshot cannot be encoded.
engineapi::TextReply FetchBars(std::string_view request);

}  // namespace datafeedactions
