/*
 * Runs one thread that asks the library for a scan on each fixed-step deadline until the context
 * ends; the destructor joins it.
 */
#include "app/rescan_ticker.h"

#include "library/library.h"

namespace zz::app {

RescanTicker::RescanTicker(library::Library& lib, Context ctx,
                           std::chrono::steady_clock::duration period)
    : thread_([&lib, ctx, period] {
        auto next = std::chrono::steady_clock::now() + period;
        while (!ctx.waitUntil(next)) {
          lib.StartScan(ctx);
          // Deadlines advance by a fixed step, so time spent in StartScan does not push later
          // ticks back.
          next += period;
        }
      }) {}

RescanTicker::~RescanTicker() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zz::app
