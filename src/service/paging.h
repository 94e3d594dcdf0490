#pragma once
// Helpers shared by the web API and the Subsonic API: numeric parameters
// with a default and a cap, and list slicing.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "server/query.h"

namespace zz::service {

// Bounds of the paging parameters.
inline constexpr std::int64_t kMaxOffset = 10000000;
inline constexpr std::int64_t kMaxPageSize = 500;

// The first value of `key` as a base-10 integer (optional sign, digits, in
// the 64-bit range), capped at `max`. Missing, empty, malformed and negative
// values give `def`.
std::int64_t num(const http::FormValues& form, std::string_view key, std::int64_t def,
                 std::int64_t max);

// Items from position `offset` up to but not including `offset` + `size`,
// cut at the end of the list; empty when `offset` is at or past the end.
// Negative values count as 0.
template <class T>
std::span<const T> page(std::span<const T> items, std::int64_t offset, std::int64_t size) {
  const auto n = items.size();
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
  if (from >= n) return {};
  const auto count = std::min(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), n - from);
  return items.subspan(from, count);
}

template <class T>
std::span<const T> page(const std::vector<T>& items, std::int64_t offset, std::int64_t size) {
  return page(std::span<const T>(items), offset, size);
}

}  // namespace zz::service
