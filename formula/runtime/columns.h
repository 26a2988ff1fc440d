// Column memory of the evaluator: series storage handed back by finished temporaries and reused
// by later nodes and runs, because writing to fresh pages costs more than most built-ins.
#pragma once

#include <cstddef>

#include "model/value/series.h"

namespace runtime {

// takeColumn gives a series of `length` entries whose contents are unspecified (the caller
// overwrites every entry), recycled from earlier temporaries of this thread when it can.
value::FloatSeries takeColumn(size_t length);

// giveColumn keeps the series' storage for a later takeColumn on this thread; a few columns
// at most are kept, the rest are freed.
void giveColumn(value::FloatSeries&& column);

}  // namespace runtime
