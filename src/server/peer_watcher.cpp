/*
 * Runs one background thread that waits in epoll for peers to hang up and cancels the request
 * context registered for that connection. start() builds the epoll instance and an eventfd whose
 * only job is to wake and stop the thread. watch() and unwatch() add and remove a descriptor,
 * together with its PeerState, in an id-keyed map shared under mu_. When a hang-up is reported,
 * loop() looks up the state by id and calls gone(). The destructor writes to the eventfd and joins
 * the thread.
 */
#include "server/peer_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace zz::http {

namespace {
// Reserved epoll id for the wake eventfd; a connection registered with this id would be taken as
// the stop signal.
constexpr std::uint64_t kWakeId = std::numeric_limits<std::uint64_t>::max();
}

void PeerState::begin(const Context& ctx) {
  std::unique_lock lock(mu_);
  // The context is stored and gone_ read under one lock, so a racing gone() either finds current_
  // or has already set gone_; either way the request is cancelled.
  current_ = ctx;
  if (gone_) {
    // cancel() runs outside mu_, as in gone().
    lock.unlock();
    ctx.cancel();
  }
}

void PeerState::end() {
  std::lock_guard lock(mu_);
  current_.reset();
}

void PeerState::gone() {
  std::optional<Context> ctx;
  {
    std::lock_guard lock(mu_);
    // gone_ is never cleared, so every later begin() on this state cancels at once.
    gone_ = true;
    // The context is copied out so that cancel() runs after the lock is released.
    ctx = current_;
  }
  if (ctx) ctx->cancel();
}

Result<std::unique_ptr<PeerWatcher>> PeerWatcher::start() {
  UniqueFd ep(epoll_create1(EPOLL_CLOEXEC));
  if (!ep) return fail(ErrorKind::io, std::string("epoll: ") + std::strerror(errno));
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(ErrorKind::io, std::string("eventfd: ") + std::strerror(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  if (epoll_ctl(ep.get(), EPOLL_CTL_ADD, wake.get(), &ev) != 0)
    return fail(ErrorKind::io, std::string("epoll_ctl: ") + std::strerror(errno));
  // Plain new, because the constructor is private and make_unique cannot reach it.
  std::unique_ptr<PeerWatcher> w(new PeerWatcher(std::move(ep), std::move(wake)));
  try {
    // The thread holds a raw pointer; the destructor joins it before the members it uses are
    // destroyed.
    w->thread_ = std::thread([p = w.get()] { p->loop(); });
  } catch (const std::system_error& e) {
    // Here w is destroyed with thread_ not joinable, so the destructor only writes to the eventfd.
    return fail(ErrorKind::io, std::string("watcher thread: ") + e.what());
  }
  return w;
}

PeerWatcher::PeerWatcher(UniqueFd epoll, UniqueFd wake)
    : epoll_(std::move(epoll)), wake_(std::move(wake)) {}

PeerWatcher::~PeerWatcher() {
  std::uint64_t one = 1;
  // Any nonzero write makes the eventfd readable, which loop() sees as kWakeId and returns; the
  // write's result is ignored.
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

Status PeerWatcher::watch(int fd, std::uint64_t id, std::shared_ptr<PeerState> state) {
  {
    std::lock_guard lock(mu_);
    // The state is in the map before the descriptor is registered, so an immediate event finds it;
    // a repeated id replaces the earlier state.
    states_[id] = std::move(state);
  }
  // Edge-triggered: the close is reported once, whenever it happens; a
  // close that came before this call is reported at once.
  epoll_event ev{};
  ev.events = EPOLLRDHUP | EPOLLET;
  ev.data.u64 = id;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    // errno is saved before locking and erasing can overwrite it.
    int err = errno;
    std::lock_guard lock(mu_);
    states_.erase(id);
    return fail(ErrorKind::io, std::string("epoll_ctl: ") + std::strerror(err));
  }
  return {};
}

void PeerWatcher::unwatch(int fd, std::uint64_t id) {
  // Removed from epoll first, then from the map.
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard lock(mu_);
  states_.erase(id);
}

void PeerWatcher::loop() {
  epoll_event events[64];
  while (true) {
    // No timeout, up to 64 events per call; EINTR retries, any other error ends the thread.
    int n = epoll_wait(epoll_.get(), events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      std::uint64_t id = events[i].data.u64;
      // The remaining events of this batch are dropped.
      if (id == kWakeId) return;
      // Events of a connection unwatched meanwhile find no state.
      std::shared_ptr<PeerState> state;
      {
        std::lock_guard lock(mu_);
        // The shared_ptr is copied under the lock, so the state outlives a concurrent unwatch()
        // and gone() runs without mu_ held.
        if (auto it = states_.find(id); it != states_.end()) state = it->second;
      }
      if (state) state->gone();
    }
  }
}

}  // namespace zz::http
