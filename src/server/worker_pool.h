#pragma once
// The threads that serve connections. A connection waiting for its next
// request is parked in an epoll set instead of holding a thread; a thread of
// that set runs it once its client writes, and a busy server's threads go
// from one ready connection to the next without sleeping in between. Each
// base thread has a set of its own, and new connections are spread over the
// sets, so a connection is taken up by the same thread request after request
// and no thread wakes another.
//
// A thread keeps its connection for as long as one request takes, however
// slowly its client reads or writes. So that the connections parked behind it
// never wait long, another thread joins a set whose threads have all been
// busy without finishing anything for a moment; threads beyond a set's first
// end after a while without work.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/fs/unique_fd.h"
#include "util/result.h"

namespace zz::http {

// Something a pool thread runs when its descriptor becomes readable.
class Parked {
 public:
  virtual ~Parked() = default;
  virtual int fd() const = 0;
  // Runs until it waits for its client again (true: park it again) or has
  // ended (false: it is destroyed).
  virtual bool resume() = 0;

 private:
  friend class WorkerPool;
  int set_ = -1;  // the epoll set it belongs to, once parked
};

class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `sets` epoll sets with a thread each (stacks of `stackBytes`) and
  // the watcher, which also calls `tick` every few milliseconds (for the
  // owner's timers) until stop().
  static Result<std::shared_ptr<WorkerPool>> start(std::size_t sets, std::size_t stackBytes,
                                                   std::function<void()> tick);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands `item` to the pool until its descriptor is readable or hung up.
  // Returns null, or the item itself when it can't be parked.
  std::unique_ptr<Parked> park(std::unique_ptr<Parked> item);

  // Ends the threads once they are done with what they run; `tick` is not
  // called after this returns. Items still parked are not run again.
  void stop();
  // After stop(), from a thread not of the pool: waits until `deadline` for
  // the threads to end, so that nothing they leave behind at their end (the
  // libraries' per-thread cleanup) runs while the process exits. Threads
  // still busy then are left to end on their own.
  void join(Clock::time_point deadline);

 private:
  struct Set {
    UniqueFd epoll;
    std::atomic<std::size_t> threads{0};
    std::atomic<std::size_t> waiting{0};  // threads in epoll_wait
    std::atomic<std::uint64_t> taken{0};  // items taken up to run
    std::uint64_t seen = 0;               // the watcher's last look at taken
    int stuckTicks = 0;                   // the watcher's
    // Held while an item is parked, and taken once by the thread that took
    // one up: the kernel orders the two already, this makes the order one
    // that ThreadSanitizer sees too (it does not follow EPOLL_CTL_MOD).
    std::mutex handOver;
  };

  WorkerPool(std::size_t stackBytes, std::function<void()> tick);
  bool startThread(Set& set);
  bool startJoinable(std::function<void()> fn);
  void work(Set& set);
  void watch();
  // Joins the threads that ended on their own (the watcher, each tick).
  void reap();

  const std::size_t stackBytes_;
  const std::function<void()> tick_;
  std::vector<std::unique_ptr<Set>> sets_;
  std::atomic<std::size_t> nextSet_{0};
  UniqueFd wake_;  // readable once stopped: wakes every thread

  std::atomic<bool> stopped_{false};

  std::mutex threadsMu_;
  std::vector<pthread_t> running_;  // started and not yet joined
  std::vector<pthread_t> ended_;    // ended on their own, to be joined

  std::mutex mu_;  // held while tick_ runs, and by stop()
  std::condition_variable stopping_;
};

}  // namespace zz::http
