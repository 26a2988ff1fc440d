// Running toolrelay over datafeed frames against stand-in stations.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "datahost/client/datahost/testing/stations.h"
#include "tests/relay.h"

namespace e2e {

// serveDatafeed runs one toolrelay over the frames (numbered from 1) with the TCP stations' key
// labels set and no stations from the environment.
inline std::vector<Reply> serveDatafeed(std::vector<Frame> frames) {
  std::string input;
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].ID = i + 1;
    input += *common::json::Encode(frames[i]) + "\n";
  }
  const Outcome o = Run(TOOLRELAY_PATH, {}, input,
                        {"FORMULA_DATAHOST_KEY_LABELS=" + datahost::testing::TcpStation::labelsEnv(),
                         "FORMULA_DATAHOST_BASE_URLS=", "FORMULA_DATAHOST_BASE_URL="});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<Reply> replies;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    Reply r;
    EXPECT_TRUE(common::json::Decode(line, r, common::json::Policy::kStrict)) << line;
    r.line = line;
    replies.push_back(std::move(r));
  }
  EXPECT_EQ(replies.size(), frames.size()) << o.out;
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
