/*
 * Picks the cache files to delete: sorted by last use, ties by name, oldest first, until the rest
 * fit the budget.
 */
#include "library/cache/cache_eviction.h"

#include <algorithm>

namespace zz::library {

std::vector<CacheEntry> evictions(std::vector<CacheEntry> entries, std::uint64_t budget) {
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    return a.used != b.used ? a.used < b.used : a.name < b.name;
  });
  std::vector<CacheEntry> out;
  for (auto& e : entries) {
    // Sizes 5, 3, 4 and budget 8: total 12, dropping the oldest (5) leaves 7.
    if (total <= budget) break;
    total -= e.size;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace zz::library
