#pragma once
// Gives the allocator's free pages back to the system now and then.
#include <chrono>
#include <thread>

#include "util/context.h"

namespace zz {

// Every period until the context ends, returns the free pages of every
// malloc arena to the system. With one thread per connection a load peak
// spreads short-lived blocks over many arenas; the long-lived ones made
// meanwhile (a catalog generation, its indexes) pin the arenas' tops, so
// the freed memory between them stays resident until trimmed.
class HeapTrimmer {
 public:
  HeapTrimmer(Context ctx, std::chrono::steady_clock::duration period);
  ~HeapTrimmer();  // waits for the task, which ends with the context
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

 private:
  std::thread thread_;
};

}  // namespace zz
