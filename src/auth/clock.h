#pragma once
// The two clocks of the account store: sessions and throttling windows live
// in memory and run on a monotonic clock that wall-clock changes don't move;
// remembered sessions are stored, so they expire on the wall clock.
#include <chrono>
#include <memory>

#include "util/time.h"

namespace zz::auth {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual Monotonic monotonic() const = 0;
  virtual Time wall() const = 0;
};

std::shared_ptr<const Clock> systemClock();

}  // namespace zz::auth
