#pragma once
// Data derived from one catalog generation, made on first use and kept while
// that generation is current. Holds the generation only weakly, so a
// replaced generation is freed as soon as its last reader lets go.
#include <future>
#include <memory>
#include <mutex>

#include "library/model.h"

namespace zz::service {

// `Index` is constructible from a `const library::Snapshot&`.
template <class Index>
class GenerationCache {
 public:
  using IndexPtr = std::shared_ptr<const Index>;

  // The index of `s`; safe for concurrent use. The first caller for a
  // generation makes its index and the others wait for that one: after a
  // rescan every busy connection asks at once, and each making its own copy
  // kept the processor busy for seconds.
  IndexPtr get(const library::SnapshotPtr& s) {
    std::promise<IndexPtr> made;
    std::shared_future<IndexPtr> waiting;
    {
      std::lock_guard lock(mu_);
      if (generation_.lock() == s && pending_.valid()) {
        if (index_) return index_;
        waiting = pending_;
      } else {
        generation_ = s;
        index_ = nullptr;
        pending_ = made.get_future().share();
      }
    }
    // Waited for outside the lock, so readers of a ready index never wait.
    if (waiting.valid()) return waiting.get();
    try {
      auto index = std::make_shared<const Index>(*s);
      {
        std::lock_guard lock(mu_);
        if (generation_.lock() == s) index_ = index;
      }
      made.set_value(index);
      return index;
    } catch (...) {
      {
        // The next caller tries again.
        std::lock_guard lock(mu_);
        if (generation_.lock() == s && !index_) {
          generation_.reset();
          pending_ = {};
        }
      }
      made.set_exception(std::current_exception());
      throw;
    }
  }

 private:
  std::mutex mu_;  // guards the three members below
  std::weak_ptr<const library::Snapshot> generation_;
  IndexPtr index_;                        // once made
  std::shared_future<IndexPtr> pending_;  // the making of index_
};

}  // namespace zz::service
