/*
 * Supplies the default Clock, built on the steady clock and the system wall time and shared as a
 * single instance.
 */
#include "auth/clock.h"

namespace zz::auth {
namespace {

class SystemClock final : public Clock {
 public:
  Monotonic monotonic() const override { return std::chrono::steady_clock::now(); }
  Time wall() const override { return Time::now(); }
};

}  // namespace

std::shared_ptr<const Clock> systemClock() {
  // Created once on first use; every caller shares it.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace zz::auth
