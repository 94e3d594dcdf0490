/*
 * Implements cancellation trees. Each child registers a callback on its parent that cancels the
 * child, and cancelling runs and drops every registered callback once. Deadlines are fixed when a
 * context is made and are only compared with the clock.
 */
#include "util/context.h"

#include <list>
#include <vector>

namespace zz {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  Registration parentLink;  // drops our callback from the parent when we go
  std::list<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  std::uint64_t nextId = 0;

  // Callbacks run after the lock is released, so they may cancel children or register on this
  // state without deadlocking. A second call returns at once.
  void cancel() {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      for (auto& [id, fn] : callbacks) run.push_back(std::move(fn));
      callbacks.clear();
    }
    cv.notify_all();
    for (auto& fn : run) fn();
  }
};

struct Context::Registration::Impl {
  std::weak_ptr<State> state;
  std::uint64_t id = 0;
  // Holds the state weakly, so a registration keeps nothing alive; after cancellation the list is
  // empty and removal finds nothing.
  ~Impl() {
    if (auto s = state.lock()) {
      std::lock_guard lock(s->mu);
      s->callbacks.remove_if([&](auto& e) { return e.first == id; });
    }
  }
};

Context::Registration::~Registration() = default;

Context Context::background() {
  return Context(std::make_shared<State>());
}

Context Context::withCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->parent = parent.state_;
  s->deadline = parent.state_->deadline;
  std::weak_ptr<State> weak = s;
  // The parent's list owns this callback, so it holds the child weakly rather than keeping it
  // alive. If the parent is already cancelled, the child is cancelled here before it is returned.
  s->parentLink = parent.onCancel([weak] {
    if (auto child = weak.lock()) child->cancel();
  });
  return Context(s);
}

Context Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  Context c = withCancel(parent);
  // Keeps the earlier moment: with a parent deadline 10 s away, a request for 5 s gives 5 s and a
  // request for 20 s leaves 10 s.
  if (!c.state_->deadline || deadline < *c.state_->deadline) c.state_->deadline = deadline;
  return c;
}

Context Context::withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

void Context::cancel() const {
  state_->cancel();
}

bool Context::done() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return true;
  }
  return state_->deadline && Clock::now() >= *state_->deadline;
}

std::string Context::error() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return "context canceled";
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) return "context deadline exceeded";
  return {};
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  return state_->deadline;
}

bool Context::waitFor(Clock::duration d) const {
  return waitUntil(Clock::now() + d);
}

bool Context::waitUntil(Clock::time_point t) const {
  // t is capped at the deadline, and the predicate guards against spurious wakeups. The lock is
  // dropped before the return because done() takes the same mutex.
  if (state_->deadline && *state_->deadline < t) t = *state_->deadline;
  std::unique_lock lock(state_->mu);
  state_->cv.wait_until(lock, t, [&] { return state_->cancelled; });
  lock.unlock();
  return done();
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  Registration reg;
  {
    std::unique_lock lock(state_->mu);
    if (!state_->cancelled) {
      auto id = ++state_->nextId;
      state_->callbacks.emplace_back(id, std::move(fn));
      reg.impl_ = std::make_shared<Registration::Impl>();
      reg.impl_->state = state_;
      reg.impl_->id = id;
      return reg;
    }
  }
  // Already cancelled: fn runs at once, outside the lock, and the empty registration removes
  // nothing when destroyed.
  fn();
  return reg;
}

}  // namespace zz
