// Process-wide allocator settings.
#pragma once

#include <cstddef>

namespace common {

// TuneAllocator keeps freed memory in the process for reuse: on these machines a page fault on
// fresh memory costs more than computing or parsing the values written to it, and large series
// and frames would otherwise get fresh pages on every call. Called once at start-up (and by
// benchmarks, to measure what the process sees).
void TuneAllocator();

// ReleasePages gives the whole pages within [data, data + size) back to the system: their
// contents are gone, and the memory stays the caller's, to be written again or freed. Freed
// memory that the allocator keeps for reuse (see TuneAllocator) would otherwise stay resident,
// so a large text copied piece by piece into another would briefly cost twice its size.
void ReleasePages(char* data, size_t size);

}  // namespace common
