// RAND: random whole numbers per bar, from the context's source or a cryptographically secure one.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "formula/runtime/context.h"
#include "model/value/series.h"

namespace runtime {

// randomIntegers: RAND(bounds). Each present bound (a whole number from 1 to below 2^63) draws
// once, in bar order, and the bar holds draw + 1; absent bounds stay absent. Errors: "RAND bound
// at bar %d must be a positive integer", "RAND source at bar %d: %w" and "RAND source returned
// %d outside [0,%d) at bar %d". The source is execution.RandomIntn, else cryptoIntn.
[[nodiscard]] common::Result<value::FloatSeries> randomIntegers(const value::FloatSeries& bounds,
                                                                const ExecutionContext& execution);

// cryptoIntn: a uniform draw in [0, bound) from the operating system's secure generator, without
// modulo bias; fails when the generator does. Safe from several threads.
[[nodiscard]] common::Result<int64_t> cryptoIntn(int64_t bound);

}  // namespace runtime
