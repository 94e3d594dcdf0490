#include "app/heap_retention.h"

#include <malloc.h>

namespace zz::app {

// glibc raises both thresholds each time it frees a large mapped block (a
// catalog document, a long answer), up to tens of MiB; from then on each of
// its per-thread arenas keeps that much free memory, and with one thread per
// connection a load peak leaves the process tens of MiB above its resting
// size for good. Fixed thresholds keep the first values' behaviour: blocks
// of 1 MiB and more are mapped and unmapped on their own, and an arena gives
// back free memory above 128 KiB at its top.
void LimitHeapRetention() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
}

}  // namespace zz::app
