#pragma once
// The bounded queue between the walking task and the probing workers: the
// walk runs at most `capacity` files ahead of probing.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/context.h"

namespace zz::library {

struct ScanJob {
  std::string path;   // of the audio file
  std::string cover;  // cover image path of its folder, "" when none
};

class ScanQueue {
 public:
  ScanQueue(std::size_t capacity, const Context& ctx);
  ScanQueue(const ScanQueue&) = delete;
  ScanQueue& operator=(const ScanQueue&) = delete;

  // Waits while the queue is full. False, with the job dropped, when the
  // context ended before there was room.
  bool push(ScanJob job);
  // The next job; waits while the queue is empty and open. nullopt once it
  // is closed and drained.
  std::optional<ScanJob> pop();
  // No more pushes; waiting workers drain what is left and stop.
  void close();

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable notFull, notEmpty;
    std::deque<ScanJob> jobs;
    bool closed = false;
    bool cancelled = false;
  };

  std::size_t capacity_;
  Context ctx_;
  // Shared with the cancellation callback, which may still run while the
  // queue is being destroyed.
  std::shared_ptr<Shared> s_;
  Context::Registration wake_;
};

}  // namespace zz::library
