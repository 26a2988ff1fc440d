// Decoder of the realtime snapshot of one security ("s"), also nested in trade entries.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace dhproto {

// Snapshot prices are integers scaled by 10^Scale; the client divides them out. HasScale tells
// an absent precision from an explicit 0, so that the client can refuse prices it cannot scale.
struct Snapshot {
  uint64_t Time = 0;
  int64_t Open = 0;
  int64_t Now = 0;
  int64_t High = 0;
  int64_t Low = 0;
  uint64_t Volume = 0;
  int64_t Money = 0;
  int64_t Status = 0;
  uint32_t Scale = 0;
  bool HasScale = false;
  int64_t UpLimit = 0;
  int64_t DownLimit = 0;
  int64_t PrevClose = 0;
  uint32_t UpAll = 0;
  bool HasUpAll = false;
  uint32_t DownAll = 0;
  bool HasDownAll = false;
  bool operator==(const Snapshot&) const = default;
};

// DecodeSnapshotResponse reads a snapshot body. A value that cannot be read fails with
// "snapshot field <n>: <cause>"; a time before 1970 or past 9999 is refused.
[[nodiscard]] common::Result<Snapshot> DecodeSnapshotResponse(std::string_view body);

}  // namespace dhproto
