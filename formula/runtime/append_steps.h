// The one-bar steps of the stateful built-ins. Each catalog row names its step; the bar-by-bar
// evaluator reaches a step through the row's entry, never by name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/error.h"
#include "formula/compiler/ir/ir.h"
#include "formula/runtime/append.h"
#include "formula/runtime/context.h"
#include "formula/runtime/environment.h"
#include "model/value/series.h"

namespace runtime {

// AppendStep: checks the call's argument count, evaluates its arguments with evalAppend, reads
// and writes the node's record in the state, and gives the bar's value.
using AppendStep = common::Result<value::FloatSeries> (*)(const ir::Expr& call, const Environment& env,
                                                          int64_t maxPeriod, std::span<const int64_t> times,
                                                          AppendState& state, const ExecutionContext& execution);

// appendStepOf: the step of a built-in entry, or nullptr for one that keeps no state.
AppendStep appendStepOf(const catalog::Entry& entry);

common::Result<value::FloatSeries> evalAppendMA(const ir::Expr&, const Environment&, int64_t,
                                                std::span<const int64_t>, AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendREF(const ir::Expr&, const Environment&, int64_t,
                                                 std::span<const int64_t>, AppendState&, const ExecutionContext&);
template <bool High>
common::Result<value::FloatSeries> evalAppendExtrema(const ir::Expr&, const Environment&, int64_t,
                                                     std::span<const int64_t>, AppendState&, const ExecutionContext&);
template <bool Weighted>
common::Result<value::FloatSeries> evalAppendSMA(const ir::Expr&, const Environment&, int64_t,
                                                 std::span<const int64_t>, AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendEMA(const ir::Expr&, const Environment&, int64_t,
                                                 std::span<const int64_t>, AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendEXPMEMA(const ir::Expr&, const Environment&, int64_t,
                                                     std::span<const int64_t>, AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendWMA(const ir::Expr&, const Environment&, int64_t,
                                                 std::span<const int64_t>, AppendState&, const ExecutionContext&);
enum class Coefficients : uint8_t { DMA, AMA, TMA };
template <Coefficients Kind>
common::Result<value::FloatSeries> evalAppendCoefficientAverage(const ir::Expr&, const Environment&, int64_t,
                                                                std::span<const int64_t>, AppendState&,
                                                                const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendFilter(const ir::Expr&, const Environment&, int64_t,
                                                    std::span<const int64_t>, AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendSUM(const ir::Expr&, const Environment&, int64_t,
                                                 std::span<const int64_t>, AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendLogicalWindow(const ir::Expr&, const Environment&, int64_t,
                                                           std::span<const int64_t>, AppendState&,
                                                           const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendLogicalRange(const ir::Expr&, const Environment&, int64_t,
                                                          std::span<const int64_t>, AppendState&,
                                                          const ExecutionContext&);
enum class Deviation : uint8_t { AVEDEV, DEVSQ, STD, STDP, VAR, VARP };
template <Deviation Kind>
common::Result<value::FloatSeries> evalAppendVariance(const ir::Expr&, const Environment&, int64_t,
                                                      std::span<const int64_t>, AppendState&, const ExecutionContext&);
// Forecast: FORCAST, else SLOPE.
template <bool Forecast>
common::Result<value::FloatSeries> evalAppendRegression(const ir::Expr&, const Environment&, int64_t,
                                                        std::span<const int64_t>, AppendState&,
                                                        const ExecutionContext&);
// Correlation: RELATE, else COVAR.
template <bool Correlation>
common::Result<value::FloatSeries> evalAppendRelationship(const ir::Expr&, const Environment&, int64_t,
                                                          std::span<const int64_t>, AppendState&,
                                                          const ExecutionContext&);

common::Result<value::FloatSeries> evalAppendUpDown(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
    AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendCross(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
    AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendNDAY(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
    AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendBarsLastS(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
    AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendBarsLastCount(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
    AppendState&, const ExecutionContext&);
common::Result<value::FloatSeries> evalAppendValueWhen(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
    AppendState&, const ExecutionContext&);
enum class Direction : uint8_t { UPNDAY, DOWNNDAY, LONGCROSS };
template <Direction Kind>
common::Result<value::FloatSeries> evalAppendDirectionalSignal(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
    AppendState&, const ExecutionContext&);
enum class Position : uint8_t { BARSSINCEN, HHVBARS, LLVBARS, HOD, LOD };
template <Position Kind>
common::Result<value::FloatSeries> evalAppendPositionWindow(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
    AppendState&, const ExecutionContext&);
enum class Since : uint8_t { BARSCOUNT, BARSLAST, BARSSINCE };
template <Since Kind>
common::Result<value::FloatSeries> evalAppendBarPosition(const ir::Expr&, const Environment&, int64_t, std::span<const int64_t>,
    AppendState&, const ExecutionContext&);

// appendIntegerValue: a one-bar bound as a whole number in [0, maximum]; nullopt when the bar
// is not valid.
common::Result<std::optional<int64_t>> appendIntegerValue(const value::FloatSeries& series, int64_t maximum);

}  // namespace runtime
