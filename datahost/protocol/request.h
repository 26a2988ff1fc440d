// Request bodies of the data-host functions: the table-driven encoder, whose field tables also
// fix the JSON keys of the HTTP bodies, and the fixed encoders of the functions that the tables
// do not describe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/json_writer.h"

namespace dhproto {

enum class requestFieldKind : uint8_t {
  uintField = 1,
  intField = 2,
  stringField = 3,
  stringListField = 4,
  uintListField = 5,
};

// requestField: the body key (also the JSON key over HTTP), the protobuf field number, the
// kind and, for the integer kinds, the width in bits.
struct requestField {
  std::string_view name;
  uint32_t num;
  requestFieldKind kind;
  int bits;
};

// Values of the "adjust" key of "k".
enum Adjust : uint32_t { AdjustNone = 0, AdjustForward = 1, AdjustBackward = 2 };

// requestFunctionName turns "/dh/k", "dh/k", "k" or "/DH/K/" into "k".
std::string requestFunctionName(std::string_view path);

// requestFields gives the field table of a function name in writing order, or fails with
// "no protobuf field table for /dh/<name>".
[[nodiscard]] common::Result<std::span<const requestField>> requestFields(std::string_view function);

// EncodeRequestJSON writes the request of the function named by `path` from `body`, a JSON
// object (or null, or nothing) of named values: each field of the table, in table order, from
// the key of its name; absent, null, zero and empty values write nothing, keys the table does
// not list are ignored. Integers may come as JSON numbers or as texts of digits. A value of the
// wrong kind fails with "invalid DH ... field <key>: <cause>".
[[nodiscard]] common::Result<std::string> EncodeRequestJSON(std::string_view path, std::string_view body);

// EncodeRequest is EncodeRequestJSON over any value the JSON writer takes (a record or a map of
// named values); a body the writer refuses fails with "encode DH request: <cause>".
template <class T>
[[nodiscard]] common::Result<std::string> EncodeRequest(std::string_view path, const T& body) {
  TR_TRY(requestFields(requestFunctionName(path)));
  auto json = common::json::Encode(body);
  if (!json) return common::Fail(common::Errorf("encode DH request: %w", json.error()));
  return EncodeRequestJSON(path, *json);
}

struct SnapshotRequest {
  std::string Security;
  // Fails with "snapshot request needs a security" when Security is blank; otherwise the
  // security goes out as given, blanks included.
  [[nodiscard]] common::Result<std::string> Encode() const;
};

struct ServerInfoRequest {
  // Always 08 00: the station wants its reserved field present, written as 0.
  [[nodiscard]] common::Result<std::string> Encode() const;
};

struct RankCMRequestEntry {
  uint32_t BlockID = 0;
  std::string Security;
  uint32_t ZSMinutes = 0;
};

// Column-mode requests: one nested field-1 message per entry.
std::string EncodeSnapshotCMRequest(std::span<const std::string> securities);
std::string EncodeRankCMRequest(std::span<const RankCMRequestEntry> entries);
// One entry: the security always, the start text unless empty, the offset unless 0.
std::string EncodeTradingDayRequest(std::string_view sec, std::string_view startDate, int64_t offset);
std::string EncodeTradingTimeRequest(std::string_view sec, std::string_view startTime, int64_t offset);

}  // namespace dhproto
