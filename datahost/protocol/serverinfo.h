// Decoders of the station's server information ("si": version, clock, trading day per market)
// and of the market status ("status").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace dhproto {

struct MarketDay {
  std::string Code;
  uint32_t TradingDay = 0;  // compact date YYYYMMDD
  bool operator==(const MarketDay&) const = default;
};

struct ServerInfo {
  uint64_t Version = 0;
  uint64_t Timestamp = 0;  // Unix seconds or milliseconds, as the station sends it
  std::vector<MarketDay> Markets;
  bool operator==(const ServerInfo&) const = default;
};

struct MarketStatus {
  std::string Market;
  int64_t TradingDay = 0;  // compact date YYYYMMDD; 0 when the station sent none
  bool operator==(const MarketStatus&) const = default;
};

struct StatusResponse {
  std::vector<MarketStatus> Markets;
  bool operator==(const StatusResponse&) const = default;
};

// A value that cannot be read fails with "server info field <n>: <cause>"; the time stamp is
// handed over as sent. Both lists of markets hold at most maxRequestedRows entries, and
// decoding stops when `ctx` ends.
[[nodiscard]] common::Result<ServerInfo> DecodeServerInfoResponse(std::string_view body,
                                                                  const common::Context* ctx = nullptr);
// A market entry that cannot be read fails with "market status field <n>: <cause>".
[[nodiscard]] common::Result<StatusResponse> DecodeStatusResponse(std::string_view body,
                                                                  const common::Context* ctx = nullptr);

}  // namespace dhproto
