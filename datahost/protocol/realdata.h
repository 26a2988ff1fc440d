// Decoder of the real data of a block of securities ("rd"): per security a run of bars with its
// own price precision.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "datahost/protocol/decoding.h"

namespace dhproto {

// Prices, money and the adjusted value are integers scaled by 10^Scale of their security.
struct RealDataBar {
  uint64_t TimeMillis = 0;
  uint32_t Open = 0;
  uint32_t High = 0;
  uint32_t Low = 0;
  uint32_t Close = 0;
  uint64_t Volume = 0;
  int64_t Money = 0;
  uint32_t Adjusted = 0;  // 0: none
  bool operator==(const RealDataBar&) const = default;
};

// A group with bars has been refused unless it carried a precision of 0 to 8; HasScale records
// whether the precision field occurred at all.
struct RealDataSecurity {
  std::string Security;
  std::vector<RealDataBar> Bars;
  uint32_t Scale = 0;
  bool HasScale = false;
  bool operator==(const RealDataSecurity&) const = default;
};

// A group without a printable security of at most 32 bytes, or with bars and no plausible
// precision ("real data <security> carries ..."), fails; so does a bar without its time
// ("real-data bar carries no time") or with one past 9999. Groups and bars are held to the
// caller's RealDataBudget of the range it asked for, and decoding stops when `ctx` ends (see
// DecodeMeter).
[[nodiscard]] common::Result<std::vector<RealDataSecurity>> DecodeRealDataResponse(std::string_view body,
                                                                                   const common::Context* ctx,
                                                                                   const ReplyBudget& budget);

// ForEachRealDataSecurity decodes an "rd" body as DecodeRealDataResponse does, one group at a
// time: each decoded group is handed to `each` in reply order, in one record that the next group
// reuses, so that a caller converting the groups as they come never holds the whole reply
// decoded. The first error, the decoder's or `each`'s, ends the walk.
[[nodiscard]] common::Result<void> ForEachRealDataSecurity(
    std::string_view body, const common::Context* ctx, const ReplyBudget& budget,
    const std::function<common::Result<void>(RealDataSecurity&)>& each);

// CountRealDataBars counts the bars of an "rd" body without decoding them (see CountNested).
uint64_t CountRealDataBars(std::string_view body);

}  // namespace dhproto
