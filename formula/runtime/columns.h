// Column memory of the evaluator: series storage handed back by finished temporaries and reused
// by later nodes and runs, because writing to fresh pages (and zero-filling fresh vectors) costs
// more than most built-ins.
#pragma once

#include <cstddef>
#include <memory>

#include "model/value/series.h"

namespace runtime {

// takeColumn gives a series of `length` entries whose contents are unspecified (the caller
// overwrites every entry), recycled from earlier columns of this thread when it can.
value::FloatSeries takeColumn(size_t length);

// giveColumn keeps the series' storage for a later takeColumn on this thread; a bounded number
// of columns and bytes is kept, the rest is freed.
void giveColumn(value::FloatSeries&& column);

// shareColumn makes a column shareable (for the environment and a run's result); when its last
// owner lets go, the storage goes back to the pool of the thread that releases it.
std::shared_ptr<const value::FloatSeries> shareColumn(value::FloatSeries&& column);

}  // namespace runtime
