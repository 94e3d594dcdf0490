/*
 * A thread wakes each period, calls malloc_trim(0) when quiet() agrees, and stops once the context
 * ends; the destructor waits for it.
 */
#include "util/heap_trimmer.h"

#include <malloc.h>

namespace zz {

HeapTrimmer::HeapTrimmer(Context ctx, std::chrono::steady_clock::duration period,
                         std::function<bool()> quiet)
    : thread_([ctx, period, quiet = std::move(quiet)] {
        while (!ctx.waitFor(period))
          if (quiet()) malloc_trim(0);
      }) {}

HeapTrimmer::~HeapTrimmer() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zz
