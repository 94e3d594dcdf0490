#pragma once
// Sign-in sessions held in memory only: they end after 24 hours, at a
// password change or when the process stops.
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/clock.h"

namespace zz::auth {

class SessionTable {
 public:
  // Sweeps expired sessions, evicts one when the table is full, and enters
  // a new identifier that lives until `now` + 24 hours.
  std::string add(Clock::Monotonic now);
  bool live(const std::string& id, Clock::Monotonic now) const;
  void remove(const std::string& id) { expires_.erase(id); }
  void clear() { expires_.clear(); }
  std::size_t size() const { return expires_.size(); }

 private:
  std::unordered_map<std::string, Clock::Monotonic> expires_;
};

}  // namespace zz::auth
