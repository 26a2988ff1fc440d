// Decoder of the price bars of one security ("k"): a historical and a live list, each with its
// own price precision.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "datahost/protocol/decoding.h"

namespace dhproto {

// Bar prices and money are integers scaled by 10^scale of the list the bar came in.
struct Bar {
  uint64_t Time = 0;  // seconds, milliseconds or a YYYYMMDD date, as the station writes it
  int64_t Open = 0;
  int64_t Close = 0;
  int64_t Low = 0;
  int64_t High = 0;
  uint64_t Volume = 0;
  int64_t Money = 0;
  uint64_t OpenInterest = 0;
  bool HasOpenInterest = false;
  int64_t SettlePrice = 0;
  bool HasSettlePrice = false;
  bool operator==(const Bar&) const = default;
};

// A list with bars has been refused unless it carried a precision of 0 to 8.
using KlineResponse = TwoParts<Bar>;

// DecodeKlineResponse reads a "k" body. A bar value that cannot be read fails with
// "bar field <n>: <cause>"; a bar without a time ("bar carries no time") or with one past 9999
// is refused, and so is a list with bars but without a plausible precision ("bar history",
// "bar live"). The reply holds at most the budget's rows (the caller's BarsBudget of the count
// it asked for, which every caller states), and decoding stops when `ctx` ends (see DecodeMeter).
[[nodiscard]] common::Result<KlineResponse> DecodeKlineResponse(std::string_view body, const common::Context* ctx,
                                                                const ReplyBudget& budget);

// decodeBar reads one bar message.
[[nodiscard]] common::Result<Bar> decodeBar(std::string_view message);

}  // namespace dhproto
