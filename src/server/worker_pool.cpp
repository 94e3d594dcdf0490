#include "server/worker_pool.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/detached_thread.h"

namespace zz::http {
namespace {

// How often the watcher looks while there is work, and while there is none.
constexpr auto kBusyTick = std::chrono::milliseconds(5);
constexpr auto kQuietTick = std::chrono::milliseconds(50);
// A thread beyond the base number ends after this long without work.
constexpr int kSpareIdleMs = 5000;

}  // namespace

WorkerPool::WorkerPool(std::size_t base, std::size_t stackBytes, std::function<void()> tick)
    : base_(base), stackBytes_(stackBytes), tick_(std::move(tick)) {}

WorkerPool::~WorkerPool() = default;

Result<std::shared_ptr<WorkerPool>> WorkerPool::start(std::size_t base, std::size_t stackBytes,
                                                      std::function<void()> tick) {
  std::shared_ptr<WorkerPool> pool(new WorkerPool(base, stackBytes, std::move(tick)));
  pool->epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  if (!pool->epoll_) return fail(std::string("epoll_create1: ") + std::strerror(errno));
  pool->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!pool->wake_) return fail(std::string("eventfd: ") + std::strerror(errno));
  // Level-triggered and never read: once written, every wait ends at once.
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  if (::epoll_ctl(pool->epoll_.get(), EPOLL_CTL_ADD, pool->wake_.get(), &ev) != 0)
    return fail(std::string("epoll_ctl: ") + std::strerror(errno));
  for (std::size_t i = 0; i < base; ++i)
    if (!pool->startThread()) {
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

bool WorkerPool::startThread() {
  threads_.fetch_add(1);
  auto started = startDetached(stackBytes_, [self = shared_from_this()] { self->work(); });
  if (!started) threads_.fetch_sub(1);
  return started.has_value();
}

std::unique_ptr<Parked> WorkerPool::park(std::unique_ptr<Parked> item) {
  if (stopped_) return item;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.ptr = item.get();
  // From here another thread may run the item: it is the epoll set's.
  const int op = item->registered_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  item->registered_ = true;
  item->parked_.store(true, std::memory_order_release);
  Parked* raw = item.release();
  if (::epoll_ctl(epoll_.get(), op, raw->fd(), &ev) != 0) return std::unique_ptr<Parked>(raw);
  return nullptr;
}

void WorkerPool::work() {
  while (!stopped_) {
    epoll_event ev{};
    const bool spare = threads_.load() > base_;
    waiting_.fetch_add(1);
    int n = ::epoll_wait(epoll_.get(), &ev, 1, spare ? kSpareIdleMs : -1);
    waiting_.fetch_sub(1);
    if (n < 0 && errno != EINTR) break;
    if (n == 0 && spare) {
      // Ends unless the others ended first.
      std::size_t now = threads_.load();
      if (now > base_ && threads_.compare_exchange_strong(now, now - 1)) return;
      continue;
    }
    if (n <= 0 || !ev.data.ptr) continue;
    std::unique_ptr<Parked> item(static_cast<Parked*>(ev.data.ptr));
    item->parked_.exchange(false, std::memory_order_acquire);
    if (item->resume()) {
      item = park(std::move(item));
      // An item that can't be parked again ends here.
    }
    item.reset();
    finished_.fetch_add(1, std::memory_order_relaxed);
  }
  threads_.fetch_sub(1);
}

void WorkerPool::watch() {
  std::uint64_t seen = finished_.load();
  int stuckTicks = 0;
  std::unique_lock lock(mu_);
  while (!stopped_) {
    const bool busy = waiting_.load() == 0;
    stopping_.wait_for(lock, busy ? kBusyTick : kQuietTick);
    if (stopped_) return;
    if (tick_) tick_();
    // Every thread is running something, and none has finished anything
    // for two ticks: they all wait on slow clients or long answers.
    const std::uint64_t now = finished_.load();
    if (waiting_.load() == 0 && now == seen) {
      if (++stuckTicks >= 2) {
        startThread();
        stuckTicks = 0;
      }
    } else {
      stuckTicks = 0;
    }
    seen = now;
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
