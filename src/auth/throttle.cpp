/*
 * Counts failed sign-ins per client key within a fixed window that starts at the first failure.
 * IPv6 addresses are grouped by their /64 prefix. Once the table tracks its maximum number of
 * addresses, further ones share one overflow counter.
 */
#include "auth/throttle.h"

#include <arpa/inet.h>

#include <cstring>

#include "auth/limits.h"

namespace zz::auth {
namespace {

bool live(const auto& attempt, Clock::Monotonic now) {
  // An entry stays live up to and including its Until instant.
  return now <= attempt.Until;
}

}  // namespace

std::string throttleKey(std::string_view ip) {
  // Text with no colon, such as IPv4, and text too long to fit the buffer with its NUL are used
  // unchanged.
  if (ip.find(':') == std::string_view::npos || ip.size() >= INET6_ADDRSTRLEN)
    return std::string(ip);
  char text[INET6_ADDRSTRLEN];
  std::memcpy(text, ip.data(), ip.size());
  text[ip.size()] = '\0';
  in6_addr a{};
  if (inet_pton(AF_INET6, text, &a) != 1) return std::string(ip);
  // Zeroing the last 8 bytes keeps the /64 prefix, so "2001:db8::1" becomes "2001:db8::/64".
  std::memset(a.s6_addr + 8, 0, 8);
  if (!inet_ntop(AF_INET6, &a, text, sizeof text)) return std::string(ip);
  return std::string(text) + "/64";
}

std::optional<Throttle::Duration> Throttle::wait(std::string_view ip, Clock::Monotonic now) const {
  auto it = attempts_.find(throttleKey(ip));
  // An address without a live entry of its own is judged by the shared overflow counter.
  const Attempt* a = it != attempts_.end() && live(it->second, now) ? &it->second : &shared_;
  if (!live(*a, now) || a->Count < kMaxFailures) return std::nullopt;
  return a->Until - now;
}

void Throttle::failed(std::string_view ip, Clock::Monotonic now) {
  // Sweeping first lets expired addresses free room before the cap is checked.
  std::erase_if(attempts_, [&](const auto& e) { return !live(e.second, now); });
  std::string key = throttleKey(ip);
  Attempt* a;
  if (auto it = attempts_.find(key); it != attempts_.end())
    a = &it->second;
  else if (attempts_.size() < kMaxTrackedAddresses)
    a = &attempts_[key];
  else
    a = &shared_;
  // A window opens at the first failure after the previous one lapsed; later failures do not
  // extend it.
  if (!live(*a, now)) *a = Attempt{0, now + kFailureWindow};
  ++a->Count;
}

}  // namespace zz::auth
