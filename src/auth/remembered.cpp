/*
 * Filters expired remembered sessions and frees one slot by evicting the earliest-expiring entry
 * once the table reaches its cap.
 */
#include "auth/remembered.h"

#include <algorithm>

#include "auth/limits.h"

namespace zz::auth {

RememberedTable liveRemembered(const RememberedTable& table, Time now) {
  RememberedTable out;
  for (const auto& [hash, expires] : table)
    if (expires > now) out.emplace_hint(out.end(), hash, expires);
  return out;
}

void makeRoom(RememberedTable& table) {
  if (table.size() < kMaxRemembered) return;
  table.erase(std::ranges::min_element(table, {}, [](const auto& e) { return e.second; }));
}

}  // namespace zz::auth
