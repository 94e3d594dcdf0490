#include "auth/throttle.h"

#include "auth/limits.h"

namespace zz::auth {

bool Throttle::allow(const std::string& ip, Clock::Monotonic now) const {
  auto it = attempts_.find(ip);
  return it == attempts_.end() || now > it->second.Until || it->second.Count < kMaxFailures;
}

void Throttle::failed(const std::string& ip, Clock::Monotonic now) {
  std::erase_if(attempts_, [&](const auto& e) { return e.second.Until < now; });
  if (attempts_.size() >= kMaxTrackedAddresses) return;
  auto [it, added] = attempts_.try_emplace(ip);
  Attempt& a = it->second;
  if (added || now > a.Until) a = Attempt{0, now + kFailureWindow};
  ++a.Count;
}

}  // namespace zz::auth
