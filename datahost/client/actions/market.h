// Handlers of the quote, minute, intraday-detail and column actions.
#pragma once

#include "bridge/hostapi/hostapi.h"

namespace datafeedactions {

// "datafeed.bars", "datafeed.quote" and "datafeed.minute"; the exdatafeed façade serves them under
// its own names too.
hostapi::Response datafeedBars(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedQuote(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response datafeedMinute(hostapi::Engine& engine, const hostapi::Request& request);

// "datafeed.trades", "datafeed.auction", "datafeed.priceDistribution", "datafeed.capitalFlow".
hostapi::Handler tradesAction();
hostapi::Handler auctionAction();
hostapi::Handler priceDistributionAction();
hostapi::Handler capitalFlowAction();

// "datafeed.snapshotColumns" and "datafeed.rankColumns".
hostapi::Handler snapshotColumnsAction();
hostapi::Handler rankColumnsAction();

}  // namespace datafeedactions
