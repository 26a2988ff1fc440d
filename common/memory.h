// Process-wide allocator settings.
#pragma once

namespace common {

// TuneAllocator keeps freed memory in the process for reuse: on these machines a page fault on
// fresh memory costs more than computing or parsing the values written to it, and large series
// and frames would otherwise get fresh pages on every call. Called once at start-up (and by
// benchmarks, to measure what the process sees).
void TuneAllocator();

}  // namespace common
