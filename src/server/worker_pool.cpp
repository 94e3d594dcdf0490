/*
 * Runs Parked items on threads grouped in sets, each set owning an epoll instance. An item is
 * registered one-shot, so a single thread of its set takes it when its descriptor is readable,
 * calls resume() with blocking I/O, then re-arms it through park() or destroys it. One eventfd
 * shared by every set ends all waits once stop() writes it. A watcher thread calls the tick
 * callback every 5 or 50 ms, joins threads that ended idle, and adds a thread to any set whose
 * threads have all been busy without taking new work for two ticks.
 */
#include "server/worker_pool.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace zz::http {
namespace {

// How often the watcher looks while a set has no thread free, and otherwise.
constexpr auto kBusyTick = std::chrono::milliseconds(5);
constexpr auto kQuietTick = std::chrono::milliseconds(50);
// A thread beyond its set's first ends after this long without work.
constexpr int kSpareIdleMs = 5000;

// Takes ownership of the heap function so it is freed when the thread's body returns.
void* runThread(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

WorkerPool::WorkerPool(std::size_t stackBytes, std::function<void()> tick)
    : stackBytes_(stackBytes), tick_(std::move(tick)) {}

WorkerPool::~WorkerPool() = default;

Result<std::shared_ptr<WorkerPool>> WorkerPool::start(std::size_t sets, std::size_t stackBytes,
                                                      std::function<void()> tick) {
  // Held by a shared_ptr because every thread keeps the pool alive through shared_from_this.
  std::shared_ptr<WorkerPool> pool(new WorkerPool(stackBytes, std::move(tick)));
  pool->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!pool->wake_) return fail(errnoKind(errno), std::string("eventfd: ") + std::strerror(errno));
  for (std::size_t i = 0; i < sets; ++i) {
    auto set = std::make_unique<Set>();
    set->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!set->epoll)
      return fail(errnoKind(errno), std::string("epoll_create1: ") + std::strerror(errno));
    // Level-triggered and never read: once written, every wait ends at once.
    epoll_event ev{};
    ev.events = EPOLLIN;
    // A null pointer marks the wake eventfd; work() skips it.
    ev.data.ptr = nullptr;
    if (::epoll_ctl(set->epoll.get(), EPOLL_CTL_ADD, pool->wake_.get(), &ev) != 0)
      return fail(errnoKind(errno), std::string("epoll_ctl: ") + std::strerror(errno));
    pool->sets_.push_back(std::move(set));
  }
  for (auto& set : pool->sets_)
    if (!pool->startThread(*set)) {
      // stop() ends the threads already started before the failure is returned.
      pool->stop();
      return fail(ErrorKind::io, "create thread: the pool's threads could not start");
    }
  if (!pool->startJoinable([pool] { pool->watch(); })) {
    pool->stop();
    return fail(ErrorKind::io, "create thread: the pool's watcher could not start");
  }
  return pool;
}

bool WorkerPool::startThread(Set& set) {
  // Counted before the thread runs, so its own spare check includes itself; undone if creation
  // fails.
  set.threads.fetch_add(1);
  bool started = startJoinable([self = shared_from_this(), &set] { self->work(set); });
  if (!started) set.threads.fetch_sub(1);
  return started;
}

bool WorkerPool::startJoinable(std::function<void()> fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // Sizes below PTHREAD_STACK_MIN keep the default stack.
  if (stackBytes_ >= static_cast<std::size_t>(PTHREAD_STACK_MIN))
    pthread_attr_setstacksize(&attr, stackBytes_);
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  // Held across create and push, and work() takes it before recording itself in ended_, so a
  // thread is always in running_ before reap() looks for it.
  std::lock_guard lock(threadsMu_);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, runThread, owned.get());
  pthread_attr_destroy(&attr);
  if (err != 0) return false;
  static_cast<void>(owned.release());  // the thread owns it now
  running_.push_back(thread);
  return true;
}

void WorkerPool::reap() {
  std::vector<pthread_t> ended;
  {
    std::lock_guard lock(threadsMu_);
    ended.swap(ended_);
    for (pthread_t t : ended) std::erase(running_, t);
  }
  for (pthread_t t : ended) pthread_join(t, nullptr);
}

void WorkerPool::join(Clock::time_point deadline) {
  std::vector<pthread_t> threads;
  {
    std::lock_guard lock(threadsMu_);
    threads.swap(running_);
    ended_.clear();
  }
  for (pthread_t t : threads) {
    // Each join gets what remains of one shared deadline: with 2 s and a first thread taking 1.5
    // s, the second waits 0.5 s and later ones not at all.
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec until{};
    // pthread_timedjoin_np wants an absolute CLOCK_REALTIME time: tv_nsec 900000000 plus 300000000
    // ns gives one more second and 200000000 ns.
    clock_gettime(CLOCK_REALTIME, &until);
    const auto total = until.tv_nsec + ns;
    until.tv_sec += static_cast<time_t>(total / 1'000'000'000);
    until.tv_nsec = static_cast<long>(total % 1'000'000'000);
    // Detached so a thread that outlives the deadline frees its resources when it ends.
    if (pthread_timedjoin_np(t, nullptr, &until) != 0) pthread_detach(t);
  }
}

// Returns the item when it could not be parked (pool stopped or epoll_ctl failed), nullptr when a
// set now owns it.
std::unique_ptr<Parked> WorkerPool::park(std::unique_ptr<Parked> item) {
  if (stopped_) return item;
  const bool first = item->set_ < 0;
  // New items are spread round-robin; a re-parked item stays in its set and is re-armed with
  // EPOLL_CTL_MOD.
  if (first) item->set_ = static_cast<int>(nextSet_.fetch_add(1) % sets_.size());
  epoll_event ev{};
  // EPOLLONESHOT disarms the descriptor after one event, so only one thread receives it;
  // EPOLLRDHUP also wakes on the peer's half-close.
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.ptr = item.get();
  Set& set = *sets_[static_cast<std::size_t>(item->set_)];
  // A woken thread locks handOver before touching the item, so it waits until park() has finished
  // with it.
  std::lock_guard lock(set.handOver);
  // From here a thread of its set may run the item: it is the set's.
  Parked* raw = item.release();
  if (::epoll_ctl(set.epoll.get(), first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, raw->fd(), &ev) != 0)
    return std::unique_ptr<Parked>(raw);
  return nullptr;
}

void WorkerPool::work(Set& set) {
  while (!stopped_) {
    epoll_event ev{};
    const bool spare = set.threads.load() > 1;
    set.waiting.fetch_add(1);
    int n = ::epoll_wait(set.epoll.get(), &ev, 1, spare ? kSpareIdleMs : -1);
    set.waiting.fetch_sub(1);
    if (n < 0 && errno != EINTR) break;
    if (n == 0 && spare) {
      // Ends unless the others ended first.
      std::size_t now = set.threads.load();
      // Each spare lowers the count only from the value it read, so spares timing out together
      // never leave the set without a thread.
      if (now > 1 && set.threads.compare_exchange_strong(now, now - 1)) {
        std::lock_guard lock(threadsMu_);
        ended_.push_back(pthread_self());
        return;
      }
      continue;
    }
    if (n <= 0 || !ev.data.ptr) continue;
    { std::lock_guard lock(set.handOver); }
    // Compared by the watcher to tell progress from a stuck set.
    set.taken.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<Parked> item(static_cast<Parked*>(ev.data.ptr));
    // An item that ends, or can't be parked again, is destroyed here.
    if (item->resume()) item = park(std::move(item));
    item.reset();
  }
  // Threads ending here are not put in ended_; join() collects them.
  set.threads.fetch_sub(1);
}

void WorkerPool::watch() {
  std::unique_lock lock(mu_);
  while (!stopped_) {
    bool busy = false;
    // A set with no thread in epoll_wait makes the watcher look more often.
    for (const auto& set : sets_) busy = busy || set->waiting.load() == 0;
    // Waits on stopping_ so stop() wakes the watcher at once.
    stopping_.wait_for(lock, busy ? kBusyTick : kQuietTick);
    if (stopped_) return;
    if (tick_) tick_();
    reap();
    for (auto& set : sets_) {
      // Every thread of the set is running something, and none has taken
      // up anything new for two ticks: they all wait on slow clients or long
      // answers while the set's other connections may wait for them.
      const std::uint64_t now = set->taken.load();
      // With waiting 0 and taken 40 at two ticks in a row, stuckTicks reaches 2 and one thread is
      // added.
      if (set->waiting.load() == 0 && now == set->seen) {
        if (++set->stuckTicks >= 2) {
          startThread(*set);
          set->stuckTicks = 0;
        }
      } else {
        set->stuckTicks = 0;
      }
      set->seen = now;
    }
  }
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mu_);
    // Only the first call acts.
    if (stopped_.exchange(true)) return;
  }
  stopping_.notify_all();
  std::uint64_t one = 1;
  // Level-triggered and never read, the eventfd ends every epoll_wait of every set from now on.
  if (wake_) [[maybe_unused]]
    auto n = ::write(wake_.get(), &one, sizeof one);
}

}  // namespace zz::http
