// Decoders of the columnar replies: rankings, block data, the capital-flow leaderboard, the index
// overview, the column-mode snapshot and rank data, and the trading-calendar arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "datahost/protocol/wire.h"

namespace dhproto {

// Column is one row: a security and its values in the order the station sent them; the client
// interprets them by position, so no width is imposed here.
struct Column {
  std::string Security;
  std::vector<float> Floats;
  std::vector<int64_t> Integers;
  bool operator==(const Column&) const = default;
};

// columnLayout names the field numbers of a row message; integers -1 means no integer column.
struct columnLayout {
  int64_t security;
  int64_t floats;
  int64_t integers;
};
inline constexpr columnLayout layoutFirstSlot{1, 2, -1};
inline constexpr columnLayout layoutSecondSlot{2, 3, 1};

struct Ranking {
  std::vector<Column> Rows;
  uint32_t StartIndex = 0;
  bool operator==(const Ranking&) const = default;
};

struct CapitalFlow {
  std::vector<Column> Rows;
  uint32_t Date = 0;
  bool operator==(const CapitalFlow&) const = default;
};

struct IndexQuote {
  std::string Security;
  float Close = 0;
  float PrevClose = 0;
  float TotalMoney = 0;
  float Open = 0;
  uint64_t Volume = 0;
  bool operator==(const IndexQuote&) const = default;
};

// The column-mode records keep their columns as sent; the client pairs them by position and
// checks their lengths.
struct SnapshotCMColumns {
  std::vector<std::string> Sec;
  std::vector<int64_t> Time;
  std::vector<float> Open, Now, High, Low, Volume, Money, UpLimit, DownLimit, PrevClose;
  bool operator==(const SnapshotCMColumns&) const = default;
};

struct RankCMColumns {
  std::vector<std::string> Sec;
  std::vector<int64_t> Time;
  std::vector<float> ZSJ, Price, SF, Accer, LB, ZF;
  bool operator==(const RankCMColumns&) const = default;
};

// Compact dates YYYYMMDD, as the station answers them.
struct TradingDayResponse {
  std::vector<int64_t> Dates;
  bool operator==(const TradingDayResponse&) const = default;
};

// Unix seconds.
struct TradingTimeResponse {
  std::vector<int64_t> Times;
  bool operator==(const TradingTimeResponse&) const = default;
};

// Each decoder takes the whole reply body and fails on the first malformed field; texts are
// copied, so no record refers to the body. A reply is refused past maxRequestedRows rows or
// maxReplyElements values (a row's values and every entry of a column or a packed run count),
// and decoding stops when `ctx` ends (see DecodeMeter).
[[nodiscard]] Result<Ranking> DecodeRankResponse(std::string_view body,
                                                 const common::Context* ctx = nullptr);  // r
[[nodiscard]] Result<Ranking> DecodeCapitalGameResponse(std::string_view body,
                                                        const common::Context* ctx = nullptr);  // cg
[[nodiscard]] Result<Ranking> DecodeRankReplayResponse(std::string_view body,
                                                       const common::Context* ctx = nullptr);  // rr
[[nodiscard]] Result<Ranking> DecodeRangeRankResponse(std::string_view body,
                                                      const common::Context* ctx = nullptr);  // rrk
[[nodiscard]] Result<std::vector<Column>> DecodeBlockDataResponse(std::string_view body,
                                                                  const common::Context* ctx = nullptr);  // bd
[[nodiscard]] Result<CapitalFlow> DecodeCapitalFlowResponse(std::string_view body,
                                                            const common::Context* ctx = nullptr);  // cf
[[nodiscard]] Result<std::vector<IndexQuote>> DecodeIndexResponse(std::string_view body,
                                                                  const common::Context* ctx = nullptr);  // i
// A column that cannot be read fails with "scm column <field>: <cause>" (resp. rcm).
[[nodiscard]] Result<SnapshotCMColumns> DecodeSnapshotCMResponse(std::string_view body,
                                                                 const common::Context* ctx = nullptr);
[[nodiscard]] Result<RankCMColumns> DecodeRankCMResponse(std::string_view body, const common::Context* ctx = nullptr);
// Every value of field 1, packed or one by one ("tradingday column 1: <cause>" on failure).
[[nodiscard]] Result<TradingDayResponse> DecodeTradingDayResponse(std::string_view body,
                                                                  const common::Context* ctx = nullptr);
// As above; a time outside the years 1 to 9999 is refused.
[[nodiscard]] Result<TradingTimeResponse> DecodeTradingTimeResponse(std::string_view body,
                                                                    const common::Context* ctx = nullptr);

// decodeColumn reads one row message in the given layout.
[[nodiscard]] Result<Column> decodeColumn(std::string_view row, const columnLayout& layout);
// checkSecurityText catches a row read with the wrong layout: its security slot then holds a
// float run or packed integers, which are long or unprintable.
[[nodiscard]] Result<void> checkSecurityText(std::string_view security);

}  // namespace dhproto
