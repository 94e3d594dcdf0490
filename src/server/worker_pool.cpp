#include "server/worker_pool.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/detached_thread.h"

namespace zz::http {
namespace {

// How often the watcher looks while a set has no thread free, and otherwise.
constexpr auto kBusyTick = std::chrono::milliseconds(5);
constexpr auto kQuietTick = std::chrono::milliseconds(50);
// A thread beyond its set's first ends after this long without work.
constexpr int kSpareIdleMs = 5000;

}  // namespace

WorkerPool::WorkerPool(std::size_t stackBytes, std::function<void()> tick)
    : stackBytes_(stackBytes), tick_(std::move(tick)) {}

WorkerPool::~WorkerPool() = default;

Result<std::shared_ptr<WorkerPool>> WorkerPool::start(std::size_t sets, std::size_t stackBytes,
                                                      std::function<void()> tick) {
  std::shared_ptr<WorkerPool> pool(new WorkerPool(stackBytes, std::move(tick)));
  pool->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!pool->wake_) return fail(std::string("eventfd: ") + std::strerror(errno));
  for (std::size_t i = 0; i < sets; ++i) {
    auto set = std::make_unique<Set>();
    set->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!set->epoll) return fail(std::string("epoll_create1: ") + std::strerror(errno));
    // Level-triggered and never read: once written, every wait ends at once.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (::epoll_ctl(set->epoll.get(), EPOLL_CTL_ADD, pool->wake_.get(), &ev) != 0)
      return fail(std::string("epoll_ctl: ") + std::strerror(errno));
    pool->sets_.push_back(std::move(set));
  }
  for (auto& set : pool->sets_)
    if (!pool->startThread(*set)) {
      pool->stop();
      return fail("create thread: the pool's threads could not start");
    }
  auto watcher = startDetached(64 * 1024, [pool] { pool->watch(); });
  if (!watcher) {
    pool->stop();
    return fail(watcher.error());
  }
  return pool;
}

bool WorkerPool::startThread(Set& set) {
  set.threads.fetch_add(1);
  auto started = startDetached(stackBytes_, [self = shared_from_this(), &set] { self->work(set); });
  if (!started) set.threads.fetch_sub(1);
  return started.has_value();
}

std::unique_ptr<Parked> WorkerPool::park(std::unique_ptr<Parked> item) {
  if (stopped_) return item;
  const bool first = item->set_ < 0;
  if (first) item->set_ = static_cast<int>(nextSet_.fetch_add(1) % sets_.size());
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.ptr = item.get();
  const int epoll = sets_[static_cast<std::size_t>(item->set_)]->epoll.get();
  item->parked_.store(true, std::memory_order_release);
  // From here a thread of its set may run the item: it is the set's.
  Parked* raw = item.release();
  if (::epoll_ctl(epoll, first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, raw->fd(), &ev) != 0)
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
      if (now > 1 && set.threads.compare_exchange_strong(now, now - 1)) return;
      continue;
    }
    if (n <= 0 || !ev.data.ptr) continue;
    std::unique_ptr<Parked> item(static_cast<Parked*>(ev.data.ptr));
    item->parked_.exchange(false, std::memory_order_acquire);
    // An item that ends, or can't be parked again, is destroyed here.
    if (item->resume()) item = park(std::move(item));
    item.reset();
    set.finished.fetch_add(1, std::memory_order_relaxed);
  }
  set.threads.fetch_sub(1);
}

void WorkerPool::watch() {
  std::unique_lock lock(mu_);
  while (!stopped_) {
    bool busy = false;
    for (const auto& set : sets_) busy = busy || set->waiting.load() == 0;
    stopping_.wait_for(lock, busy ? kBusyTick : kQuietTick);
    if (stopped_) return;
    if (tick_) tick_();
    for (auto& set : sets_) {
      // Every thread of the set is running something, and none has finished
      // anything for two ticks: they all wait on slow clients or long
      // answers while the set's other connections wait for them.
      const std::uint64_t now = set->finished.load();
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
    if (stopped_.exchange(true)) return;
  }
  stopping_.notify_all();
  std::uint64_t one = 1;
  if (wake_) [[maybe_unused]]
    auto n = ::write(wake_.get(), &one, sizeof one);
}

}  // namespace zz::http
