#include "util/heap_trimmer.h"

#include <malloc.h>

namespace zz {

HeapTrimmer::HeapTrimmer(Context ctx, std::chrono::steady_clock::duration period)
    : thread_([ctx, period] {
        while (!ctx.waitFor(period)) malloc_trim(0);
      }) {}

HeapTrimmer::~HeapTrimmer() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zz
