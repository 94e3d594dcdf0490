/*
 * Keeps in-memory session identifiers with their monotonic expiry. Adding first sweeps expired
 * entries and evicts the oldest when the table is full, so it never holds more than 100.
 */
#include "auth/sessions.h"

#include <algorithm>
#include <iterator>

#include "auth/identifiers.h"
#include "auth/limits.h"

namespace zz::auth {

std::string SessionTable::add(Clock::Monotonic now) {
  // An entry that expires exactly at now survives this sweep, but live already treats it as ended.
  std::erase_if(expires_, [&](const auto& e) { return e.second < now; });
  if (expires_.size() >= kMaxSessions) {
    // All sessions share one lifetime, so the earliest expiry is the oldest.
    auto oldest = std::ranges::min_element(expires_, {}, [](const auto& e) { return e.second; });
    expires_.erase(oldest);
  }
  std::string id = Random();
  expires_[id] = now + kSessionLifetime;
  return id;
}

bool SessionTable::live(const std::string& id, Clock::Monotonic now) const {
  auto it = expires_.find(id);
  // Expiry is exclusive: at exactly the expiry instant a session is no longer live.
  return it != expires_.end() && now < it->second;
}

}  // namespace zz::auth
