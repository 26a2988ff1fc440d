#include "common/memory.h"

#include <malloc.h>

namespace common {

void TuneAllocator() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value glibc accepts
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace common
