/*
 * Counts the requests handed to wrapped handlers in a shared atomic; atMostSinceLastCall()
 * compares its current value with the one seen on the previous call.
 */
#include "server/request_count.h"

#include <utility>

namespace zz::http {

Handler RequestCount::counting(Handler inner) const {
  return [count = count_, inner = std::move(inner)](Request& req) {
    count->fetch_add(1, std::memory_order_relaxed);
    return inner(req);
  };
}

bool RequestCount::atMostSinceLastCall(std::uint64_t limit) {
  std::uint64_t now = count_->load(std::memory_order_relaxed);
  bool quiet = now - seen_ <= limit;
  seen_ = now;
  return quiet;
}

}  // namespace zz::http
