#pragma once
// Choosing which converted files leave the lossless cache.
#include <cstdint>
#include <string>
#include <vector>

namespace zz::library {

struct CacheEntry {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t used = 0;  // modification time in ns: the last use
};

// The entries to remove, in order, so that the rest take at most `budget`
// bytes: least recently used first (ties by name, for a stable order).
std::vector<CacheEntry> evictions(std::vector<CacheEntry> entries, std::uint64_t budget);

}  // namespace zz::library
