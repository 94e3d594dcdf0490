#include "app/allocator_settings.h"

#include <malloc.h>

namespace zz::app {

void TuneAllocator() {
  // glibc raises both thresholds each time it frees a large mapped block (a
  // catalog document, a long answer), up to tens of MiB; from then on each
  // of its per-thread arenas keeps that much free memory, and with one
  // thread per connection a load peak leaves the process tens of MiB above
  // its resting size for good. Fixed thresholds keep the first values'
  // behaviour: blocks of 1 MiB and more are mapped and unmapped on their
  // own, and an arena gives back free memory above 128 KiB at its top.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
  // Small blocks freed beyond the per-thread cache would wait in "fast
  // bins", which every request of 1 KiB or more and every large free then
  // sweeps and merges; building an answer makes thousands of small blocks
  // and grows a text of tens of KiB, so under load the sweeps took a tenth
  // of the processor. Without fast bins such blocks are merged as they are
  // freed.
  mallopt(M_MXFAST, 0);
}

}  // namespace zz::app
