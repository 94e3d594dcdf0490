#pragma once
// Failed sign-in attempts per client address: the first failure opens a
// 60-second window; after 15 failures in it the address is refused until the
// window ends. The window neither slides nor grows.
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/clock.h"

namespace zz::auth {

class Throttle {
 public:
  bool allow(const std::string& ip, Clock::Monotonic now) const;
  // Records a failure. While the table tracks 2048 live windows nothing is
  // recorded, so a flood of addresses can't grow memory.
  void failed(const std::string& ip, Clock::Monotonic now);

 private:
  struct Attempt {
    int Count = 0;
    Clock::Monotonic Until;
  };
  std::unordered_map<std::string, Attempt> attempts_;
};

}  // namespace zz::auth
