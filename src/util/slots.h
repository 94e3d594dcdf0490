#pragma once
// A counting semaphore whose waits end with a context: bounds expensive work
// (cover extraction, lossless conversion) to a fixed number at a time.
#include <condition_variable>
#include <mutex>

#include "util/context.h"

namespace zz {

class Slots {
 public:
  explicit Slots(int count) : free_(count) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Holds one slot until destroyed; empty when the wait ended without one.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : slots_(o.slots_) { o.slots_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept {
      if (this != &o) {
        release();
        slots_ = o.slots_;
        o.slots_ = nullptr;
      }
      return *this;
    }
    ~Lease() { release(); }
    explicit operator bool() const { return slots_ != nullptr; }

   private:
    friend class Slots;
    explicit Lease(Slots* s) : slots_(s) {}
    void release();
    Slots* slots_ = nullptr;
  };

  // Waits for a free slot until `ctx` ends; an empty lease when it ended first.
  Lease acquire(const Context& ctx);
  Lease tryAcquire();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

}  // namespace zz
