#pragma once
// Data derived from one catalog generation, made on first use and kept while
// that generation is current. Holds the generation only weakly, so a
// replaced generation is freed as soon as its last reader lets go.
#include <memory>
#include <mutex>

#include "library/model.h"

namespace zz::httpapi {

// `Index` is constructible from a `const library::Snapshot&`.
template <class Index>
class GenerationCache {
 public:
  // The index of `s`; safe for concurrent use.
  std::shared_ptr<const Index> get(const library::SnapshotPtr& s) {
    {
      std::lock_guard lock(mu_);
      if (index_ && generation_.lock() == s) return index_;
    }
    // Made outside the lock, so readers of a ready index never wait for it.
    auto made = std::make_shared<const Index>(*s);
    std::lock_guard lock(mu_);
    generation_ = s;
    index_ = made;
    return made;
  }

 private:
  std::mutex mu_;  // guards the two members below
  std::weak_ptr<const library::Snapshot> generation_;
  std::shared_ptr<const Index> index_;
};

}  // namespace zz::httpapi
