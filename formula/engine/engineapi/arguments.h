// Decoding of the engine API's JSON-text arguments: market data and execution options. Both
// are read leniently (unknown keys ignored, keys matched without regard to case) and must hold
// exactly one JSON value.
#pragma once

#include <string_view>
#include <vector>

#include "common/error.h"
#include "formula/engine/engineapi/failure.h"
#include "formula/engine/formula/program.h"
#include "model/market/market.h"

namespace engineapi {

// decodeBars reads a JSON array of bars, or an object whose "bars" holds one (other keys are
// ignored). null, {} and [] give no bars. A text that does not decode is ErrUndecodable with the
// reader's error as cause: "market data is not a JSON array of bars: ..." for a text starting
// with "[", "market data is neither a bar array nor an object with `bars`: ..." for any other.
[[nodiscard]] common::Result<std::vector<market::Bar>> decodeBars(std::string_view text);

// decodeMarketData: the bars of decodeBars straight in columns (as MarketDataFromBars makes
// them), with the same acceptance, values and failures. `padding` is the count of readable bytes
// that follow the text in memory; from simdjson::SIMDJSON_PADDING on, the text is read in place.
[[nodiscard]] common::Result<market::MarketData> decodeMarketData(std::string_view text, size_t padding = 0);

// parseExecuteOptions reads {"mode", "security", "period"}; the empty text gives the defaults
// (mode "chart"). The text is not trimmed. A text that does not decode is ErrUndecodable "options
// is not valid JSON: ..."; a mode other than "chart", "screening" or "backtest" (exactly) is
// formula::ErrUnsupportedExecutionMode "unsupported execution mode " and the mode.
[[nodiscard]] common::Result<formula::ExecuteOptions> parseExecuteOptions(std::string_view text);

}  // namespace engineapi
