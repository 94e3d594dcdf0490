#pragma once
#include <chrono>
#include <thread>

#include "util/context.h"

namespace zz::library {
class Library;
}

namespace zz::app {

// Asks the library for a scan every period until the context ends; a tick
// that falls while a scan runs is lost.
class RescanTicker {
 public:
  RescanTicker(library::Library& lib, Context ctx, std::chrono::steady_clock::duration period);
  ~RescanTicker();  // waits for the task, which ends with the context
  RescanTicker(const RescanTicker&) = delete;
  RescanTicker& operator=(const RescanTicker&) = delete;

 private:
  std::thread thread_;
};

}  // namespace zz::app
