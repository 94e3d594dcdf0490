#pragma once
// Gives the allocator's free pages back to the system now and then.
#include <chrono>
#include <functional>
#include <thread>

#include "util/context.h"

namespace zz {

// Every period until the context ends, returns the free pages of every
// malloc arena to the system. With one thread per connection a load peak
// spreads short-lived blocks over many arenas; the long-lived ones made
// meanwhile (a catalog generation, its indexes) pin the arenas' tops, so
// the freed memory between them stays resident until trimmed.
//
// A trim holds each arena's lock while it walks that arena's free blocks:
// under load, about a tenth of a second in all, during which requests wait,
// to give back pages that are about to be used again. So a period is
// skipped unless `quiet()` says that little is going on.
class HeapTrimmer {
 public:
  HeapTrimmer(
      Context ctx, std::chrono::steady_clock::duration period,
      std::function<bool()> quiet = [] { return true; });
  ~HeapTrimmer();  // waits for the task, which ends with the context
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

 private:
  std::thread thread_;
};

}  // namespace zz
