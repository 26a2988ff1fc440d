// Corporate-action and chip series: DIVFACTOR, SPLIT, SPLITBARS, COST, COSTEX, WINNER, LWINNER,
// PWINNER and PPART over the CorporateActions and ChipDistribution capabilities.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "formula/runtime/context.h"
#include "model/value/series.h"

namespace runtime {

// corporateActionSeries serves DIVFACTOR, SPLIT and SPLITBARS with one provider request per
// call. Without the capability it fails with the "DC-CORPORATE-ACTION" capability error
// (operation `name`), with a blank security "%s requires a security in execution options";
// provider and argument errors come back unchanged. Other names give an all-absent series.
[[nodiscard]] common::Result<value::FloatSeries> corporateActionSeries(std::string_view name,
                                                                       std::span<const value::FloatSeries> args,
                                                                       std::span<const int64_t> times,
                                                                       const ExecutionContext& execution);

// chipSeries serves COST, COSTEX, WINNER, LWINNER, PWINNER and PPART with one provider request
// per call ("DC-CHIP-DISTRIBUTION" when not configured). Every bar's lots are checked before
// any rule: "%s chip lot %d at bar %d is invalid", "%s chip distribution at bar %d has zero
// total weight".
[[nodiscard]] common::Result<value::FloatSeries> chipSeries(std::string_view name,
                                                            std::span<const value::FloatSeries> args,
                                                            std::span<const int64_t> times,
                                                            const ExecutionContext& execution);

}  // namespace runtime
