#pragma once
// Failed sign-in attempts per client address: the first failure opens a
// 60-second window; after 15 failures in it the address is refused until the
// window ends. The window neither slides nor grows.
//
// An IPv6 client holds a whole /64, so IPv6 addresses are counted by that
// prefix. The table tracks at most 2048 live windows; when it is full, the
// failures of addresses it does not hold go to one shared window that
// throttles all of them together, so filling the table never switches the
// throttling off. An address the table holds keeps its own count.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/clock.h"

namespace zz::auth {

class Throttle {
 public:
  using Duration = Clock::Monotonic::duration;
  // How long `ip` must wait before it may try again; nullopt when it may try
  // now.
  std::optional<Duration> wait(std::string_view ip, Clock::Monotonic now) const;
  // Records a failure.
  void failed(std::string_view ip, Clock::Monotonic now);

 private:
  struct Attempt {
    int Count = 0;
    Clock::Monotonic Until;
  };
  std::unordered_map<std::string, Attempt> attempts_;
  Attempt shared_;  // addresses the full table could not take
};

// The address as the throttle counts it: an IPv6 address as its /64 prefix
// ("2001:db8:1:2::/64"), anything else unchanged.
std::string throttleKey(std::string_view ip);

}  // namespace zz::auth
