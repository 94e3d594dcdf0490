#pragma once
// How the heap allocator serves a server of many short-lived answers, one
// thread per connection.

namespace zz::app {

// Sets the allocator's thresholds and bins. Call once at start-up, before
// other threads run.
void TuneAllocator();

}  // namespace zz::app
