#pragma once
// How many requests the server has been handed, for background work that
// waits for a quiet moment.
#include <atomic>
#include <cstdint>
#include <memory>

#include "server/http.h"

namespace zz::http {

class RequestCount {
 public:
  // `inner`, counting each request before handing it on. The handler shares
  // the count, so it may outlive this object in a finishing connection.
  Handler counting(Handler inner) const;
  // True when at most `limit` requests came in since the previous call (or
  // since the start). Called from one thread.
  bool atMostSinceLastCall(std::uint64_t limit);

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> count_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t seen_ = 0;
};

}  // namespace zz::http
