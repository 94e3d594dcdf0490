#pragma once
// How much freed heap memory the process keeps after a burst of requests.

namespace zz::app {

// Fixes the allocator's thresholds for returning memory to the system. Call
// once at start-up, before other threads run.
void LimitHeapRetention();

}  // namespace zz::app
