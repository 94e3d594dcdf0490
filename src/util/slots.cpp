/*
 * Hands out and returns slots under one mutex, with one condition variable that waiters sleep on.
 */
#include "util/slots.h"

namespace zz {

void Slots::Lease::release() {
  if (!slots_) return;
  {
    std::lock_guard lock(slots_->mu_);
    ++slots_->free_;
  }
  slots_->cv_.notify_one();
  slots_ = nullptr;
}

Slots::Lease Slots::acquire(const Context& ctx) {
  // The hook takes the mutex before it notifies, so the wake cannot fall between a waiter's done()
  // check and its wait.
  auto wake = ctx.onCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  while (free_ == 0) {
    if (ctx.done()) return {};
    if (auto d = ctx.deadline())
      cv_.wait_until(lock, *d);
    else
      cv_.wait(lock);
  }
  if (ctx.done()) return {};
  --free_;
  return Lease(this);
}

Slots::Lease Slots::tryAcquire() {
  std::lock_guard lock(mu_);
  if (free_ == 0) return {};
  --free_;
  return Lease(this);
}

}  // namespace zz
