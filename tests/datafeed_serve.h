// Running toolrelay over datafeed frames against stand-in stations.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_writer.h"
#include "datahost/client/datahost/testing/stations.h"
#include "tests/relay.h"

namespace e2e {

// serveDatafeed runs one toolrelay over the frames (numbered from 1) with the TCP stations' key
// labels set and no stations from the environment.
inline std::vector<Reply> serveDatafeed(std::vector<Frame> frames) {
  std::vector<Reply> replies =
      serveReplies(frames,
                   {"FORMULA_DATAHOST_KEY_LABELS=" + datahost::testing::TcpStation::labelsEnv(),
                    "FORMULA_DATAHOST_BASE_URLS=", "FORMULA_DATAHOST_BASE_URL="},
                   0);
  replies.resize(frames.size());
  return replies;
}

// stationsJSON: a JSON list of station addresses.
inline std::string stationsJSON(const std::vector<std::string>& stations) {
  std::string out = "[";
  for (size_t i = 0; i < stations.size(); ++i) out += (i ? "," : "") + *common::json::Encode(stations[i]);
  return out + "]";
}

}  // namespace e2e
