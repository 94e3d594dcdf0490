/*
 * Implements the bounded hand-off with one mutex and two condition variables kept in a shared
 * block. Cancelling the context sets cancelled and wakes producers blocked in push. Consumers are
 * released only by close(), so pop never returns on cancellation alone.
 */
#include "library/scan/scan_queue.h"

namespace zz::library {

ScanQueue::ScanQueue(std::size_t capacity, const Context& ctx)
    : capacity_(capacity), ctx_(ctx), s_(std::make_shared<Shared>()) {
  wake_ = ctx_.onCancel([s = s_] {
    {
      std::lock_guard lock(s->mu);
      s->cancelled = true;
    }
    s->notFull.notify_all();
  });
}

bool ScanQueue::push(ScanJob job) {
  std::unique_lock lock(s_->mu);
  auto room = [&] { return s_->cancelled || s_->jobs.size() < capacity_; };
  // Cancellation wakes the wait; a deadline is waited for as a time.
  if (auto deadline = ctx_.deadline()) {
    if (!s_->notFull.wait_until(lock, *deadline, room)) return false;
  } else {
    s_->notFull.wait(lock, room);
  }
  // Checked again after waking, since ctx_.done() also covers a passed deadline.
  if (s_->cancelled || ctx_.done()) return false;
  s_->jobs.push_back(std::move(job));
  // Unlocking before notifying lets the woken worker take the mutex at once.
  lock.unlock();
  s_->notEmpty.notify_one();
  return true;
}

std::optional<ScanJob> ScanQueue::pop() {
  std::unique_lock lock(s_->mu);
  s_->notEmpty.wait(lock, [&] { return s_->closed || !s_->jobs.empty(); });
  if (s_->jobs.empty()) return std::nullopt;
  ScanJob job = std::move(s_->jobs.front());
  s_->jobs.pop_front();
  lock.unlock();
  s_->notFull.notify_one();
  return job;
}

void ScanQueue::close() {
  {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
  }
  s_->notEmpty.notify_all();
}

}  // namespace zz::library
