// The aiquery and websearch actions over the two research clients, and the exdatafeed façade
// that repeats some of them beside the market-data actions.
#pragma once

#include "bridge/hostapi/hostapi.h"

namespace researchactions {

// registerResearchActions registers the seven aiquery actions, then the two websearch ones.
void registerResearchActions(hostapi::Registry& registry);

// The market-data handlers the façade repeats and probes.
struct DatafeedHandlers {
  hostapi::Handler quote;
  hostapi::Handler bars;
  hostapi::Handler minute;
  hostapi::Handler probe;
};

// registerExdatafeedActions registers the exdatafeed façade over the given market-data
// handlers and the research handlers.
void registerExdatafeedActions(hostapi::Registry& registry, const DatafeedHandlers& datafeed);

// The handlers the façade shares with the aiquery and websearch domains.
hostapi::Response aiQueryTables(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response aiQuerySQL(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response aiQueryEmbed(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response aiQueryProbe(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response websearchSearch(hostapi::Engine& engine, const hostapi::Request& request);
hostapi::Response websearchProbe(hostapi::Engine& engine, const hostapi::Request& request);

}  // namespace researchactions
